#pragma once
// One Xlib connection, closed with the object.
//
// Protocol errors on the program's own connections are recorded on the
// connection (and otherwise ignored) instead of reaching Xlib's default
// handler, which ends the process; errors on other connections go to the
// handler that was installed before. A connection whose server went away is
// marked broken rather than ending the process.
//
// A connection is used by one thread at a time: the capture threads each
// have their own.

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace osapi::x11 {

class Connection {
public:
    // Null when the server cannot be reached. An empty name means DISPLAY.
    static std::unique_ptr<Connection> open(std::optional<std::string> const& name);
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    ::Display* display() const { return display_; }
    ::Window root() const { return root_; }
    int fd() const { return ConnectionNumber(display_); }
    bool broken() const { return broken_.load(); }

    // Waits for the server to handle every request sent so far and returns
    // the code of the first protocol error since the last call (0: none).
    int sync();
    // The same without waiting: for requests that waited for their reply.
    int takeError() { return firstError_.exchange(0); }

private:
    explicit Connection(::Display* display);
    static int onError(::Display* display, XErrorEvent* event);
    static void onBroken(::Display* display, void* connection);

    ::Display* display_;
    ::Window root_;
    std::atomic<int> firstError_{0};
    std::atomic<bool> broken_{false};
};

} // namespace osapi::x11
