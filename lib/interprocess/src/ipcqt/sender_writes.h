#pragma once
// Writes from the sending thread. While a peer's session is up and nothing of
// the peer's waits on the Qt thread (a posted frame, or bytes the socket
// holds back), a sender writes the frame to the session's socket itself: no
// hop to the Qt thread. Otherwise the frame is posted to the Qt thread behind
// what waits there, so that a peer's messages keep the order in which they
// were sent.
//
// Senders write through a descriptor of their own (a duplicate of the
// session's), which the Qt side closes, under the same lock, before the
// session's socket closes: a sender never writes into a descriptor the
// system has handed out again, and the peer sees the end when the session
// ends. A frame the socket took only in part posts its rest for that session
// alone: a later session of the peer never gets half a frame.
//
// Any thread: send(). Qt thread: everything else.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include <QByteArray>

namespace ipcqt {

class SenderWrites {
public:
    // 0 in a post: the frame goes to whichever session the peer has when the
    // post runs, or waits for one.
    static constexpr std::uint64_t kAnySession = 0;
    // Called under the lock, so posts keep the order of the sends; it must
    // only queue.
    using Post = std::function<void(QByteArray bytes, std::uint64_t session)>;

    SenderWrites() = default;
    ~SenderWrites();
    SenderWrites(SenderWrites const&) = delete;
    SenderWrites& operator=(SenderWrites const&) = delete;

    // Writes `frame` now if it may and the socket takes it without waiting;
    // otherwise (or for the rest of it) calls `post`. True: written whole.
    bool send(std::string const& peer, QByteArray frame, Post const& post);

    // A session for `peer` is up on the connected `socket`; `socketHolds`:
    // the socket has bytes of its own still to write. Returns the session's
    // id, never kAnySession.
    std::uint64_t open(std::string const& peer, int socket, bool socketHolds);
    // Session `id` ends: no sender writes to it from now on.
    void close(std::string const& peer, std::uint64_t id);
    // One post has been handled (written, kept or dropped); `socketHolds`:
    // the peer's socket now has bytes of its own still to write.
    void posted(std::string const& peer, bool socketHolds);
    // Session `id`'s socket has written all it held.
    void drained(std::string const& peer, std::uint64_t id);

private:
    struct Line {
        int descriptor = -1;      // the senders' own; -1: no session
        std::uint64_t session = kAnySession;
        std::size_t posts = 0;    // posted and not handled yet
        bool socketHolds = false; // the socket has bytes of its own to write
    };

    std::mutex mutex_;
    std::unordered_map<std::string, Line> lines_;
    std::uint64_t lastSession_ = kAnySession;
};

} // namespace ipcqt
