#pragma once
// What the backend tests' client (client.h) shares between its HTTP and its
// WebSocket halves, which are compiled apart: Beast's templates make each
// half a heavy file of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/fields.hpp>

#include "client.h"

namespace client::io {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

inline constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Runs `task` for at most `timeout`. On time-out `abandon` closes the sockets,
// the task ends with an error, and the result is nullopt.
template <class T>
std::optional<T> runFor(asio::io_context& context, asio::awaitable<T> task, std::chrono::milliseconds timeout,
                        std::function<void()> const& abandon)
{
    std::optional<T> result;
    bool done = false;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
        done = true;
        if (!error)
            result = std::move(value);
    });
    context.restart();
    context.run_for(timeout);
    if (done)
        return result;
    abandon();
    context.restart();
    context.run();
    return std::nullopt;
}

// "127.0.0.1:<port>"
std::string authority(std::uint16_t port);
Headers toHeaders(boost::beast::http::fields const& fields);
// A client context that trusts only the connection's CA file; null, with
// `error` set, when that file cannot be loaded.
std::unique_ptr<ssl::context> makeTlsContext(Connection const& connection, std::string& error);
void closeSocket(tcp::socket& socket);

// The client's side of the TLS handshake, checking that the certificate
// names `host` (sent as SNI when it is a name).
template <class Stream>
asio::awaitable<boost::system::error_code> tlsHandshake(Stream& stream, std::string host)
{
    stream.set_verify_callback(ssl::host_name_verification(host));
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    if (ec) // a name, not an address: send it as SNI
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, nothrow);
    co_return handshakeError;
}

} // namespace client::io
