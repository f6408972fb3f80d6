/*
 * Runs one io_context on its own thread and supplies the helpers the servers' coroutines share:
 * the logger, timer waits, a loopback listener and logging of exceptions that escape a spawned
 * coroutine. The lifecycle is prepare(), setting up listeners on the returned context, run(), then
 * stopAndJoin() and destroy(); the destructor does the last two.
 */
#include "io_thread.h"

namespace backend {

common::FmtLogger& logger()
{
    // A function-local static, created on first use and shared by every server in the process.
    static common::FmtLogger instance{"TestBackend"};
    return instance;
}

IoThread::IoThread() = default;

IoThread::~IoThread()
{
    stopAndJoin();
    destroy();
}

asio::io_context& IoThread::prepare()
{
    // The concurrency hint 1 matches the single thread that runs the context.
    context_ = std::make_unique<asio::io_context>(1);
    return *context_;
}

void IoThread::run()
{
    thread_ = std::thread([context = context_.get()] {
        // The work guard keeps run() from returning while nothing is pending, so only stop() ends
        // the thread.
        auto work = asio::make_work_guard(*context);
        context->run();
    });
}

void IoThread::stopAndJoin()
{
    // Stopping has to come before joining, since the work guard would otherwise keep run() going
    // and join would block.
    if (context_)
        context_->stop();
    if (thread_.joinable())
        thread_.join();
}

void IoThread::destroy()
{
    context_.reset();
}

void logEscapedException(std::exception_ptr error)
{
    if (!error)
        return;
    try {
        // Rethrowing is the only way to reach the exception's what() from an exception_ptr.
        std::rethrow_exception(error);
    } catch (std::exception const& e) {
        logger().error("a connection ended by an exception: {}", e.what());
    } catch (...) {
        logger().error("a connection ended by an unknown exception");
    }
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(nothrow);
}

asio::awaitable<void> waitForever()
{
    // time_point::max never expires; the loop waits again if a wait ends early, for instance when
    // it is cancelled.
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    for (;;)
        co_await timer.async_wait(nothrow);
}

std::optional<tcp::acceptor> listenOnLoopback(asio::io_context& context, char const* what)
{
    boost::system::error_code ec;
    tcp::acceptor acceptor(context);
    // Port 0 lets the OS pick a free port; callers read it back from local_endpoint().
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec)
        return acceptor;
    logger().error("cannot listen for {} on 127.0.0.1: {}", what, common::fmt_ec{ec});
    return std::nullopt;
}

} // namespace backend
