#pragma once
// The shared state behind a WebSocketPeer: the test's side hands outgoing
// frames to the io thread through it.

#include <functional>
#include <mutex>
#include <string>

#include "backend/websocket.h"

namespace backend {

struct Outgoing {
    enum class Kind { Text, Binary, Ping, Close, Drop };
    Kind kind{};
    std::string data{}; // message, ping payload or close reason
    int closeCode = 0;
};

struct WebSocketPeer::State {
    explicit State(Request upgrade) : request(std::move(upgrade)) {}

    // Hands `frame` to the connection, if it is still attached.
    void post(Outgoing frame);
    void attach(std::function<void(Outgoing)> deliver);
    void detach();

    Request const request;
    Recording<WebSocketEvent> events;

    mutable std::mutex mutex;
    bool open = false;
    std::function<void(Outgoing)> deliver{};
};

} // namespace backend
