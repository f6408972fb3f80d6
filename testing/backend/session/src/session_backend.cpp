#include "backend-session/session_backend.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "http_fields.h"
#include "protocol/schema/backend_channel_generated.h"
#include "protocol/wire.h"

namespace backend {

namespace {

// A function-local static, so the logger is built once on first use and C++ makes that first
// construction thread-safe.
common::FmtLogger& logger()
{
    static common::FmtLogger instance{"TestSessionBackend"};
    return instance;
}

// Matched exactly for POST; the PIN in the body decides whether the exchange succeeds.
constexpr char const* kInitPath = "/Applet/api/Sessions/v1/InitPrivateSession";
// The service asks under "sessions", the agent under "Sessions".
constexpr char const* kSessionsPrefixes[] = {"/api/v1/sessions/", "/api/v1/Sessions/"};
// A version lookup is routed by this prefix and accepted only if the path also ends with the
// suffix below; the text between them is not checked.
constexpr char const* kLeaveBehindVersionPrefix = "/leavebehind-";
constexpr char const* kLeaveBehindVersionSuffix = "-latest.json";
// Downloads must be exactly this prefix, the configured leave-behind version, then "/download";
// the version lookup builds its downloadUrl in that same form.
constexpr char const* kLeaveBehindDownloadPrefix = "/leavebehind/";
constexpr char const* kAppletDownloadParamPath = "/Unattended/api/v1/GetAppletDownloadParam";
constexpr char const* kUploadPath = "/Transfer/Upload";
constexpr char const* kDownloadPath = "/Transfer/Download";
// The installer name is the raw rest of the path after this prefix, without percent-decoding.
constexpr char const* kInstallersPrefix = "/installers/";

std::string baseUrl(Server const& server, bool tls, char const* plainScheme, char const* tlsScheme)
{
    return std::string(tls ? tlsScheme : plainScheme) + "://127.0.0.1:" +
           std::to_string(tls ? server.tlsPort() : server.port());
}

// A JSON object of text members, in the order given.
std::string jsonObject(std::vector<std::pair<std::string, std::string>> const& members)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (auto const& [key, value] : members) {
        // Sizes are passed explicitly, so keys and values holding NUL bytes are written whole
        // rather than cut at the first NUL.
        writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndObject();
    // GetString points into the local buffer, so it is copied into the returned std::string before
    // the buffer is destroyed.
    return buffer.GetString();
}

// Error bodies have one member, e.g. jsonError(404, "no such session") sends {"Message":"no such
// session"} with status 404.
Reply jsonError(int status, std::string const& message)
{
    return Reply::json(status, jsonObject({{"Message", message}}));
}

// Why a PIN exchange's body is refused, or nothing when it is as the service sends it.
std::optional<std::string> initRequestFault(rapidjson::Document const& body)
{
    // Checks run in this order and the first one that fails is reported. Only types are checked,
    // so extra members are accepted and no value is compared here; an empty SupportedFeatures
    // array passes.
    if (!body.IsObject())
        return "the body is not a JSON object";
    auto const code = body.FindMember("PrivateCode");
    if (code == body.MemberEnd() || !code->value.IsString())
        return "\"PrivateCode\" is not a string";
    auto const type = body.FindMember("SessionType");
    if (type == body.MemberEnd() || !type->value.IsString())
        return "\"SessionType\" is not a string";
    auto const features = body.FindMember("SupportedFeatures");
    if (features == body.MemberEnd() || !features->value.IsArray())
        return "\"SupportedFeatures\" is not an array";
    for (auto const& feature : features->value.GetArray()) {
        if (!feature.IsString())
            return "\"SupportedFeatures\" holds something other than text";
    }
    return std::nullopt;
}

// Wall-clock milliseconds since the system clock's epoch, used as the default time of events that
// arrive without one.
std::int64_t nowInMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Held by shared_ptr and captured by every route lambda and by the ticker thread, so it stays
// alive as long as any of them does. Fields from mutex down are guarded by it; options and
// socketPath are const and are read without the lock.
struct SessionBackend::State {
    // socketPath reads this->options because the parameter has been moved from; this works only
    // because options is declared before socketPath, e.g. sessionId "s1" gives
    // "/sessions/s1/socket". join, heartbeats and echoChat start from options and are changed
    // later by the setters, while options itself stays as constructed.
    State(Server& server, Options options)
        : server(server), options(std::move(options)),
          socketPath("/sessions/" + this->options.sessionId + "/socket"), join(this->options.join),
          heartbeats(this->options.heartbeats), echoChat(this->options.echoChat)
    {
    }

    Server& server;
    Options const options;
    std::string const socketPath;

    mutable std::mutex mutex;
    std::condition_variable changed; // the heartbeat policy changed, or the backend retires
    bool retired = false;
    JoinPolicy join;
    HeartbeatPolicy heartbeats;
    bool echoChat = false;
    // Per-endpoint queue of one-shot replies; each request that reaches a failure check pops at
    // most one.
    std::map<Endpoint, std::deque<Reply>> nextFailures;
    std::map<Endpoint, Reply> alwaysFailures;
    // Files the download route serves, keyed by guid; filled by offerFile and by each upload.
    std::map<std::string, OfferedFile> offered;
    struct Installer {
        std::string bytes;
        std::optional<std::string> contentDisposition;
    };
    std::map<std::string, Installer> installers;
    // Keyed by peer address, holding the 1-based number given at open; the entry is erased when
    // that peer closes.
    std::map<WebSocketPeer const*, int> connectionNumbers;
    // The most recently opened peer, used by the ticker and the send helpers; it is reset only
    // when that same peer closes.
    std::shared_ptr<WebSocketPeer> current;
    int connectionCount = 0;
    // Counter behind generated ids "event-1", "event-2", and so on, shared by echoes, missed join
    // events and sendEvent.
    int nextEventNumber = 1;
    // Started by the constructor and joined by the destructor.
    std::thread ticker;

    Recording<UploadedFile> uploads;
    Recording<AppletMessage> messages;
    Recording<int> opened; // the number of each accepted WebSocket

    std::string websiteUrl(bool tls) const { return baseUrl(server, tls, "http", "https"); }
    std::string webSocketUrl(bool tls) const { return baseUrl(server, tls, "ws", "wss") + socketPath; }

    // The failure switched on for the endpoint, if any (a retired backend
    // answers 410 everywhere).
    std::optional<Reply> failure(Endpoint endpoint)
    {
        std::lock_guard lock(mutex);
        if (retired)
            return jsonError(410, "the session backend is gone");
        // A queued failure is served before a standing one, e.g. failNext(503, 2) plus
        // failAlways(500) gives 503, 503, then 500 on every later call.
        if (auto next = nextFailures.find(endpoint); next != nextFailures.end() && !next->second.empty()) {
            Reply reply = std::move(next->second.front());
            next->second.pop_front();
            return reply;
        }
        if (auto always = alwaysFailures.find(endpoint); always != alwaysFailures.end())
            return always->second;
        return std::nullopt;
    }

    // Callers must hold the mutex. Only an empty id or a zero time is filled in, so a test that
    // sets either keeps its own value.
    void numberEvent(SessionEvent& event)
    {
        if (event.id.empty())
            event.id = "event-" + std::to_string(nextEventNumber++);
        if (event.time == 0)
            event.time = nowInMilliseconds();
    }

    Reply initPrivateSession(Request const& request)
    {
        // Injected failures come first, then parse and shape errors as 400, then a PIN mismatch as
        // 404; only a body that passes all of these gets the session.
        if (auto reply = failure(Endpoint::InitPrivateSession))
            return *reply;
        rapidjson::Document body;
        body.Parse(request.body.c_str(), request.body.size());
        if (body.HasParseError())
            return jsonError(400, "the body is not JSON");
        if (auto fault = initRequestFault(body))
            return jsonError(400, *fault);
        // GetString gives a C string, so this compares text content against the configured PIN.
        if (body["PrivateCode"].GetString() != options.pinCode)
            return jsonError(404, "no session waits for this code");
        // A configured webSocketUrl replaces the URL built from the request's transport and this
        // server's port.
        std::string const url = options.webSocketUrl.value_or(webSocketUrl(request.tls));
        return Reply::json(200, jsonObject({{"SessionId", options.sessionId}, {"WebsocketUrl", url}}));
    }

    Reply sessions(Request const& request)
    {
        std::string_view rest = request.path;
        // Only the first matching prefix is stripped; both spellings route here.
        for (std::string_view prefix : kSessionsPrefixes) {
            if (rest.starts_with(prefix)) {
                rest.remove_prefix(prefix.size());
                break;
            }
        }
        // The segment is cut before it is decoded: an encoded "/" stays in the key.
        auto const slash = rest.find('/');
        // E.g. "/api/v1/Sessions/ab%2Fc/host" leaves rest "ab%2Fc/host", the cut falls before
        // "host", the key decodes to "ab/c" and what is "host".
        std::string const key = percentDecoded(rest.substr(0, slash));
        // Without a slash what is empty and the request ends at "no such call"; what keeps
        // everything after the first slash, so "host/x" matches neither call.
        std::string_view const what = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
        if (what == "host") {
            if (auto reply = failure(Endpoint::SessionHost))
                return *reply;
            // The host lookup is keyed by session id, while applet-params below is keyed by PIN.
            if (key != options.sessionId)
                return jsonError(404, "no such session");
            return Reply::json(200, jsonObject({{"host", options.backendHost}}));
        }
        if (what == "applet-params") {
            if (auto reply = failure(Endpoint::AppletParams))
                return *reply;
            if (key != options.pinCode)
                return jsonError(404, "no session waits for this code");
            // A configured appletParams body is sent as it stands instead of the object built
            // here.
            return Reply::json(200, options.appletParams.value_or(jsonObject({
                                        {"SessionId", options.sessionId},
                                        {"WebsocketUrl", webSocketUrl(request.tls)},
                                        {"FileTransferUrl", websiteUrl(request.tls)},
                                    })));
        }
        return jsonError(404, "no such call");
    }

    Reply leaveBehindVersion(Request const& request)
    {
        // The suffix is checked before failure injection, so unrelated paths under the prefix get
        // 404 even when a failure is switched on.
        if (!request.path.ends_with(kLeaveBehindVersionSuffix))
            return jsonError(404, "no such file");
        if (auto reply = failure(Endpoint::LeaveBehindVersion))
            return *reply;
        // Points back at this server in the exact form leaveBehindDownload accepts, e.g. version
        // "2.1" gives "<website>/leavebehind/2.1/download".
        std::string const download =
            websiteUrl(request.tls) + kLeaveBehindDownloadPrefix + options.leaveBehindVersion + "/download";
        return Reply::json(200, jsonObject({{"newVersion", options.leaveBehindVersion}, {"downloadUrl", download}}));
    }

    Reply leaveBehindDownload(Request const& request)
    {
        // Any other version or shape of path gets 404 before failure injection is consulted.
        if (request.path != kLeaveBehindDownloadPrefix + options.leaveBehindVersion + "/download")
            return jsonError(404, "no such version");
        if (auto reply = failure(Endpoint::LeaveBehindDownload))
            return *reply;
        return Reply::text(200, options.leaveBehindPackage, "application/octet-stream");
    }

    Reply appletDownloadParam(Request const& request)
    {
        if (auto reply = failure(Endpoint::AppletDownloadParam))
            return *reply;
        auto const query = parseQuery(request.query);
        // A missing pincode parameter is accepted; only one that is present and different is
        // refused.
        if (auto pin = query.find("pincode"); pin != query.end() && pin->second != options.pinCode)
            return jsonError(404, "no session waits for this code");
        std::string const download = websiteUrl(request.tls) + kInstallersPrefix + options.appletInstaller;
        // The session's parameters for that PIN, as the agent fetches them.
        std::string const params = websiteUrl(request.tls) + kSessionsPrefixes[1] +
                                   common::util::encodeUrl(options.pinCode) + "/applet-params?platform=mac";
        return Reply::json(200, jsonObject({{"Type", "DownloadApplet"},
                                            {"DownloadUrl", download},
                                            {"GetParamsUrl", params},
                                            {"Version", options.appletVersion}}));
    }

    Reply upload(Request const& request)
    {
        if (auto reply = failure(Endpoint::FileUpload))
            return *reply;
        auto const query = parseQuery(request.query);
        auto const guid = query.find("guid");
        // A missing or empty guid is refused before anything is stored or recorded.
        if (guid == query.end() || guid->second.empty())
            return jsonError(400, "no guid");
        UploadedFile file{
            .guid = guid->second,
            .fileName = attachmentFileName(request.headers.value("Content-Disposition")),
            .contentType = request.headers.value("Content-Type"),
            .bytes = request.body,
        };
        {
            // The technician may fetch what the customer sent.
            std::lock_guard lock(mutex);
            // Replaces any earlier offer with this guid, including its piece settings, since the
            // new OfferedFile sets only bytes.
            offered[file.guid] = OfferedFile{.bytes = file.bytes};
        }
        // Recorded after the offer is stored, so a test that waits for the upload can download it
        // straight away.
        uploads.add(std::move(file));
        return Reply{.status = 200};
    }

    Reply download(Request const& request)
    {
        if (auto reply = failure(Endpoint::FileDownload))
            return *reply;
        auto const query = parseQuery(request.query);
        auto const guid = query.find("guid");
        // Unlike upload, an empty guid is not refused here; it is looked up like any other key.
        if (guid == query.end())
            return jsonError(400, "no guid");
        std::lock_guard lock(mutex);
        auto const file = offered.find(guid->second);
        if (file == offered.end())
            return jsonError(404, "no file with this guid");
        // The lock is held while the bytes and the offer's piece settings are copied into the
        // reply.
        Reply reply = Reply::text(200, file->second.bytes, "application/octet-stream");
        reply.pieceSize = file->second.pieceSize;
        reply.pieceDelay = file->second.pieceDelay;
        return reply;
    }

    Reply installer(Request const& request)
    {
        if (auto reply = failure(Endpoint::Installer))
            return *reply;
        std::string const name = request.path.substr(std::string_view(kInstallersPrefix).size());
        std::lock_guard lock(mutex);
        auto const found = installers.find(name);
        if (found == installers.end())
            return jsonError(404, "no such installer");
        Reply reply = Reply::text(200, found->second.bytes, "application/zip");
        // With no disposition given the header defaults to "attachment; filename=<name>", e.g.
        // "attachment; filename=a.zip"; an explicitly empty string sends no header at all.
        std::string const disposition = found->second.contentDisposition.value_or("attachment; filename=" + name);
        if (!disposition.empty())
            reply.headers.set("Content-Disposition", disposition);
        return reply;
    }

    Reply handshake(Request const&)
    {
        if (auto reply = failure(Endpoint::SessionSocket))
            return *reply;
        // Status 101 accepts the upgrade; an injected failure refuses the handshake with that
        // reply instead.
        return Reply{.status = 101};
    }

    void open(WebSocketPeer& peer)
    {
        int number = 0;
        {
            std::lock_guard lock(mutex);
            // Connections are numbered from 1 in the order they open, and current moves to the
            // newest; shared_from_this requires that the peer is owned by a shared_ptr.
            number = ++connectionCount;
            connectionNumbers[&peer] = number;
            current = peer.shared_from_this();
        }
        // Logged and recorded after the lock is released.
        logger().info("session WebSocket {} opened", number);
        opened.add(number);
    }

    void received(WebSocketPeer& peer, std::string const& data, bool text)
    {
        AppletMessage message = readAppletMessage(data);
        message.textFrame = text;
        {
            std::lock_guard lock(mutex);
            // operator[] inserts 0 for a peer that was never opened, so such a message reports
            // connection 0.
            message.connection = connectionNumbers[&peer];
        }
        logger().debug("from the applet: {}", message.summary);
        // The answer is queued before the message is recorded, so whatever a
        // test sends once it has seen the message follows the answer.
        if (message.kind == AppletMessage::Kind::Join) {
            answerJoin(peer, message);
        } else if (message.kind == AppletMessage::Kind::Heartbeat) {
            std::lock_guard lock(mutex);
            if (heartbeats.mode == HeartbeatPolicy::Mode::Answer)
                peer.sendBinary(technician::heartbeat());
        } else if (message.name == "SendChatMessage") {
            echo(peer, message);
        }
        messages.add(message);
        // The callback runs on the thread that delivered the frame, after the message is recorded.
        if (options.onMessage)
            options.onMessage(message);
    }

    // The customer's chat line back to the session, as every participant gets it.
    void echo(WebSocketPeer& peer, AppletMessage const& message)
    {
        auto const* command =
            message.message()->payload_as_KinloProtocol_Session_SessionCommands_SessionCommandPayload();
        // Returns without sending when the message is not a session command or not a
        // SendChatMessage.
        auto const* chat = command != nullptr ? command->command_as_SendChatMessage() : nullptr;
        if (chat == nullptr)
            return;
        // Source 0: the customer's.
        SessionEvent line = technician::chatMessage(std::string(protocol::textOrEmpty(chat->message())), std::nullopt, 0);
        {
            std::lock_guard lock(mutex);
            // The echo switch is read under the same lock that numbers the event, so each echo
            // gets a distinct id.
            if (!echoChat)
                return;
            numberEvent(line);
        }
        // Sent after the lock is released.
        peer.sendBinary(technician::sessionEvent(line));
    }

    void answerJoin(WebSocketPeer& peer, AppletMessage const& message)
    {
        auto const* request = message.message()->payload_as_ConnectToSession();
        std::string_view const joined = request != nullptr ? protocol::textOrEmpty(request->sessionId()) : "";
        // A wrong or missing session id is rejected whatever the join policy says.
        if (joined != options.sessionId) {
            logger().warning("a join for session '{}' is rejected", joined);
            peer.sendBinary(technician::connectToSessionRejected("unknown session"));
            return;
        }
        std::lock_guard lock(mutex);
        switch (join.answer) {
        case JoinAnswer::Accept:
        case JoinAnswer::Pending: {
            if (join.answer == JoinAnswer::Accept) {
                // The policy's events are copied before numbering, so each join gets fresh ids:
                // with two missed events and nothing else numbered, the first join sends event-1
                // and event-2, the next sends event-3 and event-4.
                auto missed = join.missedEvents;
                for (auto& event : missed)
                    numberEvent(event);
                peer.sendBinary(technician::connectToSessionAccepted(join.text, missed, join.features));
            } else {
                peer.sendBinary(technician::connectToSessionPending(join.text));
            }
            // The connection settings follow both an accepted and a pending answer, never a
            // rejection.
            if (join.connectionSettings)
                peer.sendBinary(technician::connectionEstablished(*join.connectionSettings));
            break;
        }
        case JoinAnswer::Reject:
            peer.sendBinary(technician::connectToSessionRejected(join.text));
            break;
        // Ignore sends nothing and leaves the socket open.
        case JoinAnswer::Ignore:
            break;
        case JoinAnswer::Drop:
            peer.drop();
            break;
        }
    }

    void closed(WebSocketPeer& peer, int code)
    {
        int number = 0;
        {
            std::lock_guard lock(mutex);
            // Unknown peers read as 0 through operator[] before the entry is erased.
            number = connectionNumbers[&peer];
            connectionNumbers.erase(&peer);
            // Only the peer being closed clears current, so a newer connection that is still open
            // stays current.
            if (current.get() == &peer)
                current.reset();
        }
        logger().info("session WebSocket {} closed with code {}", number, code);
    }

    // Sends a heartbeat every period while the policy says so.
    void tick()
    {
        std::unique_lock lock(mutex);
        // Wakes for a policy change, for retirement or spuriously. Outside Periodic mode it just
        // waits; in Periodic mode a wake-up before the period ends restarts the wait, so a new
        // period counts from the change. Zero is raised to 1 ms so it cannot spin.
        while (!retired) {
            if (heartbeats.mode != HeartbeatPolicy::Mode::Periodic) {
                changed.wait(lock);
                continue;
            }
            auto const period = std::max(heartbeats.period, std::chrono::milliseconds(1));
            if (changed.wait_for(lock, period) == std::cv_status::no_timeout)
                continue;
            // The mode is checked again after the wait, and nothing is sent when no peer is
            // current.
            if (heartbeats.mode == HeartbeatPolicy::Mode::Periodic && current)
                current->sendBinary(technician::heartbeat());
        }
    }
};

// Delegates with default Options.
SessionBackend::SessionBackend(Server& server) : SessionBackend(server, Options{}) {}

SessionBackend::SessionBackend(Server& server, Options options)
    : state_(std::make_shared<State>(server, std::move(options)))
{
    // Each lambda captures its own copy of the shared State, so the routes keep it alive for as
    // long as the server holds them.
    auto const state = state_;
    server.route("POST", kInitPath, [state](Request const& request) { return state->initPrivateSession(request); });
    for (char const* prefix : kSessionsPrefixes)
        server.routePrefix("GET", prefix, [state](Request const& request) { return state->sessions(request); });
    server.routePrefix("GET", kLeaveBehindVersionPrefix,
                       [state](Request const& request) { return state->leaveBehindVersion(request); });
    server.routePrefix("GET", kLeaveBehindDownloadPrefix,
                       [state](Request const& request) { return state->leaveBehindDownload(request); });
    server.route("GET", kAppletDownloadParamPath,
                 [state](Request const& request) { return state->appletDownloadParam(request); });
    server.route("PUT", kUploadPath, [state](Request const& request) { return state->upload(request); });
    server.route("GET", kDownloadPath, [state](Request const& request) { return state->download(request); });
    server.routePrefix("GET", kInstallersPrefix,
                       [state](Request const& request) { return state->installer(request); });
    server.webSocket(state->socketPath,
                     WebSocketRoute{
                         .handshake = [state](Request const& request) { return state->handshake(request); },
                         .onOpen = [state](WebSocketPeer& peer) { state->open(peer); },
                         .onText = [state](WebSocketPeer& peer,
                                           std::string const& text) { state->received(peer, text, true); },
                         .onBinary = [state](WebSocketPeer& peer,
                                             std::string const& bytes) { state->received(peer, bytes, false); },
                         .onClose = [state](WebSocketPeer& peer, int code,
                                            std::string const&) { state->closed(peer, code); },
                     });
    // The ticker starts only after every route is registered.
    state->ticker = std::thread([state] { state->tick(); });
}

SessionBackend::~SessionBackend()
{
    {
        std::lock_guard lock(state_->mutex);
        // Set under the lock before the notify, so tick either sees it before waiting or is woken
        // by the notify; the routes stay registered and answer 410 through failure().
        state_->retired = true;
    }
    state_->changed.notify_all();
    state_->ticker.join();
}

std::string const& SessionBackend::pinCode() const
{
    return state_->options.pinCode;
}

std::string const& SessionBackend::sessionId() const
{
    return state_->options.sessionId;
}

std::string SessionBackend::websiteUrl(bool tls) const
{
    return state_->websiteUrl(tls);
}

std::string SessionBackend::webSocketUrl(bool tls) const
{
    return state_->webSocketUrl(tls);
}

// File transfers are served from the same origin as the website.
std::string SessionBackend::fileTransferUrl(bool tls) const
{
    return state_->websiteUrl(tls);
}

std::string SessionBackend::installerUrl(std::string const& name, bool tls) const
{
    return state_->websiteUrl(tls) + kInstallersPrefix + name;
}

std::string const& SessionBackend::webSocketPath() const
{
    return state_->socketPath;
}

void SessionBackend::failNext(Endpoint endpoint, Reply reply, int times)
{
    std::lock_guard lock(state_->mutex);
    // Adds that many copies after any replies already queued; times of zero or less adds none.
    for (int i = 0; i < times; ++i)
        state_->nextFailures[endpoint].push_back(reply);
}

void SessionBackend::failAlways(Endpoint endpoint, Reply reply)
{
    std::lock_guard lock(state_->mutex);
    // Replaces any earlier standing failure for the endpoint.
    state_->alwaysFailures[endpoint] = std::move(reply);
}

void SessionBackend::clearFailures(Endpoint endpoint)
{
    std::lock_guard lock(state_->mutex);
    // Both kinds are cleared, so the endpoint answers normally again.
    state_->nextFailures.erase(endpoint);
    state_->alwaysFailures.erase(endpoint);
}

void SessionBackend::clearFailures()
{
    std::lock_guard lock(state_->mutex);
    state_->nextFailures.clear();
    state_->alwaysFailures.clear();
}

void SessionBackend::setJoinPolicy(JoinPolicy policy)
{
    std::lock_guard lock(state_->mutex);
    // Read at each join, so it takes effect from the next join.
    state_->join = std::move(policy);
}

void SessionBackend::setHeartbeats(HeartbeatPolicy policy)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->heartbeats = policy;
    }
    // Notified after the lock is released, so the ticker re-reads the mode and restarts its
    // period.
    state_->changed.notify_all();
}

void SessionBackend::setChatEcho(bool echo)
{
    std::lock_guard lock(state_->mutex);
    state_->echoChat = echo;
}

void SessionBackend::offerFile(std::string guid, OfferedFile file)
{
    std::lock_guard lock(state_->mutex);
    // Replaces any offer with the same guid, including one stored by an upload.
    state_->offered[std::move(guid)] = std::move(file);
}

Recording<UploadedFile>& SessionBackend::uploads()
{
    return state_->uploads;
}

void SessionBackend::addInstaller(std::string name, std::string bytes, std::optional<std::string> contentDisposition)
{
    std::lock_guard lock(state_->mutex);
    // A nullopt disposition gives the default header; an empty string gives no header.
    state_->installers[std::move(name)] = State::Installer{std::move(bytes), std::move(contentDisposition)};
}

Recording<AppletMessage>& SessionBackend::messages()
{
    return state_->messages;
}

int SessionBackend::connections() const
{
    // Counts every accepted WebSocket recorded so far, not only those still open; closed() does
    // not remove from this recording.
    return static_cast<int>(state_->opened.size());
}

bool SessionBackend::waitForConnection(int count, std::chrono::milliseconds timeout) const
{
    return state_->opened.waitForCount(static_cast<std::size_t>(count), timeout);
}

std::shared_ptr<WebSocketPeer> SessionBackend::peer() const
{
    std::lock_guard lock(state_->mutex);
    // The newest connection, which may already be closed; openPeer filters for that.
    return state_->current;
}

namespace {

// The connection open now, or null.
std::shared_ptr<WebSocketPeer> openPeer(SessionBackend const& backend)
{
    auto connection = backend.peer();
    // Null when nothing has opened, when the newest peer has closed, or when it reports it is no
    // longer open.
    return connection && connection->isOpen() ? connection : nullptr;
}

} // namespace

bool SessionBackend::send(Frame frame)
{
    auto const connection = openPeer(*this);
    if (connection)
        connection->sendBinary(std::move(frame));
    // False when there is no open peer, in which case the frame is discarded.
    return connection != nullptr;
}

bool SessionBackend::sendText(std::string text)
{
    auto const connection = openPeer(*this);
    if (connection)
        connection->sendText(std::move(text));
    return connection != nullptr;
}

bool SessionBackend::sendEvent(SessionEvent event)
{
    {
        std::lock_guard lock(state_->mutex);
        // The event is numbered even when no peer is open, so an id is used up either way.
        state_->numberEvent(event);
    }
    return send(technician::sessionEvent(event));
}

bool SessionBackend::close(int code, std::string reason)
{
    auto const connection = openPeer(*this);
    if (connection)
        connection->close(code, std::move(reason));
    return connection != nullptr;
}

bool SessionBackend::drop()
{
    auto const connection = openPeer(*this);
    if (connection)
        connection->drop();
    return connection != nullptr;
}

std::string toString(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::InitPrivateSession:
        return "InitPrivateSession";
    case Endpoint::SessionHost:
        return "SessionHost";
    case Endpoint::AppletParams:
        return "AppletParams";
    case Endpoint::LeaveBehindVersion:
        return "LeaveBehindVersion";
    case Endpoint::LeaveBehindDownload:
        return "LeaveBehindDownload";
    case Endpoint::AppletDownloadParam:
        return "AppletDownloadParam";
    case Endpoint::FileUpload:
        return "FileUpload";
    case Endpoint::FileDownload:
        return "FileDownload";
    case Endpoint::Installer:
        return "Installer";
    case Endpoint::SessionSocket:
        return "SessionSocket";
    }
    // Reached only for values outside the listed enumerators.
    return "Unknown";
}

} // namespace backend
