/*
 * Gives the transport's tests a raw AF_UNIX stream socket, connected to a path or listening on
 * one, with Fd closing the descriptor when it goes out of scope. The socket is then used directly,
 * with no framing layer in between. readable bounds every wait: acceptOne, readBytes and
 * closedByPeer poll before the blocking accept or recv, so a silent peer costs at most the
 * time-out. frame builds one message's bytes, a four-byte big-endian byte count from countBytes
 * followed by the text in UTF-16 big-endian. writeAll sends those bytes, looping over partial
 * sends.
 */
#pragma once
// A bare AF_UNIX peer for the transport's tests, to see and make the exact
// bytes on the wire.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include <QString>

namespace rawunix {

// An owned descriptor.
class Fd {
public:
    // The default of -1 means no descriptor, and reset skips closing it.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    // The source is left at -1 so that only one Fd ever closes the descriptor.
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        // Guards against self-move, where reset would close the descriptor before it is stored
        // back.
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    // A failed socket, connect, bind or accept all end up as -1, so this is the success test.
    explicit operator bool() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

inline sockaddr_un addressOf(std::string const& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path holds, and the zeroed struct keeps the last byte
    // zero. A longer path is cut short instead of overrunning.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

inline Fd connectTo(std::string const& path)
{
    // If socket fails, connect on -1 fails too and an empty Fd is returned.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = addressOf(path);
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
        return Fd();
    return fd;
}

inline Fd listenAt(std::string const& path)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = addressOf(path);
    // Binding fails when the path already exists as a file. Up to 8 connections can wait to be
    // accepted.
    if (::bind(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0 || ::listen(fd.get(), 8) != 0)
        return Fd();
    return fd;
}

inline bool readable(int fd, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, POLLIN, 0};
    // Poll returns 1 only when this one descriptor is ready, which includes a hang-up. A time-out
    // (0) or an error (-1) both give false.
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

inline Fd acceptOne(Fd const& listener, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    // Polling first keeps accept4 from blocking past the time-out.
    if (!readable(listener.get(), timeout))
        return Fd();
    return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

inline bool writeAll(Fd const& fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into a failed send instead of a SIGPIPE that
        // would end the test process.
        const auto written = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Zero or an error returns false; bytes already sent stay sent.
        if (written <= 0)
            return false;
        // After a partial send, only the rest is sent on the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Up to `count` bytes: fewer when the peer closes or the time runs out.
inline std::string readBytes(Fd const& fd, std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count) {
        // The time left is recomputed each round, so all the reads together stay within one
        // time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(fd.get(), left))
            break;
        char buffer[65536];
        // Asks for no more than is still missing, so the result never exceeds count. For example,
        // with count 10 and 6 bytes got, the next recv asks for at most 4.
        const auto got = ::recv(fd.get(), buffer, std::min(sizeof buffer, count - bytes.size()), 0);
        // 0 means the peer closed and a negative value is an error; either returns what arrived so
        // far.
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Whether the peer closed the connection within the time (everything it
// sent before is skipped).
inline bool closedByPeer(Fd const& fd, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(fd.get(), left))
            return false;
        char buffer[4096];
        // Received data is dropped and the loop reads on. Only a recv of 0 or an error counts as
        // closed.
        const auto got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got <= 0)
            return true;
    }
}

// The 32-bit big-endian count.
inline std::string countBytes(std::uint32_t count)
{
    // The high byte comes first: 258 gives the bytes 0, 0, 1, 2.
    return {static_cast<char>(count >> 24), static_cast<char>(count >> 16 & 0xFF), static_cast<char>(count >> 8 & 0xFF),
            static_cast<char>(count & 0xFF)};
}

// One frame of the UTF-8 `text`: the count, then UTF-16 big-endian.
inline std::string frame(std::string const& text)
{
    const QString utf16 = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    // The count is in bytes, two per UTF-16 unit. "héllo" is 5 units, so the count is 10. A
    // character beyond the BMP takes two units, or four bytes.
    std::string bytes = countBytes(static_cast<std::uint32_t>(utf16.size()) * 2);
    // Each unit is written high byte first.
    for (QChar unit : utf16) {
        bytes.push_back(static_cast<char>(unit.unicode() >> 8));
        bytes.push_back(static_cast<char>(unit.unicode() & 0xFF));
    }
    return bytes;
}

} // namespace rawunix
