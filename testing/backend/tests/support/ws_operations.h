/*
 * Each stream type's operations are declared and defined here. The extern template lines keep
 * includers from instantiating them, so WsClient links against the two explicit instantiations.
 * Every operation reports failure as a value, whether false, an error code or a Failed message. It
 * never throws, because runFor turns an exception into an empty result that callers cannot tell
 * from a time-out.
 */
#pragma once
// The WebSocket client's operations on either of its streams. Each stream
// type's are compiled once, in a file of their own (ws_operations_plain.cpp,
// ws_operations_tls.cpp): Beast's composed operations make each set heavy.

#include <string>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "client_io.h"

namespace client::io {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

using PlainWs = websocket::stream<tcp::socket&>;
using SecureWs = websocket::stream<ssl::stream<tcp::socket&>>;

template <class Ws>
struct WsOperations {
    // The opening handshake with `headers` added; `response` receives the server's answer.
    static asio::awaitable<boost::system::error_code> upgrade(Ws& ws, std::string host, std::string target,
                                                              Headers headers, websocket::response_type& response);
    // text sets the opcode for this message and later ones. data is taken by value so it lives in
    // the coroutine frame while the write is suspended.
    static asio::awaitable<bool> write(Ws& ws, bool text, std::string data);
    static asio::awaitable<bool> ping(Ws& ws, std::string payload);
    static asio::awaitable<bool> close(Ws& ws, int code, std::string reason);
    // The next message, or how the connection ended.
    static asio::awaitable<WsMessage> read(Ws& ws);
};

// Keeps including files from instantiating the members; only the two instantiation files compile
// them.
extern template struct WsOperations<PlainWs>;
extern template struct WsOperations<SecureWs>;

template <class Ws>
asio::awaitable<boost::system::error_code> WsOperations<Ws>::upgrade(Ws& ws, std::string host, std::string target,
                                                                     Headers headers,
                                                                     websocket::response_type& response)
{
    // The decorator holds its own copy of the headers and sets them on the upgrade request,
    // replacing fields of the same name.
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (auto const& [name, value] : headers.fields())
            request.set(name, value);
    }));
    auto [ec] = co_await ws.async_handshake(response, host, target, nothrow);
    co_return ec;
}

template <class Ws>
asio::awaitable<bool> WsOperations<Ws>::write(Ws& ws, bool text, std::string data)
{
    ws.text(text);
    auto [ec, n] = co_await ws.async_write(asio::buffer(data), nothrow);
    co_return !ec;
}

template <class Ws>
asio::awaitable<bool> WsOperations<Ws>::ping(Ws& ws, std::string payload)
{
    auto [ec] = co_await ws.async_ping(websocket::ping_data(payload), nothrow);
    co_return !ec;
}

template <class Ws>
asio::awaitable<bool> WsOperations<Ws>::close(Ws& ws, int code, std::string reason)
{
    // The code is narrowed to 16 bits; application codes such as 4001 fit.
    websocket::close_reason close(static_cast<std::uint16_t>(code));
    close.reason = reason;
    auto [ec] = co_await ws.async_close(close, nothrow);
    co_return !ec;
}

template <class Ws>
asio::awaitable<WsMessage> WsOperations<Ws>::read(Ws& ws)
{
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, nothrow);
    // closed means the peer's close frame arrived and the closing handshake finished; ws.reason()
    // then holds its code and text, e.g. 1008 "policy".
    if (ec == websocket::error::closed)
        co_return WsMessage{WsMessage::Kind::Closed,
                            std::string(ws.reason().reason.data(), ws.reason().reason.size()), ws.reason().code};
    if (ec)
        co_return WsMessage{WsMessage::Kind::Failed, ec.message()};
    // got_text describes the message this read just completed.
    co_return WsMessage{ws.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                        beast::buffers_to_string(buffer.data())};
}

} // namespace client::io
