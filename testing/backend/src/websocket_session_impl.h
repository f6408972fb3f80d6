#pragma once
// The body of serveWebSocket, compiled once per stream type in a file of its
// own (websocket_session_plain.cpp, websocket_session_tls.cpp): Beast's
// composed operations make each instantiation heavy.

#include "websocket_session.h"

#include <deque>

#include <boost/asio/dispatch.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace backend {

namespace websocket = beast::websocket;

namespace websocket_session {

constexpr int closeCodeNoStatus = 1005;

template <class Stream>
struct Session {
    explicit Session(Stream stream)
        : ws(std::move(stream)), wake(ws.get_executor(), asio::steady_timer::time_point::max()),
          closed(ws.get_executor(), asio::steady_timer::time_point::max())
    {
    }

    websocket::stream<Stream> ws;
    std::deque<Outgoing> outbox;
    asio::steady_timer wake; // cancelled when a frame is queued or the session ends
    bool ended = false;
    // Our closing handshake: it takes over reading, so the pending read is
    // aborted and the peer's answer is known only when the close completes.
    bool closing = false;
    std::optional<boost::system::error_code> closeResult;
    asio::steady_timer closed; // cancelled when closeResult is set
};

// The only writer of the stream, so frames of the test and of handlers never
// overlap: messages, pings and the close handshake go out in queue order.
template <class Stream>
asio::awaitable<void> writeFrames(std::shared_ptr<Session<Stream>> session)
{
    auto& ws = session->ws;
    for (;;) {
        while (session->outbox.empty() && !session->ended) {
            session->wake.expires_at(asio::steady_timer::time_point::max());
            co_await session->wake.async_wait(nothrow);
        }
        if (session->ended)
            co_return;
        Outgoing frame = std::move(session->outbox.front());
        session->outbox.pop_front();
        switch (frame.kind) {
        case Outgoing::Kind::Text:
        case Outgoing::Kind::Binary:
            ws.text(frame.kind == Outgoing::Kind::Text);
            co_await ws.async_write(asio::buffer(frame.data), nothrow);
            break;
        case Outgoing::Kind::Ping:
            frame.data.resize(std::min<std::size_t>(frame.data.size(), websocket::ping_data::static_capacity));
            co_await ws.async_ping(websocket::ping_data(frame.data), nothrow);
            break;
        case Outgoing::Kind::Close: {
            frame.data.resize(std::min<std::size_t>(frame.data.size(), websocket::reason_string::static_capacity));
            websocket::close_reason reason(static_cast<std::uint16_t>(frame.closeCode));
            reason.reason = frame.data;
            session->closing = true;
            auto [ec] = co_await ws.async_close(reason, nothrow);
            session->closeResult = ec;
            session->closed.cancel();
            break;
        }
        case Outgoing::Kind::Drop: {
            boost::system::error_code ignored;
            beast::get_lowest_layer(ws).close(ignored);
            break;
        }
        }
    }
}

} // namespace websocket_session

template <class Stream>
asio::awaitable<void> serveWebSocket(ServerCore& core, Stream stream, http::request<http::string_body> upgrade,
                                     Request recorded, WebSocketRoute route, Headers acceptHeaders)
{
    using namespace websocket_session;
    auto session = std::make_shared<Session<Stream>>(std::move(stream));
    auto state = std::make_shared<WebSocketPeer::State>(std::move(recorded));
    auto& ws = session->ws;
    ws.set_option(websocket::stream_base::decorator([acceptHeaders](websocket::response_type& response) {
        for (auto const& [name, value] : acceptHeaders.fields())
            response.set(name, value);
    }));
    ws.read_message_max(core.bodyLimit);
    ws.control_callback([state](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::ping || kind == websocket::frame_type::pong) {
            state->events.add({kind == websocket::frame_type::ping ? WebSocketEvent::Kind::Ping
                                                                   : WebSocketEvent::Kind::Pong,
                               std::string(payload)});
        }
    });
    if (auto [ec] = co_await ws.async_accept(upgrade, nothrow); ec)
        co_return;

    auto executor = co_await asio::this_coro::executor;
    // Dispatched, not posted: a frame a route's callback sends is queued at
    // once, so a frame another thread sends after seeing that callback's
    // effect goes out behind it.
    state->attach([executor, weak = std::weak_ptr(session)](Outgoing frame) {
        asio::dispatch(executor, [weak, frame = std::move(frame)]() mutable {
            auto session = weak.lock();
            if (!session || session->ended)
                return;
            session->outbox.push_back(std::move(frame));
            session->wake.cancel();
        });
    });
    core.track(state);
    auto peer = std::make_shared<WebSocketPeer>(state);
    spawn(executor, writeFrames(session));
    if (route.onOpen)
        route.onOpen(*peer);
    core.webSockets.add(peer);

    WebSocketEvent end{.kind = WebSocketEvent::Kind::Close, .closeCode = closeCodeAbnormal};
    for (;;) {
        beast::flat_buffer message;
        auto [ec, n] = co_await ws.async_read(message, nothrow);
        if (ec && session->closing) {
            while (!session->closeResult)
                co_await session->closed.async_wait(nothrow);
            ec = *session->closeResult ? *session->closeResult : websocket::error::closed;
        }
        if (ec) {
            // The peer's close frame tells how the connection ended, even when
            // the transport broke off right after it.
            auto const& reason = ws.reason();
            if (reason.code != websocket::close_code::none) {
                end.closeCode = reason.code;
                end.data.assign(reason.reason.data(), reason.reason.size());
            } else if (ec == websocket::error::closed) {
                end.closeCode = closeCodeNoStatus;
            } else {
                end.data = ec.message();
            }
            break;
        }
        bool const text = ws.got_text();
        std::string data = beast::buffers_to_string(message.data());
        if (auto const& handler = text ? route.onText : route.onBinary)
            handler(*peer, data);
        state->events.add({text ? WebSocketEvent::Kind::Text : WebSocketEvent::Kind::Binary, std::move(data)});
    }

    session->ended = true;
    session->wake.cancel();
    state->detach();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    if (route.onClose)
        route.onClose(*peer, end.closeCode, end.data);
    state->events.add(std::move(end));
}

} // namespace backend
