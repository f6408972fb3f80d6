/*
 * Implements SenderWrites, with one Line per peer under mutex_. send() writes directly only when
 * the line has its own descriptor, no outstanding posts and nothing held by the Qt socket;
 * otherwise it posts. The Qt side updates lines through open(), close(), posted() and drained(). A
 * line is erased once it has neither a session nor outstanding posts.
 */
#include "ipcqt/sender_writes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace ipcqt {

SenderWrites::~SenderWrites()
{
    for (auto const& [peer, line] : lines_)
        if (line.descriptor >= 0)
            ::close(line.descriptor);
}

bool SenderWrites::send(std::string const& peer, QByteArray frame, Post const& post)
{
    std::lock_guard lock(mutex_);
    Line& line = lines_[peer];
    if (line.descriptor >= 0 && line.posts == 0 && !line.socketHolds) {
        // MSG_DONTWAIT keeps a full socket from blocking the sender, and MSG_NOSIGNAL avoids
        // SIGPIPE; a result of -1 or 0 falls through to the post below.
        const ssize_t taken = ::send(line.descriptor, frame.constData(), static_cast<std::size_t>(frame.size()),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
        if (taken == frame.size())
            return true;
        // If 1000 of 4000 bytes are taken, the other 3000 are posted for line.session only.
        // Raising posts makes later sends queue behind them.
        if (taken > 0) {
            ++line.posts;
            post(frame.mid(static_cast<int>(taken)), line.session);
            return false;
        }
        // A full socket, or one that fails: the Qt side writes the frame, or
        // keeps it when it finds the session gone.
    }
    ++line.posts;
    post(std::move(frame), kAnySession);
    return false;
}

std::uint64_t SenderWrites::open(std::string const& peer, int socket, bool socketHolds)
{
    std::lock_guard lock(mutex_);
    Line& line = lines_[peer];
    if (line.descriptor >= 0)
        ::close(line.descriptor);
    // Without a descriptor of their own senders go the Qt thread's way.
    line.descriptor = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    // Ids start at 1, because lastSession_ begins at kAnySession (0) and is incremented first.
    line.session = ++lastSession_;
    line.socketHolds = socketHolds;
    return line.session;
}

void SenderWrites::close(std::string const& peer, std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    const auto found = lines_.find(peer);
    // A stale id, from a session that open() already replaced, leaves the current line untouched.
    if (found == lines_.end() || found->second.session != id)
        return;
    Line& line = found->second;
    if (line.descriptor >= 0)
        ::close(line.descriptor);
    line.descriptor = -1;
    line.session = kAnySession;
    line.socketHolds = false;
    // A line with outstanding posts stays, so posted() can count them down.
    if (line.posts == 0)
        lines_.erase(found);
}

void SenderWrites::posted(std::string const& peer, bool socketHolds)
{
    std::lock_guard lock(mutex_);
    const auto found = lines_.find(peer);
    if (found == lines_.end())
        return;
    Line& line = found->second;
    if (line.posts > 0)
        --line.posts;
    if (line.descriptor < 0) {
        if (line.posts == 0)
            lines_.erase(found);
        return;
    }
    line.socketHolds = socketHolds;
}

void SenderWrites::drained(std::string const& peer, std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    const auto found = lines_.find(peer);
    if (found != lines_.end() && found->second.session == id)
        found->second.socketHolds = false;
}

} // namespace ipcqt
