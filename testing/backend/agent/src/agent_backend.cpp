/*
 * Serves the agent's HTTP endpoints and WebSocket link on a shared backend::Server. All mutable
 * state lives in one State object that every route lambda holds by shared_ptr, so the routes keep
 * working after the AgentBackend is destroyed, and the retired flag then turns HTTP requests and
 * link upgrades into 410. Each HTTP request goes through scripted(), which records it and then
 * takes a queued one-shot reply, or else the standing handler, and only failing both falls back to
 * the endpoint's built-in default. The link is handled in two stages: linkHandshake chooses a
 * script for each upgrade and queues the accepted ones, and linkOpened takes them in the same
 * order, builds the AgentLink and registers its peer for linkReceived. The test thread's script,
 * add and clear calls share State's mutex with the server's thread.
 */
#include "backend-agent/agent_backend.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "common/logging/ilogger.h"

namespace backend {

namespace {

// A function-local static is built on first use, and the language makes that initialisation happen
// only once even when several threads log first.
common::FmtLogger& logger()
{
    static common::FmtLogger instance{"TestAgentBackend"};
    return instance;
}

constexpr char kUpdateParamPath[] = "/Unattended/api/v1/GetUnattendedUpdateParam";
constexpr char kHealthPath[] = "/health";
constexpr char kAppletVersionPath[] = "/applet/version";
constexpr char kDeviceTouchTokenPath[] = "/api/v1/deviceTouchToken";
constexpr char kEntriesPath[] = "/entries";
constexpr char kVaultPrefix[] = "/vault/";
constexpr char kModulesPrefix[] = "/modules";
// Matched with ends_with rather than as an exact path, so anything between "/modules" and this
// file is accepted: "/modules/x/mac-x64/latest.json" and "/modulesmac-x64/latest.json" both reach
// the endpoint, which lets moduleBaseUrl work with or without its trailing slash.
constexpr char kModuleFile[] = "mac-x64/latest.json";
constexpr char kArchivesPrefix[] = "/archives/";
constexpr char kConnectionPath[] = "/UnattendedConnection.ashx";

// "https://127.0.0.1:<port>", without a trailing slash.
std::string origin(Server const& server, bool tls)
{
    // url("/") and tlsUrl("/") end in the '/' passed to them; pop_back removes it so that callers
    // can append paths that begin with '/'.
    std::string url = tls ? server.tlsUrl("/") : server.url("/");
    url.pop_back();
    return url;
}

// `what` is pasted into the JSON without escaping, so callers pass only plain literals, as every
// caller here does.
Reply notFound(std::string const& what)
{
    return Reply::json(404, R"({"Message":")" + what + R"("})");
}

} // namespace

// Shared by the AgentBackend and every route lambda registered on the server, so it lives as long
// as the longest of them.
struct AgentBackend::State {
    explicit State(Server& server) : server(server) {}

    Server& server;
    std::mutex mutex;
    // Set by the destructor; once it is true, scripted() and linkHandshake answer 410.
    bool retired = false;
    // Standing answers, consulted only after the one-shot queue in `next` is empty.
    std::map<AgentEndpoint, Handler> scripts;
    std::map<AgentEndpoint, std::deque<Reply>> next;
    struct Archive {
        std::string bytes;
        std::optional<std::string> contentDisposition;
    };
    // Keyed by everything after "/archives/" in the request path.
    std::map<std::string, Archive> archives;
    // Filled for every endpoint in the constructor and never resized afterwards, which is why
    // scripted() and requests() can call at() on it without taking the mutex.
    std::map<AgentEndpoint, Recording<Request>> recordings;

    // The link.
    AgentLinkScript linkScript;
    // One-shot link scripts, each used by a single upgrade ahead of linkScript.
    std::deque<AgentLinkScript> nextLinkScripts;
    // Scripts of accepted upgrades whose connection has not opened yet, in order.
    std::deque<AgentLinkScript> acceptedScripts;
    std::map<std::string, std::string> companyTokens; // company token -> device token issued
    // Keyed by the peer's address so that linkReceived can find the link for an incoming frame.
    std::map<WebSocketPeer const*, std::shared_ptr<AgentLink>> linkOfPeer;
    Recording<AgentOpening> openings;
    Recording<std::shared_ptr<AgentLink>> links;

    // Runs when the upgrade request arrives. The script is chosen here rather than at open, so a
    // scriptLink call made between upgrade and open does not change how that connection is
    // treated.
    Reply linkHandshake(Request const& request)
    {
        AgentOpening opening = readAgentOpening(request);
        AgentLinkScript script;
        {
            std::lock_guard lock(mutex);
            if (retired)
                return Reply::json(410, R"({"Message":"the agent backend is gone"})");
            if (!nextLinkScripts.empty()) {
                script = nextLinkScripts.front();
                nextLinkScripts.pop_front();
            } else {
                script = linkScript;
            }
            // Only accepted upgrades are queued. linkOpened pops them in FIFO order, which pairs
            // each open with its handshake as long as connections open in the order their upgrades
            // were accepted.
            if (script.refuseStatus == 0)
                acceptedScripts.push_back(script);
        }
        opening.status = script.refuseStatus == 0 ? 101 : script.refuseStatus;
        logger().debug("link opening with token {}: {}", opening.tokenValue.empty() ? "(none)" : "(set)",
                       opening.status);
        // Added outside the lock; refused openings are recorded too, carrying their refusal
        // status.
        openings.add(opening);
        if (script.refuseStatus != 0)
            return Reply::json(script.refuseStatus, R"({"Message":"refused by the test"})");
        // A 101 lets the upgrade go ahead; any other status returned above refuses it.
        return Reply{.status = 101};
    }

    // Runs once the connection is open. The opening is read again from the peer's own request so
    // that the link carries the same decoded data the handshake recorded.
    void linkOpened(WebSocketPeer& peer)
    {
        AgentOpening opening = readAgentOpening(peer.request());
        AgentLinkScript script;
        std::optional<std::string> issued;
        {
            std::lock_guard lock(mutex);
            // With no queued script, the default AgentLinkScript applies: the token is
            // acknowledged and no heartbeats are sent.
            if (!acceptedScripts.empty()) {
                script = acceptedScripts.front();
                acceptedScripts.pop_front();
            }
            if (auto const found = companyTokens.find(opening.tokenValue); found != companyTokens.end())
                issued = found->second;
        }
        // Built outside the lock, and the acknowledgement below is also sent with the mutex
        // released.
        auto link = std::make_shared<AgentLink>(std::move(opening), peer.shared_from_this(), std::move(issued));
        {
            std::lock_guard lock(mutex);
            linkOfPeer[&peer] = link;
        }
        // The && chain short-circuits. Heartbeats start only when the script accepts, the token is
        // non-empty (acceptToken() returns true) and the period is positive. For example, an
        // opening with no token under {.heartbeatPeriod = 200ms} gets neither an acknowledgement
        // nor heartbeats.
        if (script.acceptToken && link->acceptToken() && script.heartbeatPeriod.count() > 0)
            link->startHeartbeats(script.heartbeatPeriod);
        // Recorded last, so a link returned by waitForLink has already been mapped and had its
        // acknowledgement sent.
        links.add(link);
    }

    // Frames from a peer that has no mapped link are dropped. The link is copied out under the
    // lock and fed outside it.
    void linkReceived(WebSocketPeer& peer, std::string const& data, bool binary)
    {
        std::shared_ptr<AgentLink> link;
        {
            std::lock_guard lock(mutex);
            if (auto const found = linkOfPeer.find(&peer); found != linkOfPeer.end())
                link = found->second;
        }
        if (link)
            link->received(data, binary);
    }

    // Records the request and gives the scripted reply, if any.
    std::optional<Reply> scripted(AgentEndpoint endpoint, Request const& request)
    {
        // The request is recorded before the retired check, so requests answered with 410 still
        // show up in requests().
        logger().debug("{} {} for {}", request.method, request.path, toString(endpoint));
        recordings.at(endpoint).add(request);
        Handler handler;
        {
            std::lock_guard lock(mutex);
            if (retired)
                return Reply::json(410, R"({"Message":"the agent backend is gone"})");
            if (auto queued = next.find(endpoint); queued != next.end() && !queued->second.empty()) {
                Reply reply = std::move(queued->second.front());
                queued->second.pop_front();
                return reply;
            }
            if (auto script = scripts.find(endpoint); script != scripts.end())
                handler = script->second;
        }
        // Called with the mutex released, so a handler can itself call script(), addArchive() or
        // other locking members without deadlocking.
        if (handler)
            return handler(request);
        // nullopt tells the caller to fall back to the endpoint's default.
        return std::nullopt;
    }

    Reply updateParam(Request const& request)
    {
        // No update is offered: an empty body.
        return scripted(AgentEndpoint::UnattendedUpdateParam, request).value_or(Reply::text(200, "", "application/json"));
    }

    Reply health(Request const& request)
    {
        return scripted(AgentEndpoint::Health, request).value_or(Reply::json(200, "{}"));
    }

    Reply appletVersion(Request const& request)
    {
        // The default downloadUrl points at "/archives/attended.zip" on this server, using the
        // request's own scheme. It answers 404 unless an archive of that name has been added with
        // addArchive or the Archive endpoint has been scripted.
        return scripted(AgentEndpoint::AppletVersion, request)
            .value_or(Reply::json(200, R"({"type":"UpdateYourself","downloadUrl":")" + origin(server, request.tls) +
                                           kArchivesPrefix + R"(attended.zip","newVersion":"5.14.0.1361"})"));
    }

    Reply deviceTouchToken(Request const& request)
    {
        if (auto reply = scripted(AgentEndpoint::DeviceTouchToken, request))
            return *reply;
        std::string const authorization = request.headers.value("Authorization");
        // Only a non-empty bearer value passes: "Bearer abc" gets 200, while "Bearer " (exactly 7
        // characters) and "Basic abc" get 401. A scripted reply wins before this check.
        if (!authorization.starts_with("Bearer ") || authorization.size() == 7)
            return Reply::json(401, R"({"Message":"no device token"})");
        return Reply::json(200, R"({"deviceTouchToken":"touch-token-1"})");
    }

    Reply vault(Request const& request)
    {
        // Reached through "/entries" and every "/vault/..." path. A path such as "/vault/a/other"
        // gets 404 here before scripted() runs, so it is neither recorded nor answered by a
        // script.
        if (request.path != kEntriesPath && !request.path.ends_with(kEntriesPath))
            return notFound("no such vault call");
        return scripted(AgentEndpoint::VaultEntries, request)
            .value_or(Reply::json(200, R"([{"id":1,"userId":"u-1","addedAt":"2026-01-01T00:00:00Z","version":1}])"));
    }

    Reply moduleLatest(Request const& request)
    {
        // As in vault(), a path that does not match gets 404 without being recorded.
        if (!request.path.ends_with(kModuleFile))
            return notFound("no such module file");
        return scripted(AgentEndpoint::ModuleLatest, request)
            .value_or(Reply::json(200, R"({"version":"1.0.0","url":")" + origin(server, request.tls) +
                                           kArchivesPrefix + R"(module.zip"})"));
    }

    Reply archive(Request const& request)
    {
        if (auto reply = scripted(AgentEndpoint::Archive, request))
            return *reply;
        // Everything after the prefix, slashes included: "/archives/a/b.zip" looks up the name
        // "a/b.zip".
        std::string const name = request.path.substr(std::string_view(kArchivesPrefix).size());
        // Held until the reply is built, because the archive's bytes and header are read directly
        // from the map.
        std::lock_guard lock(mutex);
        auto const found = archives.find(name);
        if (found == archives.end())
            return notFound("no such archive");
        Reply reply = Reply::text(200, found->second.bytes, "application/zip");
        // nullopt gives the default attachment header; an empty string given to addArchive leaves
        // the header out entirely.
        std::string const disposition = found->second.contentDisposition.value_or("attachment; filename=" + name);
        if (!disposition.empty())
            reply.headers.set("Content-Disposition", disposition);
        return reply;
    }
};

AgentBackend::AgentBackend(Server& server) : state_(std::make_shared<State>(server))
{
    // Every recording exists before the first request: the map never changes shape later.
    for (auto endpoint : {AgentEndpoint::UnattendedUpdateParam, AgentEndpoint::Health, AgentEndpoint::AppletVersion,
                          AgentEndpoint::DeviceTouchToken, AgentEndpoint::VaultEntries, AgentEndpoint::ModuleLatest,
                          AgentEndpoint::Archive})
        state_->recordings[endpoint];
    // Each lambda copies this shared_ptr, so the server's routes keep State alive after this
    // object is gone.
    auto const state = state_;
    server.route("GET", kUpdateParamPath, [state](Request const& request) { return state->updateParam(request); });
    server.route("GET", kHealthPath, [state](Request const& request) { return state->health(request); });
    server.route("GET", kAppletVersionPath, [state](Request const& request) { return state->appletVersion(request); });
    server.route("POST", kDeviceTouchTokenPath,
                 [state](Request const& request) { return state->deviceTouchToken(request); });
    server.route("GET", kEntriesPath, [state](Request const& request) { return state->vault(request); });
    server.routePrefix("GET", kVaultPrefix, [state](Request const& request) { return state->vault(request); });
    server.routePrefix("GET", kModulesPrefix, [state](Request const& request) { return state->moduleLatest(request); });
    server.routePrefix("GET", kArchivesPrefix, [state](Request const& request) { return state->archive(request); });
    server.webSocket(kConnectionPath,
                     {.handshake = [state](Request const& request) { return state->linkHandshake(request); },
                      .onOpen = [state](WebSocketPeer& peer) { state->linkOpened(peer); },
                      .onText = [state](WebSocketPeer& peer,
                                        std::string const& text) { state->linkReceived(peer, text, false); },
                      .onBinary = [state](WebSocketPeer& peer,
                                          std::string const& bytes) { state->linkReceived(peer, bytes, true); },
                      .onClose = {}});
}

// Sets retired under the mutex so that no request sees it half-changed. Heartbeats are stopped
// only for links already recorded.
AgentBackend::~AgentBackend()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->retired = true;
    }
    // No heartbeat outlives the backend.
    for (auto const& link : state_->links.all())
        link->stopHeartbeats();
}

std::string AgentBackend::baseUrl(bool tls) const
{
    return origin(state_->server, tls);
}

std::string AgentBackend::healthUrl(bool tls) const
{
    return baseUrl(tls) + kHealthPath;
}

std::string AgentBackend::moduleBaseUrl(bool trailingSlash, bool tls) const
{
    // With true the base is ".../modules/" and with false it is ".../modules"; in both cases the
    // client's appended "mac-x64/latest.json" matches the modules route.
    return baseUrl(tls) + kModulesPrefix + (trailingSlash ? "/" : "");
}

std::string AgentBackend::vaultUrl(std::string const& name, bool tls) const
{
    return baseUrl(tls) + kVaultPrefix + name;
}

std::string AgentBackend::archiveUrl(std::string const& name, bool tls) const
{
    return baseUrl(tls) + kArchivesPrefix + name;
}

std::string AgentBackend::connectionUrl(bool tls) const
{
    // The TLS address comes from tlsUrl and the plain one from wsUrl.
    return (tls ? state_->server.tlsUrl(kConnectionPath) : state_->server.wsUrl(kConnectionPath));
}

void AgentBackend::scriptLink(AgentLinkScript script)
{
    std::lock_guard lock(state_->mutex);
    state_->linkScript = script;
}

// A times value of zero or less queues nothing.
void AgentBackend::scriptNextLink(AgentLinkScript script, int times)
{
    std::lock_guard lock(state_->mutex);
    for (int i = 0; i < times; ++i)
        state_->nextLinkScripts.push_back(script);
}

void AgentBackend::addCompanyToken(std::string companyToken, std::string deviceToken)
{
    std::lock_guard lock(state_->mutex);
    state_->companyTokens[std::move(companyToken)] = std::move(deviceToken);
}

Recording<AgentOpening>& AgentBackend::openings()
{
    return state_->openings;
}

Recording<std::shared_ptr<AgentLink>>& AgentBackend::links()
{
    return state_->links;
}

std::shared_ptr<AgentLink> AgentBackend::waitForLink(std::size_t index, std::chrono::milliseconds timeout)
{
    // Waits until index + 1 links exist, so index 0 waits for the first one. Returns nullptr if
    // the timeout passes first.
    if (!state_->links.waitForCount(index + 1, timeout))
        return nullptr;
    return state_->links.all().at(index);
}

void AgentBackend::script(AgentEndpoint endpoint, Reply reply)
{
    // Wrapped in a handler that returns a copy of the same reply for every request.
    script(endpoint, [reply = std::move(reply)](Request const&) { return reply; });
}

void AgentBackend::script(AgentEndpoint endpoint, Handler handler)
{
    std::lock_guard lock(state_->mutex);
    state_->scripts[endpoint] = std::move(handler);
}

void AgentBackend::scriptNext(AgentEndpoint endpoint, Reply reply, int times)
{
    std::lock_guard lock(state_->mutex);
    // Each queued entry is its own copy of the reply; a times value of zero or less queues
    // nothing.
    for (int i = 0; i < times; ++i)
        state_->next[endpoint].push_back(reply);
}

void AgentBackend::clearScript(AgentEndpoint endpoint)
{
    // Clears the standing handler and any one-shot replies still queued for the endpoint.
    std::lock_guard lock(state_->mutex);
    state_->scripts.erase(endpoint);
    state_->next.erase(endpoint);
}

void AgentBackend::addArchive(std::string name, std::string bytes, std::optional<std::string> contentDisposition)
{
    std::lock_guard lock(state_->mutex);
    // Adding a name that already exists replaces the earlier archive.
    state_->archives[std::move(name)] = State::Archive{std::move(bytes), std::move(contentDisposition)};
}

Recording<Request>& AgentBackend::requests(AgentEndpoint endpoint)
{
    return state_->recordings.at(endpoint);
}

std::string toString(AgentEndpoint endpoint)
{
    switch (endpoint) {
    case AgentEndpoint::UnattendedUpdateParam:
        return "UnattendedUpdateParam";
    case AgentEndpoint::Health:
        return "Health";
    case AgentEndpoint::AppletVersion:
        return "AppletVersion";
    case AgentEndpoint::DeviceTouchToken:
        return "DeviceTouchToken";
    case AgentEndpoint::VaultEntries:
        return "VaultEntries";
    case AgentEndpoint::ModuleLatest:
        return "ModuleLatest";
    case AgentEndpoint::Archive:
        return "Archive";
    }
    // Reached only by values outside the enumerators.
    return "Unknown";
}

} // namespace backend
