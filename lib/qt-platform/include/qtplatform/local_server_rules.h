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
//  - The socket file gets `fileMode`. Who may talk is decided per connection
//    by the peer check (osapi/local_peer.h), not by the file.
//
// Lines go to `category`: "LocalSocket server is listening: <name>", or the
// reason it is not.

#include <functional>

#include <QString>

class QLocalServer;
class QLocalSocket;
class QLoggingCategory;

namespace localsocket {

// Listens with `server` (not listening yet) under `name` (a path, or a name in
// the system's temporary folder); true when it listens. Blocks for at most a
// second while it probes a name in use. Call on the server's thread.
bool listenLocalServer(QLocalServer& server, QString const& name, unsigned fileMode,
                       QLoggingCategory const& category);

// Takes every pending connection of `server`: one whose peer is not trusted
// is closed at once, with a warning to `category` naming the peer's user;
// every other goes to `onConnection`, which takes it over.
void acceptTrustedConnections(QLocalServer& server, QLoggingCategory const& category,
                              std::function<void(QLocalSocket* connection)> const& onConnection);

} // namespace localsocket
