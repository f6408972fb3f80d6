#pragma once
// Plain AF_UNIX stream sockets for the local-socket tests: the other end of
// a connection, seen byte for byte, without the classes under test.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace raw {

inline sockaddr_un addressOf(std::filesystem::path const& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// One descriptor, closed with the object.
class Socket {
public:
    Socket() = default;
    explicit Socket(int descriptor) : descriptor_(descriptor) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        return *this;
    }

    int descriptor() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    void close()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = -1;
    }

    bool write(std::string const& bytes) const
    {
        return ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Exactly `count` bytes; nullopt on time-out or end of stream.
    std::optional<std::string> read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::string bytes;
        while (bytes.size() < count) {
            if (!readable(timeout))
                return std::nullopt;
            char buffer[4096];
            ssize_t const n = ::recv(descriptor_, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
            if (n <= 0)
                return std::nullopt;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    // True when the peer closed the connection within the time (what it sent
    // before is skipped).
    bool endsWithin(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        for (;;) {
            if (!readable(timeout))
                return false;
            char buffer[4096];
            ssize_t const n = ::recv(descriptor_, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return true;
        }
    }

    bool readable(std::chrono::milliseconds timeout) const
    {
        pollfd wanted{descriptor_, POLLIN, 0};
        return ::poll(&wanted, 1, static_cast<int>(timeout.count())) == 1;
    }

private:
    int descriptor_ = -1;
};

// Connects to the socket at `path`; an invalid socket when nobody listens.
inline Socket connectTo(std::filesystem::path const& path)
{
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un const address = addressOf(path);
    if (::connect(socket.descriptor(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
        return {};
    return socket;
}

// Tries to connect until it works or the time is up.
inline Socket connectWhenListening(std::filesystem::path const& path,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Socket socket = connectTo(path);
        if (socket.valid() || std::chrono::steady_clock::now() > deadline)
            return socket;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A listening socket at `path`.
inline Socket listenAt(std::filesystem::path const& path)
{
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un const address = addressOf(path);
    if (::bind(socket.descriptor(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0 ||
        ::listen(socket.descriptor(), 8) != 0)
        return {};
    return socket;
}

inline Socket accept(Socket const& listening, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    if (!listening.readable(timeout))
        return {};
    return Socket(::accept4(listening.descriptor(), nullptr, nullptr, SOCK_CLOEXEC));
}

// A frame: the byte count, big-endian, then the bytes as they are.
inline std::string frame(std::string const& utf16BigEndian)
{
    auto const count = static_cast<std::uint32_t>(utf16BigEndian.size());
    std::string bytes{static_cast<char>(count >> 24), static_cast<char>(count >> 16), static_cast<char>(count >> 8),
                      static_cast<char>(count)};
    return bytes + utf16BigEndian;
}

// ASCII text as UTF-16 big-endian.
inline std::string utf16(std::string const& ascii)
{
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back('\0');
        bytes.push_back(c);
    }
    return bytes;
}

} // namespace raw
