#pragma once
// The rules every local socket server of the program follows, the platform's
// server (ilocal_socket_server.h) on the Qt thread and the logger process's
// log socket server on its main thread alike: how it takes its name and whom
// it serves.
//
//  - The socket's folder must keep others from replacing the socket file: not
//    writable by them, or sticky (as /tmp and /var/tmp are).
//  - A name in use is never taken from a server that answers under it; a
//    socket file that nobody answers at was left by an earlier run and is
//    replaced. Anything else at the path (a file, a folder) stays.
//  - The socket file gets `fileMode` before the socket listens. Who may talk
//    is decided per connection by the peer check (osapi/local_peer.h), not by
//    the file.
//  - Every connection holds a descriptor of the server's process, so peers
//    are held to Limits: a peer user holds a bounded number of connections
//    (ConnectionsPerUser), and a frame that stops half-way drops its
//    connection (StalledFrameTimer). When the process runs out of
//    descriptors all the same, the network library stops listening after
//    the accept that failed; the server listens again (KeepListening).
//
// Lines go to `category`: "LocalSocket server is listening: <name>", or the
// reason it is not.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QString>

class QLocalServer;
class QLocalSocket;
class QLoggingCategory;
class QObject;
class QTimer;

namespace localsocket {

// What a server grants its peers before it closes their connections.
struct Limits {
    // For a frame that has begun to go on (between two of its bytes).
    std::chrono::milliseconds stalledFrameTimeout{10000};
    // Connections one peer user may hold open at one server.
    std::size_t maxConnectionsPerUser = 32;
};

// Counts a server's connections per peer user, each until its socket is
// destroyed.
class ConnectionsPerUser {
public:
    explicit ConnectionsPerUser(std::size_t limit) : limit_(limit) {}

    std::size_t limit() const { return limit_; }
    // Whether `user` may open one more connection; when so, `connection`
    // counts for the user until it is destroyed. `firstRefusal` tells the
    // first refusal after an admission, for one log line per streak.
    bool admit(QLocalSocket* connection, uid_t user, bool& firstRefusal);
    // A connection of `user` (-1: unknown) is refused as untrusted; true for
    // the first one since that user was last served or another was refused,
    // for one log line per change: a peer that keeps trying is not logged
    // on every try.
    bool firstUntrustedRefusal(long long user);

private:
    struct Count {
        std::size_t open = 0;
        bool refusing = false;
    };
    std::size_t limit_;
    // Shared with the sockets, which may outlive the server.
    std::shared_ptr<std::map<uid_t, Count>> counts_ = std::make_shared<std::map<uid_t, Count>>();
    std::optional<long long> lastUntrusted_;
};

// Watches one connection's frame reader: restarted after every read that
// leaves a frame incomplete (its bytes keep coming), stopped after one that
// does not. `onStalled` runs once the time is up.
class StalledFrameTimer {
public:
    // The timer is a Qt child of `owner` (the connection's socket or its
    // holder), lives on its thread and goes with it.
    StalledFrameTimer(QObject* owner, std::chrono::milliseconds timeout, std::function<void()> onStalled);

    // After a read: `pending` bytes of an incomplete frame are here.
    void afterRead(std::size_t pending);

private:
    QTimer* timer_;
};

// Keeps a QLocalServer listening. After an accept that fails (the process is
// out of descriptors) the network library closes the listening socket and
// removes its file without a signal; this notices, and calls `listen` again,
// after a pause that doubles from 10 ms to 1 s while it fails, until it
// answers true or cancel() is called. `report` hears of the stop (with the
// server's error text) and of the first success after it.
class KeepListening {
public:
    enum class Event { Stopped, ListeningAgain };
    using Report = std::function<void(Event event, QString const& detail)>;

    KeepListening(QLocalServer& server, std::function<bool()> listen, Report report);
    ~KeepListening();
    KeepListening(KeepListening const&) = delete;
    KeepListening& operator=(KeepListening const&) = delete;

    // After every listen() of the server that succeeded.
    void watch();
    // Before the server is closed on purpose: no attempt follows.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Listens with `server` (not listening yet) under `name` (a path, or a name in
// the system's temporary folder); true when it listens. Blocks for at most a
// second while it probes a name in use. Call on the server's thread.
bool listenLocalServer(QLocalServer& server, QString const& name, unsigned fileMode,
                       QLoggingCategory const& category);

// Takes every pending connection of `server`: one whose peer is not trusted
// is closed at once, with a warning to `category` naming the peer's user (once
// per change of the refused user), and so is one whose user holds as many as
// `perUser` allows (a warning once per streak); every other goes to
// `onConnection`, which takes it over.
void acceptTrustedConnections(QLocalServer& server, ConnectionsPerUser& perUser, QLoggingCategory const& category,
                              std::function<void(QLocalSocket* connection)> const& onConnection);

} // namespace localsocket
