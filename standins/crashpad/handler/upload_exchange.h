#pragma once
// An upload's request and response over an open stream, plain (upload.cpp)
// or TLS (upload_tls.cpp). The two are compiled apart: Beast's operations
// make each a heavy file.

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "upload.h"

namespace crashpad::handler::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

inline constexpr std::size_t kResponseLimit = 1 << 20;

// The exchange over an open stream; the error of the first failing step.
template <class Stream>
asio::awaitable<beast::error_code> exchange(Stream& stream, http::request<http::string_body>& request,
                                            unsigned& status)
{
    beast::error_code ec;
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return ec;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kResponseLimit);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec)
        status = parser.get().result_int();
    co_return ec;
}

// The TLS handshake with the server of `address` over `tcpStream` (checking
// its certificate against `tls` and its name), then the exchange; `failure`
// tells what went wrong first.
asio::awaitable<void> exchangeOverTls(beast::tcp_stream tcpStream, http::request<http::string_body>& request,
                                      UploadAddress const& address, asio::ssl::context& tls, unsigned& status,
                                      std::string& failure);

} // namespace crashpad::handler::detail
