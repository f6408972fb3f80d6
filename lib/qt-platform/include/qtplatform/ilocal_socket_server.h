#pragma once
// The server end of a named local socket carrying the frames of
// ilocal_socket.h.
//
// It listens under its name from shortly after construction, accepts any
// number of clients, hands every text any client sends to one message
// handler (on the Qt thread, without saying which client sent it) and
// writes each text given to it to every connected client; nothing is kept
// for clients that are not there.
//
// Who may connect: root, this process's user and the console user; any
// other peer is closed at once with a warning. The socket file may be used
// by its owner and group only, and a socket in a folder that others may
// write to (unless it is sticky, as /tmp is) is refused. A socket file left
// by an earlier run is replaced; a server that answers under the name is
// never displaced (this one then stays closed).

#include <functional>
#include <memory>
#include <string>

class ILocalSocketServer {
public:
    using MessageHandler = std::function<void(std::string message)>;
    using Ptr = std::unique_ptr<ILocalSocketServer, std::function<void(ILocalSocketServer*)>>;

    virtual ~ILocalSocketServer() = default;

    // Detaches the handler; once this returns it is not running and will not
    // be called.
    virtual void resetEventHandlers() = 0;
    // Set it right after creation: texts that arrive before it is set are
    // dropped.
    virtual void setMessageHandler(MessageHandler handler) = 0;
    // Any thread; to every client connected when the write runs.
    virtual void writeData(std::string const& message) = 0;
};
