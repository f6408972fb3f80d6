/*
 * Builds the test side of one agent WebSocket connection. readAgentOpening turns an upgrade
 * request into an AgentOpening by base64-decoding its Authorization header and reading TokenValue
 * from the resulting JSON. AgentLink wraps the server's peer to send commands, token
 * acknowledgements and heartbeats, and records the frames the agent sends. Heartbeats run on one
 * thread per link, owned through heartbeats_ under heartbeatMutex_; starting replaces and joins
 * any earlier thread, and stopping moves the thread out so that the join happens outside that
 * mutex. received parses each inbound frame once to fill in the type and member names that
 * frameTypeIs and tests match on.
 */
#include "backend-agent/agent_link.h"

#include <condition_variable>
#include <thread>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "jsontext/parse.h"

namespace backend {

namespace {

common::FmtLogger& logger()
{
    static common::FmtLogger instance{"TestAgentBackend"};
    return instance;
}

constexpr char kHeartbeat[] = R"({"Type":"Heartbeat"})";

// A text member of a JSON object, or nothing.
std::optional<std::string> textMember(rapidjson::Document const& document, char const* name)
{
    if (!document.IsObject())
        return std::nullopt;
    auto const member = document.FindMember(name);
    if (member == document.MemberEnd() || !member->value.IsString())
        return std::nullopt;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

// Written with rapidjson so the device token is escaped; "device-1" yields
// {"Type":"CompanyTokenAccepted","DeviceToken":"device-1"}.
std::string companyTokenAccepted(std::string const& deviceToken)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("Type");
    writer.String("CompanyTokenAccepted");
    writer.Key("DeviceToken");
    writer.String(deviceToken.c_str(), static_cast<rapidjson::SizeType>(deviceToken.size()));
    writer.EndObject();
    return buffer.GetString();
}

} // namespace

std::function<bool(AgentFrame const&)> frameTypeIs(std::string type)
{
    // Compares only the extracted type, so frameTypeIs("") matches frames that have no type at
    // all.
    return [type = std::move(type)](AgentFrame const& frame) { return frame.type == type; };
}

AgentOpening readAgentOpening(Request const& request)
{
    AgentOpening opening;
    opening.request = request;
    opening.authorization = request.headers.value("Authorization");
    // When decoding fails, authorizationJson stays empty and so does tokenValue.
    if (auto const decoded = common::util::tryBase64Decode(opening.authorization))
        opening.authorizationJson.assign(decoded->begin(), decoded->end());
    rapidjson::Document document;
    // A TokenValue is read only from decoded text that parses as JSON and is an object holding a
    // string TokenValue; any other case leaves it empty.
    if (!opening.authorizationJson.empty() && jsontext::parse(document, opening.authorizationJson))
        opening.tokenValue = textMember(document, "TokenValue").value_or("");
    return opening;
}

// The heartbeat thread of one link.
struct AgentLink::Heartbeats {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;

    Heartbeats(std::shared_ptr<WebSocketPeer> peer, std::chrono::milliseconds period)
    {
        // The peer is held by shared_ptr, so it stays valid for as long as the thread runs.
        thread = std::thread([this, peer = std::move(peer), period] {
            std::unique_lock lock(mutex);
            // wait_for with a predicate returns false on a plain timeout and true once stop is
            // set. The first heartbeat therefore goes out one full period after the start: with
            // 200ms, at about 200ms rather than at once.
            while (!wake.wait_for(lock, period, [this] { return stop; })) {
                // The thread ends on its own once the peer is no longer open.
                if (!peer->isOpen())
                    return;
                // Sent while holding `mutex`, so the destructor waits for any send already in
                // progress.
                peer->sendText(kHeartbeat);
            }
        });
    }

    ~Heartbeats()
    {
        {
            // Setting stop under the mutex means the waiting thread cannot miss the notification
            // between checking its predicate and going back to sleep.
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        // Destroying a Heartbeats blocks until its thread returns.
        thread.join();
    }
};

AgentLink::AgentLink(AgentOpening opening, std::shared_ptr<WebSocketPeer> peer,
                     std::optional<std::string> issuedDeviceToken)
    : opening_(std::move(opening)), peer_(std::move(peer)), issuedDeviceToken_(std::move(issuedDeviceToken))
{
}

AgentLink::~AgentLink()
{
    stopHeartbeats();
}

void AgentLink::sendCommand(std::string const& json, bool binary)
{
    if (binary)
        peer_->sendBinary(json);
    else
        peer_->sendText(json);
}

bool AgentLink::acceptToken()
{
    // An empty token sends nothing and returns false, which the backend relies on to skip
    // heartbeats.
    if (opening_.tokenValue.empty())
        return false;
    if (issuedDeviceToken_)
        sendCommand(companyTokenAccepted(*issuedDeviceToken_));
    else
        sendCommand(R"({"Type":"DeviceTokenAccepted"})");
    return true;
}

void AgentLink::startHeartbeats(std::chrono::milliseconds period)
{
    std::lock_guard lock(heartbeatMutex_);
    // Resetting first joins any earlier thread before the new one starts, so at most one heartbeat
    // thread runs per link.
    heartbeats_.reset();
    heartbeats_ = std::make_unique<Heartbeats>(peer_, period);
}

void AgentLink::stopHeartbeats()
{
    std::unique_ptr<Heartbeats> stopped;
    {
        std::lock_guard lock(heartbeatMutex_);
        stopped = std::move(heartbeats_);
    }
    // Joined outside the lock: the thread never takes it.
}

void AgentLink::drop()
{
    // Heartbeats are stopped first so that none is sent once the drop has begun; close() below
    // does the same.
    stopHeartbeats();
    peer_->drop();
}

void AgentLink::close(int code, std::string reason)
{
    stopHeartbeats();
    peer_->close(code, std::move(reason));
}

bool AgentLink::isOpen() const
{
    return peer_->isOpen();
}

std::optional<int> AgentLink::waitForClose(std::chrono::milliseconds timeout) const
{
    if (auto const event = peer_->waitForClose(timeout))
        return event->closeCode;
    return std::nullopt;
}

void AgentLink::received(std::string const& data, bool binary)
{
    AgentFrame frame{.binary = binary, .data = data};
    rapidjson::Document document;
    // Any JSON value counts: "42" is marked json but has an empty type and no members.
    if (jsontext::parse(document, data)) {
        frame.json = true;
        // "Type" takes precedence; "type" is used only when "Type" is absent or not a string.
        frame.type = textMember(document, "Type").value_or(textMember(document, "type").value_or(""));
        // Member names are listed only for objects, in the order rapidjson holds them, which is
        // the order they were written.
        if (document.IsObject())
            for (auto const& member : document.GetObject())
                frame.members.emplace_back(member.name.GetString(), member.name.GetStringLength());
    }
    logger().debug("agent link frame: {}", frame.type.empty() ? std::string("(untyped)") : frame.type);
    frames_.add(std::move(frame));
}

} // namespace backend
