#pragma once
// Reading requests and writing scripted replies on a plain or TLS stream.

#include <algorithm>
#include <string>
#include <string_view>

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "backend/message.h"
#include "io_thread.h"

namespace backend {

namespace beast = boost::beast;
namespace http = beast::http;

using RequestParser = http::request_parser<http::string_body>;
using PlainStream = tcp::socket;
using TlsStream = asio::ssl::stream<tcp::socket>;

Request toRequest(http::request<http::string_body> const& message, bool tls);

// The status line and fields of a reply, framing headers included.
std::string replyHead(Reply const& reply, bool keepAlive);
bool replyMayHaveBody(int status);

// Reads one request; answers "Expect: 100-continue" before reading the body.
template <class Stream>
asio::awaitable<beast::error_code> readRequest(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser)
{
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, nothrow);
    if (ec)
        co_return ec;
    if (equalsIgnoringCase(parser.get()[http::field::expect], "100-continue")) {
        static constexpr std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, w] = co_await asio::async_write(stream, asio::buffer(go), nothrow);
        if (wec)
            co_return wec;
    }
    if (!parser.is_done())
        std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, nothrow);
    co_return ec;
}

// Waits as the reply's script says before anything of it goes out: its
// delay, or for ever when it hangs.
asio::awaitable<void> holdBack(Reply const& reply);

// What becomes of a connection after a reply.
enum class Next { Serve, Close, Drop };

// Writes `reply` as its script says.
template <class Stream>
asio::awaitable<Next> writeReply(Stream& stream, Reply const& reply, bool headRequest, bool keepAlive)
{
    co_await holdBack(reply);

    keepAlive = keepAlive && !reply.closeConnection && reply.framing != Framing::UntilClose;
    std::string const head = replyHead(reply, keepAlive);
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), nothrow); ec)
        co_return Next::Drop;

    bool const withBody = !headRequest && replyMayHaveBody(reply.status);
    bool const chunked = reply.framing == Framing::Chunked;
    std::string_view const body = withBody ? std::string_view(reply.body) : std::string_view();
    std::size_t const end = std::min(body.size(), reply.closeAfterBodyBytes.value_or(body.size()));
    std::size_t const pieceSize = reply.pieceSize > 0 ? reply.pieceSize : std::max<std::size_t>(end, 1);
    for (std::size_t offset = 0; offset < end; offset += pieceSize) {
        if (offset > 0 && reply.pieceDelay.count() > 0)
            co_await sleepFor(reply.pieceDelay);
        if (offset > 0 && reply.pieceTaken) {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!reply.pieceTaken(offset) && std::chrono::steady_clock::now() < deadline)
                co_await sleepFor(std::chrono::milliseconds(5));
        }
        auto piece = asio::buffer(body.substr(offset, std::min(pieceSize, end - offset)));
        auto [ec, n] = chunked ? co_await asio::async_write(stream, http::make_chunk(piece), nothrow)
                               : co_await asio::async_write(stream, piece, nothrow);
        if (ec)
            co_return Next::Drop;
    }
    if (reply.closeAfterBodyBytes)
        co_return Next::Drop;
    if (chunked && withBody) {
        if (auto [ec, n] = co_await asio::async_write(stream, http::make_chunk_last(), nothrow); ec)
            co_return Next::Drop;
    }
    co_return keepAlive ? Next::Serve : Next::Close;
}

template <class T>
inline constexpr bool isTls = false;
template <class NextLayer>
inline constexpr bool isTls<asio::ssl::stream<NextLayer>> = true;

// Ends the connection. Close: the client reads everything sent, then the end
// of the stream (after TLS close_notify). Drop: the socket just goes, as when
// a connection breaks.
template <class Stream>
asio::awaitable<void> endConnection(Stream& stream, Next how)
{
    auto& socket = beast::get_lowest_layer(stream);
    boost::system::error_code ignored;
    if constexpr (isTls<Stream>) {
        if (how == Next::Close && socket.is_open()) {
            // Sends close_notify; a client that never answers it is cut off.
            asio::steady_timer guard(socket.get_executor(), std::chrono::seconds(1));
            guard.async_wait([&socket](boost::system::error_code ec) {
                if (!ec)
                    socket.close();
            });
            co_await stream.async_shutdown(nothrow);
            guard.cancel();
        }
    } else if (how == Next::Close) {
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
    socket.close(ignored);
}

} // namespace backend
