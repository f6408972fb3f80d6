#pragma once
// The local backend tests and the demo run against: an HTTP and WebSocket
// server on 127.0.0.1, plain and TLS, with scripted routes and a record of
// every request. It runs on an io thread of its own; the test's thread sets
// it up, starts it and reads what it saw.
//
//   backend::Server server({.tls = pki->server});
//   server.route("GET", "/api/v1/ping", backend::Reply::json(200, R"({"ok":true})"));
//   server.start();
//   ... client requests server.tlsUrl("/api/v1/ping") trusting pki->caFile ...
//   auto seen = server.requests().waitFor(backend::pathIs("/api/v1/ping"));

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/message.h"
#include "backend/recording.h"
#include "backend/test_ca.h"
#include "backend/websocket.h"

namespace backend {

using Handler = std::function<Reply(Request const&)>;

// Matches for Recording<Request>::waitFor.
std::function<bool(Request const&)> pathIs(std::string path);
std::function<bool(Request const&)> methodAndPathAre(std::string method, std::string path);

class Server {
public:
    struct Options {
        // With a certificate the server also listens for TLS on a port of its own.
        std::optional<ServerCertificate> tls{};
        // Requests with a larger body are answered 413 and the connection closed.
        std::size_t bodyLimit = 64 * 1024 * 1024;
    };

    Server();
    explicit Server(Options options);
    ~Server(); // stops
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    // Listens on 127.0.0.1 on ephemeral ports and starts the io thread. False
    // (with the reason logged) when a port or the TLS setup fails.
    bool start();
    // Closes every connection, hung ones included, and joins the io thread.
    // Routes and records stay; start() may be called again (on new ports).
    void stop();

    // Plain and TLS ports; 0 before start and for TLS without a certificate.
    // They stay readable after stop: a port nobody listens on any more.
    std::uint16_t port() const;
    std::uint16_t tlsPort() const;
    // "http://127.0.0.1:<port>" + path, and the like for the others.
    std::string url(std::string_view path = "/") const;
    std::string tlsUrl(std::string_view path = "/") const;
    std::string wsUrl(std::string_view path = "/") const;
    std::string wssUrl(std::string_view path = "/") const;

    // Routes, safe to change while running. An empty method matches every
    // method. A route for the same method and path replaces the earlier one.
    // An exact path wins over a prefix, a longer prefix over a shorter. A
    // request no route matches gets 404. Handlers run on the io thread.
    void route(std::string method, std::string path, Handler handler);
    void route(std::string method, std::string path, Reply reply);
    void routePrefix(std::string method, std::string prefix, Handler handler);
    void routePrefix(std::string method, std::string prefix, Reply reply);
    void webSocket(std::string path, WebSocketRoute route);
    void clearRoutes();

    // Every HTTP request (upgrade requests included) once it has fully
    // arrived, before it is answered.
    Recording<Request>& requests();
    // Every accepted WebSocket connection.
    Recording<std::shared_ptr<WebSocketPeer>>& webSockets();
    // The first WebSocket accepted on that path.
    std::shared_ptr<WebSocketPeer> waitForWebSocket(std::string_view path,
                                                    std::chrono::milliseconds timeout = defaultWait);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace backend
