#pragma once
// What the server's connections share: routes, records and live WebSockets.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/server.h"
#include "websocket_state.h"

namespace backend {

class ServerCore {
public:
    explicit ServerCore(std::size_t bodyLimit) : bodyLimit(bodyLimit) {}

    void addRoute(std::string method, std::string path, bool prefix, Handler handler);
    void addWebSocket(std::string path, WebSocketRoute route);
    void clearRoutes();

    // The reply of the route that matches, or 404. Runs the handler.
    Reply answer(Request const& request) const;
    std::optional<WebSocketRoute> webSocketRoute(std::string const& path) const;

    // Live WebSockets, so a stopping server can cut them off from their callers.
    void track(std::shared_ptr<WebSocketPeer::State> const& state);
    void detachAll();

    std::size_t const bodyLimit;
    Recording<Request> requests;
    Recording<std::shared_ptr<WebSocketPeer>> webSockets;

private:
    struct Route {
        std::string method;
        std::string path;
        bool prefix = false;
        Handler handler;
    };

    mutable std::mutex mutex_;
    std::vector<Route> routes_;
    std::map<std::string, WebSocketRoute> webSocketRoutes_;
    std::vector<std::weak_ptr<WebSocketPeer::State>> tracked_;
};

} // namespace backend
