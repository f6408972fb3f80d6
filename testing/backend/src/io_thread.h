#pragma once
// The io thread a server runs on, and what its coroutines share.

#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "log.h"

namespace backend {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Completion token that hands errors back as values instead of throwing.
inline constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// One io_context and the thread that runs it. Coroutines still suspended
// when it stops are destroyed with the context, which closes their sockets.
class IoThread {
public:
    IoThread();
    ~IoThread();

    // A fresh context, for listeners to be set up on before run().
    asio::io_context& prepare();
    asio::io_context& context() { return *context_; }
    void run();
    // Stops the context and joins the thread; the context stays until destroy().
    void stopAndJoin();
    void destroy();
    bool running() const { return thread_.joinable(); }

private:
    std::unique_ptr<asio::io_context> context_;
    std::thread thread_;
};

// co_spawn completion: an exception that escaped a connection's coroutine
// (a handler of the test that threw) is logged; the server keeps serving.
void logEscapedException(std::exception_ptr error);

template <class Awaitable>
void spawn(asio::any_io_executor executor, Awaitable&& task)
{
    asio::co_spawn(executor, std::forward<Awaitable>(task), &logEscapedException);
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration);
asio::awaitable<void> waitForever();

// An acceptor bound to 127.0.0.1 on an ephemeral port; nullopt (logged) on failure.
std::optional<tcp::acceptor> listenOnLoopback(asio::io_context& context, char const* what);

// Accepts connections until the context stops, each served by the coroutine
// `serve(socket)` returns.
template <class Serve>
asio::awaitable<void> acceptEach(tcp::acceptor acceptor, Serve serve)
{
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(nothrow);
        if (ec == asio::error::operation_aborted)
            co_return;
        if (ec) { // out of descriptors, say: give the process a moment
            co_await sleepFor(std::chrono::milliseconds(10));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        spawn(acceptor.get_executor(), serve(std::move(socket)));
    }
}

} // namespace backend
