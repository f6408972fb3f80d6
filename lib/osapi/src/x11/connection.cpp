/*
 * Opens Xlib connections and routes Xlib's process-wide callbacks to them. A never-freed registry
 * lists live connections. On first open, XInitThreads runs and an error handler is installed; that
 * handler records the first error code on the matching connection and passes errors from other
 * displays to the handler it replaced. A per-connection I/O exit handler only marks the connection
 * broken.
 */
#include "x11/connection.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace osapi::x11 {

namespace {

// Xlib has one error handler per process; ours knows the program's connections.
struct ErrorRouting {
    std::mutex mutex;
    std::vector<Connection*> connections;
    XErrorHandler previous = nullptr;
};

ErrorRouting& routing()
{
    // The registry is leaked on purpose, so it is never destroyed before Xlib's last callback at
    // process exit.
    static auto* instance = new ErrorRouting(); // never destroyed: Xlib may call it at exit
    return *instance;
}

} // namespace

std::unique_ptr<Connection> Connection::open(std::optional<std::string> const& name)
{
    static std::once_flag once;
    std::call_once(once, [] {
        // XInitThreads must come before any other Xlib call, and call_once ensures it runs before
        // the first XOpenDisplay.
        XInitThreads();
        routing().previous = XSetErrorHandler(&Connection::onError);
    });
    ::Display* display = XOpenDisplay(name && !name->empty() ? name->c_str() : nullptr);
    if (!display)
        return nullptr;
    std::unique_ptr<Connection> connection(new Connection(display));
    std::lock_guard lock(routing().mutex);
    // A connection is registered only once fully built and is unregistered before its display
    // closes, both under the same mutex as onError's lookup.
    routing().connections.push_back(connection.get());
    return connection;
}

Connection::Connection(::Display* display) : display_(display), root_(DefaultRootWindow(display))
{
    XSetIOErrorExitHandler(display_, &Connection::onBroken, this);
}

Connection::~Connection()
{
    {
        std::lock_guard lock(routing().mutex);
        std::erase(routing().connections, this);
    }
    XCloseDisplay(display_);
}

int Connection::sync()
{
    // A broken connection skips the round trip but still hands back any recorded error.
    if (!broken_.load())
        XSync(display_, False);
    return firstError_.exchange(0);
}

int Connection::onError(::Display* display, XErrorEvent* event)
{
    XErrorHandler previous;
    {
        std::lock_guard lock(routing().mutex);
        auto const& connections = routing().connections;
        auto const ours = std::find_if(connections.begin(), connections.end(),
                                       [&](Connection* connection) { return connection->display_ == display; });
        if (ours != connections.end()) {
            int expected = 0;
            (*ours)->firstError_.compare_exchange_strong(expected, event->error_code);
            return 0;
        }
        previous = routing().previous;
    }
    // The previous handler is called after the lock is released.
    return previous ? previous(display, event) : 0;
}

void Connection::onBroken(::Display*, void* connection)
{
    // Returning keeps the process alive; the connection only fails from now on.
    static_cast<Connection*>(connection)->broken_.store(true);
}

} // namespace osapi::x11
