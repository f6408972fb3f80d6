#pragma once
// The agent's side of the local backend, served by a backend::Server beside
// the session side (backend-session/session_backend.h), which answers the
// agent's applet-download parameters and session parameters. Every endpoint
// answers a plausible default until a test scripts it (body, status, delay,
// hang: a backend::Reply), and records every request it gets.
//
//   backend::Server server({.tls = pki->server});
//   backend::SessionBackend session(server);
//   backend::AgentBackend agent(server);
//   server.start();
//   agent.script(backend::AgentEndpoint::Health, backend::Reply::json(200, R"({"eu-central-1":true})"));
//   ... the agent probes agent.healthUrl() ...
//   auto probe = agent.requests(backend::AgentEndpoint::Health).waitFor([](auto const&) { return true; });
//
// Endpoints (paths under the server's base):
//   GET  /Unattended/api/v1/GetUnattendedUpdateParam?version=&platform=   the agent's update (default: none, an empty body)
//   GET  /health                                       the region health probe (default: {})
//   GET  /applet/version?platform=                     the attended application's update
//   POST /api/v1/deviceTouchToken                      a device-touch token (default: 401 without "Bearer <token>")
//   GET  /entries, /vault/<name>/entries               the zero-trust vault (default: one entry)
//   GET  /modules<anything>mac-x64/latest.json         a module's newest version (moduleBaseUrl)
//   GET  /archives/<name>                              an update or migration archive, named by Content-Disposition
//   WebSocket /UnattendedConnection.ashx               the agent's link (agent_link.h): each opening recorded
//                                                      with its Authorization decoded; by default accepted, its
//                                                      token acknowledged at once, no heartbeats

#include <memory>
#include <optional>
#include <string>

#include "backend/message.h"
#include "backend/recording.h"
#include "backend/server.h"
#include "backend-agent/agent_link.h"

namespace backend {

enum class AgentEndpoint {
    UnattendedUpdateParam,
    Health,
    AppletVersion,
    DeviceTouchToken,
    VaultEntries,
    ModuleLatest,
    Archive,
};

class AgentBackend {
public:
    // Adds the endpoints to `server` (which may already run). The server may
    // outlive this object: its endpoints then answer 410.
    explicit AgentBackend(Server& server);
    ~AgentBackend();
    AgentBackend(AgentBackend const&) = delete;
    AgentBackend& operator=(AgentBackend const&) = delete;

    // Addresses on this server, TLS or plain (the server must be started).
    std::string baseUrl(bool tls = true) const; // "https://127.0.0.1:<port>", without a trailing slash
    std::string healthUrl(bool tls = true) const;
    // The base the module calls append "mac-x64/latest.json" to, with or
    // without its trailing slash.
    std::string moduleBaseUrl(bool trailingSlash, bool tls = true) const;
    // A vault base (the client appends "/entries"); the name tells apart
    // which of the vaults was asked.
    std::string vaultUrl(std::string const& name, bool tls = true) const;
    std::string archiveUrl(std::string const& name, bool tls = true) const;
    // The link's address as the agent keeps it: "https://127.0.0.1:<port>/UnattendedConnection.ashx",
    // or "ws://..." without TLS.
    std::string connectionUrl(bool tls = true) const;

    // Every request of the endpoint gets `reply` from now on.
    void script(AgentEndpoint endpoint, Reply reply);
    // ... or what `handler` answers, called on the server's thread.
    void script(AgentEndpoint endpoint, Handler handler);
    // The next `times` requests get `reply`, before the script or the default.
    void scriptNext(AgentEndpoint endpoint, Reply reply, int times = 1);
    // Back to the default answer.
    void clearScript(AgentEndpoint endpoint);

    // An archive served with "Content-Disposition: attachment; filename=<name>",
    // or with the given value, or without the header when it is empty.
    void addArchive(std::string name, std::string bytes, std::optional<std::string> contentDisposition = {});

    // Every request the endpoint got, in arrival order.
    Recording<Request>& requests(AgentEndpoint endpoint);

    // ---- the agent's link ----
    // Every later opening follows `script`.
    void scriptLink(AgentLinkScript script);
    // The next `times` openings follow `script`, before the one set above.
    void scriptNextLink(AgentLinkScript script, int times = 1);
    // A company token the backend knows: its acknowledgement hands out
    // `deviceToken`. Any other token counts as a device token.
    void addCompanyToken(std::string companyToken, std::string deviceToken);
    // Every opening, accepted or refused, in arrival order.
    Recording<AgentOpening>& openings();
    // Every accepted connection, in arrival order.
    Recording<std::shared_ptr<AgentLink>>& links();
    // The accepted connection of that number (0 the first), waiting for it.
    std::shared_ptr<AgentLink> waitForLink(std::size_t index, std::chrono::milliseconds timeout = defaultWait);

private:
    struct State;
    std::shared_ptr<State> state_;
};

std::string toString(AgentEndpoint endpoint);

} // namespace backend
