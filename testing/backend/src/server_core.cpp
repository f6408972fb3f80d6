/*
 * Holds the routing tables and the list of live WebSockets that all connections share, all behind
 * one mutex. Lookups copy what they need while holding the lock and run handlers only after
 * releasing it.
 */
#include "server_core.h"

#include <algorithm>

namespace backend {

void ServerCore::addRoute(std::string method, std::string path, bool prefix, Handler handler)
{
    std::lock_guard lock(mutex_);
    // Registering the same method, path and prefix kind again replaces the old route instead of
    // adding a duplicate.
    std::erase_if(routes_, [&](Route const& route) {
        return route.method == method && route.path == path && route.prefix == prefix;
    });
    routes_.push_back({std::move(method), std::move(path), prefix, std::move(handler)});
}

void ServerCore::addWebSocket(std::string path, WebSocketRoute route)
{
    std::lock_guard lock(mutex_);
    webSocketRoutes_[std::move(path)] = std::move(route);
}

void ServerCore::clearRoutes()
{
    std::lock_guard lock(mutex_);
    routes_.clear();
    webSocketRoutes_.clear();
}

Reply ServerCore::answer(Request const& request) const
{
    // The handler is copied under the lock and called after the lock is released, so a handler can
    // add or clear routes without deadlocking.
    Handler chosen;
    {
        std::lock_guard lock(mutex_);
        // Exact beats prefix, a longer prefix a shorter, a named method "any method".
        std::size_t best = 0;
        for (Route const& route : routes_) {
            if (!route.method.empty() && route.method != request.method)
                continue;
            bool const matches = route.prefix ? request.path.starts_with(route.path) : request.path == route.path;
            if (!matches)
                continue;
            // Worked scores for GET /a/b: an exact GET route gives 2*(5+1)+1 = 13 and an exact
            // any-method route 12. A prefix /a/ with GET gives 2*(3+1)+1 = 9, and with any method
            // 8. The +1 on the exact length lifts any exact match above every prefix, since a
            // matching prefix is at most the path's length.
            std::size_t const length = route.prefix ? route.path.size() : request.path.size() + 1;
            std::size_t const score = 2 * (length + 1) + (route.method.empty() ? 0 : 1);
            if (score > best) {
                best = score;
                chosen = route.handler;
            }
        }
    }
    // No matching route, including an empty table, gives a 404 that names the method and path.
    if (!chosen)
        return Reply::text(404, "no route for " + request.method + " " + request.path);
    return chosen(request);
}

std::optional<WebSocketRoute> ServerCore::webSocketRoute(std::string const& path) const
{
    std::lock_guard lock(mutex_);
    auto found = webSocketRoutes_.find(path);
    if (found == webSocketRoutes_.end())
        return std::nullopt;
    return found->second;
}

void ServerCore::track(std::shared_ptr<WebSocketPeer::State> const& state)
{
    std::lock_guard lock(mutex_);
    // Expired entries are pruned on each new track, so the list does not grow with closed
    // sessions.
    std::erase_if(tracked_, [](auto const& weak) { return weak.expired(); });
    tracked_.push_back(state);
}

void ServerCore::detachAll()
{
    std::vector<std::weak_ptr<WebSocketPeer::State>> tracked;
    {
        std::lock_guard lock(mutex_);
        // The list is swapped out under the lock and detached after it, so no State mutex is taken
        // while mutex_ is held. Later calls to track start a fresh list.
        tracked.swap(tracked_);
    }
    for (auto const& weak : tracked) {
        if (auto state = weak.lock())
            state->detach();
    }
}

} // namespace backend
