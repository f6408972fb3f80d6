/*
 * Implements the test-facing WebSocketPeer on top of its shared State. Every send, ping, close or
 * drop becomes an Outgoing frame posted through State. State hands the frame to the connection
 * only while a deliver function is attached. Once detached, posts are silently dropped and isOpen
 * reports false.
 */
#include "websocket_state.h"

namespace backend {

void WebSocketPeer::State::post(Outgoing frame)
{
    // deliver runs under the mutex, so detach waits for any post in progress. No frame reaches the
    // connection after detach returns.
    std::lock_guard lock(mutex);
    if (deliver)
        deliver(std::move(frame));
}

void WebSocketPeer::State::attach(std::function<void(Outgoing)> deliverFrame)
{
    std::lock_guard lock(mutex);
    deliver = std::move(deliverFrame);
    open = true;
}

void WebSocketPeer::State::detach()
{
    std::lock_guard lock(mutex);
    deliver = nullptr;
    open = false;
}

WebSocketPeer::WebSocketPeer(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebSocketPeer::~WebSocketPeer() = default;

Request const& WebSocketPeer::request() const
{
    return state_->request;
}

void WebSocketPeer::sendText(std::string text)
{
    state_->post({Outgoing::Kind::Text, std::move(text)});
}

void WebSocketPeer::sendBinary(std::string bytes)
{
    state_->post({Outgoing::Kind::Binary, std::move(bytes)});
}

void WebSocketPeer::ping(std::string payload)
{
    state_->post({Outgoing::Kind::Ping, std::move(payload)});
}

void WebSocketPeer::close(int code, std::string reason)
{
    // The close code travels in closeCode and the reason in data.
    state_->post({Outgoing::Kind::Close, std::move(reason), code});
}

void WebSocketPeer::drop()
{
    state_->post({Outgoing::Kind::Drop});
}

bool WebSocketPeer::isOpen() const
{
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

Recording<WebSocketEvent> const& WebSocketPeer::events() const
{
    return state_->events;
}

std::optional<WebSocketEvent> WebSocketPeer::waitForClose(std::chrono::milliseconds timeout) const
{
    return state_->events.waitFor([](WebSocketEvent const& event) { return event.kind == WebSocketEvent::Kind::Close; },
                                  timeout);
}

WebSocketRoute WebSocketRoute::echo()
{
    // Echoes each text message as text and each binary one as binary. The other callbacks stay
    // empty.
    return WebSocketRoute{
        .onText = [](WebSocketPeer& peer, std::string const& text) { peer.sendText(text); },
        .onBinary = [](WebSocketPeer& peer, std::string const& bytes) { peer.sendBinary(bytes); },
    };
}

} // namespace backend
