#pragma once
// A hand-made applet for the session backend's tests: the backend's Beast
// WebSocket client sending what the message composer builds, and reading
// what the backend answers through the protocol's verification.

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include <rapidjson/document.h>

#include "backend-session/session_backend.h"
#include "client.h"
#include "protocol-composer/message_composer.h"
#include "protocol/backend_messages.h"
#include "protocol/schema/backend_channel_generated.h"
#include "shared_pki.h"

namespace test {

namespace BackendToApplet = KinloProtocol::Channels::BackendToApplet;
namespace SessionEvents = KinloProtocol::Session::SessionEvents;
namespace composer = corvale::service::messagecomposer;

using namespace std::chrono_literals;

// One frame from the backend, verified as a BackendToApplet message.
struct BackendFrame {
    std::string bytes;

    BackendToApplet::Message const* message() const
    {
        return protocol::verifyBackendMessage(
            std::span(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()));
    }
    BackendToApplet::Payload payload() const
    {
        auto const* root = message();
        return root != nullptr ? root->payload_type() : BackendToApplet::Payload_NONE;
    }
};

inline client::Connection connectionTo(backend::Server const& server, bool tls)
{
    client::Connection connection{.port = tls ? server.tlsPort() : server.port(), .tls = tls};
    if (tls)
        connection.caFile = sharedPki()->caFile;
    return connection;
}

inline std::string bytesOf(protocol::ByteBuffer const& buffer)
{
    return std::string(buffer.begin(), buffer.end());
}

inline protocol::ByteBuffer joinRequest(std::string const& sessionId)
{
    return composer::ComposeConnectToSession(sessionId, "", KinloProtocol::Channels::AppletToBackend::ClientType_Applet,
                                             false, "customer-mac", "192.168.1.20", "aa:bb:cc:dd:ee:ff", {}, false,
                                             true, "Customer's Mac", false, "", false);
}

// The PIN exchange, as the service makes it.
inline client::Response initPrivateSession(backend::Server const& server, bool tls, std::string const& pin)
{
    return client::fetch(connectionTo(server, tls),
                         {.method = "POST",
                          .target = "/Applet/api/Sessions/v1/InitPrivateSession",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = R"({"PrivateCode":")" + pin +
                                  R"(","SessionType":"9","SupportedFeatures":["video","websocketcommunication"]})"});
}

// A member of a JSON reply, or "" when the reply is not an object with that text.
inline std::string jsonText(std::string const& json, char const* key)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    if (!document.IsObject() || !document.HasMember(key) || !document[key].IsString())
        return "";
    return document[key].GetString();
}

class AppletClient {
public:
    bool connect(backend::Server const& server, backend::SessionBackend const& session, bool tls)
    {
        return ws.connect(connectionTo(server, tls), session.webSocketPath());
    }
    bool send(protocol::ByteBuffer const& buffer) { return ws.sendBinary(bytesOf(buffer)); }
    bool join(backend::SessionBackend const& session) { return send(joinRequest(session.sessionId())); }

    // The next binary frame; nullopt on time-out, a text frame or the end of the connection.
    std::optional<BackendFrame> read(std::chrono::milliseconds timeout = 5s)
    {
        auto message = ws.read(timeout);
        if (!message || message->kind != client::WsMessage::Kind::Binary)
            return std::nullopt;
        return BackendFrame{message->data};
    }
    // The payload type of the next frame (NONE when none came or it did not verify).
    BackendToApplet::Payload readPayload(std::chrono::milliseconds timeout = 5s)
    {
        auto frame = read(timeout);
        return frame ? frame->payload() : BackendToApplet::Payload_NONE;
    }

    client::WsClient ws;
};

} // namespace test
