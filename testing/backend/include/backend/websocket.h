#pragma once
// The server end of the backend's WebSocket endpoints.

#include <functional>
#include <memory>
#include <string>

#include "backend/message.h"
#include "backend/recording.h"

namespace backend {

// Something the client sent, as the server saw it. Pings and pongs are
// answered or taken by the server on its own and only recorded here.
struct WebSocketEvent {
    enum class Kind { Text, Binary, Ping, Pong, Close };

    Kind kind = Kind::Text;
    // The message, the ping or pong payload, or the close reason.
    std::string data{};
    // Close only: the client's close code, or 1006 when the connection ended
    // without a closing handshake.
    int closeCode = 0;
};

inline constexpr int closeCodeAbnormal = 1006;

// One accepted WebSocket connection. Every call is safe from any thread and
// does nothing once the connection is gone or the server has stopped. The
// server holds each peer in a shared pointer, so a route's callback may keep
// the connection it is given (shared_from_this).
class WebSocketPeer : public std::enable_shared_from_this<WebSocketPeer> {
public:
    struct State;
    explicit WebSocketPeer(std::shared_ptr<State> state);
    ~WebSocketPeer();
    WebSocketPeer(WebSocketPeer const&) = delete;
    WebSocketPeer& operator=(WebSocketPeer const&) = delete;

    // The upgrade request, with the client's headers.
    Request const& request() const;

    void sendText(std::string text);
    void sendBinary(std::string bytes);
    void ping(std::string payload = {});
    // Starts the closing handshake with this code.
    void close(int code, std::string reason = {});
    // Drops the TCP connection without a closing handshake.
    void drop();

    // True from the accepted upgrade until the connection has ended.
    bool isOpen() const;
    // What the client sent, in arrival order; a Close event is always the last.
    Recording<WebSocketEvent> const& events() const;
    // Waits for the connection's end; the Close event, or nullopt on time-out.
    std::optional<WebSocketEvent> waitForClose(std::chrono::milliseconds timeout = defaultWait) const;

private:
    std::shared_ptr<State> state_;
};

// An endpoint. The callbacks run on the backend's io thread, one at a time:
// keep them short and never block in them. A message or the end of the
// connection is recorded in the peer's events after its callback has run.
struct WebSocketRoute {
    // Answers the upgrade request. A reply with status 101 accepts (its
    // headers join the handshake response, its delay and hang apply); any
    // other status refuses with that reply. Without it every upgrade is accepted.
    std::function<Reply(Request const&)> handshake{};
    std::function<void(WebSocketPeer&)> onOpen{};
    std::function<void(WebSocketPeer&, std::string const& text)> onText{};
    std::function<void(WebSocketPeer&, std::string const& bytes)> onBinary{};
    // The client's close frame, or code 1006 when the connection just ended.
    std::function<void(WebSocketPeer&, int code, std::string const& reason)> onClose{};

    // Sends every text and binary message back as it came.
    static WebSocketRoute echo();
};

} // namespace backend
