#pragma once
// The agent's WebSocket link as the agent backend serves it
// ("/UnattendedConnection.ashx", agent_backend.h): each opening with its
// "Authorization" header decoded, and each accepted connection, which a test
// drives (token acceptance, heartbeats, any command, drop, close) and whose
// inbound frames it reads.
//
//   backend::AgentBackend agent(server);
//   agent.addCompanyToken("company-1", "device-1");
//   agent.scriptLink({.heartbeatPeriod = 200ms});
//   ... the agent opens agent.connectionUrl() ...
//   auto link = agent.waitForLink(0);
//   EXPECT_EQ(link->opening().tokenValue, "company-1");
//   link->sendCommand(R"({"Type":"SetDeviceName","DeviceName":"desk"})");
//   link->frames().waitFor(backend::frameTypeIs("Heartbeat"));

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/message.h"
#include "backend/recording.h"
#include "backend/websocket.h"

namespace backend {

// How the backend treats an opening of the link. Each opening takes the
// script in force when its upgrade request arrives.
struct AgentLinkScript {
    // Refuses the upgrade with this HTTP status (0: accepts).
    int refuseStatus = 0;
    // On an accepted opening, acknowledges the token it carries at once: a
    // company token the backend knows gets "CompanyTokenAccepted" with the
    // device token issued for it, any other non-empty token
    // "DeviceTokenAccepted". An empty token gets nothing.
    bool acceptToken = true;
    // From the acknowledgement on, a {"Type":"Heartbeat"} every period; zero
    // keeps the backend silent.
    std::chrono::milliseconds heartbeatPeriod{0};
};

// One opening of the link, accepted or refused.
struct AgentOpening {
    Request request{};         // the upgrade request as it arrived
    std::string authorization{}; // its "Authorization" header as sent
    // That header's base64 decoded (the authorisation JSON); empty when the
    // header is absent or not base64.
    std::string authorizationJson{};
    // "TokenValue" of that JSON; empty when it has none.
    std::string tokenValue{};
    int status = 101; // 101 when accepted, else the refusal's status
};

// A frame the agent sent on the link.
struct AgentFrame {
    bool binary = false;
    std::string data{};
    // The "Type" (or "type") member when the frame is a JSON object with one.
    std::string type{};
    bool json = false; // whether the frame is JSON text
    // The member names of a JSON object, in the order they were written.
    std::vector<std::string> members{};
};

// Matches for Recording<AgentFrame>::waitFor.
std::function<bool(AgentFrame const&)> frameTypeIs(std::string type);

// One accepted connection of the agent. Safe from any thread; every send
// does nothing once the connection has ended.
class AgentLink {
public:
    // `issuedDeviceToken`: what "CompanyTokenAccepted" hands out, when the
    // opening carries a company token the backend knows.
    AgentLink(AgentOpening opening, std::shared_ptr<WebSocketPeer> peer, std::optional<std::string> issuedDeviceToken);
    ~AgentLink(); // stops the heartbeats
    AgentLink(AgentLink const&) = delete;
    AgentLink& operator=(AgentLink const&) = delete;

    AgentOpening const& opening() const { return opening_; }

    // A command as a text frame, or as a binary one.
    void sendCommand(std::string const& json, bool binary = false);
    // The acknowledgement of the opening's token (see AgentLinkScript); false
    // when the token is empty.
    bool acceptToken();
    // Heartbeats every `period` from now on, until stopped or the end.
    void startHeartbeats(std::chrono::milliseconds period);
    void stopHeartbeats();
    // Drops the TCP connection without a closing handshake.
    void drop();
    // Starts the closing handshake with this code.
    void close(int code, std::string reason = {});

    bool isOpen() const;
    // What the agent sent, in arrival order.
    Recording<AgentFrame>& frames() { return frames_; }
    // The end of the connection: the close code (1006 without a closing
    // handshake), or nullopt on time-out.
    std::optional<int> waitForClose(std::chrono::milliseconds timeout = defaultWait) const;

    // Called by the backend for each frame the agent sends.
    void received(std::string const& data, bool binary);

private:
    struct Heartbeats;

    AgentOpening opening_;
    std::shared_ptr<WebSocketPeer> peer_;
    std::optional<std::string> issuedDeviceToken_;
    Recording<AgentFrame> frames_;
    std::mutex heartbeatMutex_;
    std::unique_ptr<Heartbeats> heartbeats_;
};

// The opening as the backend reads it from the upgrade request.
AgentOpening readAgentOpening(Request const& request);

} // namespace backend
