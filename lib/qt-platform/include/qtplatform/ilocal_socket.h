#pragma once
// The client end of a named local (Unix-domain) socket carrying texts.
//
// After connectSocket() the client keeps trying to reach the server until it
// is there, holds the texts written meanwhile (at most kMaxPendingMessages
// or kMaxPendingBytes; beyond that the oldest go, with one warning) and
// sends them, in the order written, once connected; after a lost connection
// it tries again by itself. The owner hears nothing of connection changes.
// Texts from the server go to the message handler, on the Qt thread.
//
// Frames on the wire: a 32-bit big-endian byte count (0xFFFFFFFF: a null
// text), then the text in UTF-16 big-endian code units. A frame may arrive
// in pieces. A frame longer than kMaxFrameBytes, or with an odd count, drops
// the connection. Only a server run by root, by this process's user or by
// the console user is accepted.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace localsocket {

inline constexpr std::uint32_t kMaxFrameBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPendingMessages = 10000;
inline constexpr std::size_t kMaxPendingBytes = 32 * 1024 * 1024;

} // namespace localsocket

class ILocalSocket {
public:
    // A text from the peer (UTF-8, never empty).
    using MessageHandler = std::function<void(std::string message)>;
    // How the platform hands a local socket out: the deleter detaches the
    // handler and disposes of the object on the Qt thread.
    using Ptr = std::unique_ptr<ILocalSocket, std::function<void(ILocalSocket*)>>;

    virtual ~ILocalSocket() = default;

    // The server's name: a path, or a name in the system's temporary folder.
    // Call once, before the first write.
    virtual void connectSocket(std::string const& name) = 0;
    // Drops the connection; the client tries again after its interval.
    virtual void disconnectSocket() = 0;
    // Any thread; texts keep the order in which they were written. A text
    // longer than a frame may hold is dropped with an error line.
    virtual void writeData(std::string const& message) = 0;
    // Detaches the handler; once this returns it is not running and will not
    // be called. It may be called from inside the handler.
    virtual void resetEventHandlers() = 0;
    virtual void setMessageHandler(MessageHandler handler) = 0;
    // Pushes what is buffered to the socket.
    virtual void flush() = 0;
};
