// The session backend as the service meets it: the PIN exchange, the session
// WebSocket with a hand-made applet (join, connection settings, heartbeats,
// chat, the record of what the applet sent), the join and heartbeat policies,
// the REST calls, file transfer, installers and every failure switch, over
// plain HTTP and TLS.
#include <gtest/gtest.h>

#include "backend-session/session_backend.h"
#include "fixtures/child_process.h"
#include "support/applet_client.h"

namespace {

using namespace test;
using backend::AppletMessage;
using backend::Endpoint;
using backend::JoinAnswer;
using backend::Reply;
namespace technician = backend::technician;

// A server speaking both plain HTTP and TLS with the shared test certificates, and one session
// backend registered on it.
class SessionBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
    }

    client::Response get(std::string const& target, bool tls = false)
    {
        // A plain GET; tls only picks the scheme of the connection.
        return client::fetch(connectionTo(server, tls), {.target = target});
    }

    // A joined applet; the join's answer and settings already read.
    void joinAccepted(AppletClient& applet)
    {
        // Each ASSERT in this helper only leaves the helper, not the calling test.
        ASSERT_TRUE(applet.connect(server, session, false)) << applet.ws.error();
        ASSERT_TRUE(applet.join(session));
        // Relies on the default join policy: accepted, then connection settings. Both frames are
        // read here so the caller's reads see only what follows.
        ASSERT_EQ(applet.readPayload(), BackendToApplet::Payload_ConnectToSessionAccepted);
        ASSERT_EQ(applet.readPayload(), BackendToApplet::Payload_ConnectionEstablished);
    }

    // Initialised before SetUp runs, from the shared certificate set.
    backend::Server server{{.tls = sharedPki()->server}};
    // Declared after server because it registers on it; it is destroyed first.
    backend::SessionBackend session{server};
};

// The bool parameter is the tls flag used for both the PIN exchange and the WebSocket.
class SessionBackendOverTest : public SessionBackendTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionBackendOverTest, AnAppletJoinsGetsTheSettingsKeepsTheHeartbeatAndChats)
{
    bool const tls = GetParam();
    // One missed event and the feature list; both must come back inside the acceptance frame.
    session.setJoinPolicy({.missedEvents = {technician::pickedUp("Ann")}, .features = {0, 9}});

    // The PIN exchange returns the session id and a WebSocket URL whose scheme follows the
    // connection it was asked over.
    auto const init = initPrivateSession(server, tls, session.pinCode());
    ASSERT_EQ(init.status, 200) << init.error << init.body;
    EXPECT_EQ(jsonText(init.body, "SessionId"), session.sessionId());
    std::string const webSocketUrl = jsonText(init.body, "WebsocketUrl");
    EXPECT_EQ(webSocketUrl, session.webSocketUrl(tls));
    EXPECT_TRUE(webSocketUrl.starts_with(tls ? "wss://" : "ws://")) << webSocketUrl;

    AppletClient applet;
    ASSERT_TRUE(applet.connect(server, session, tls)) << applet.ws.error();
    ASSERT_TRUE(applet.join(session));

    auto accepted = applet.read();
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->payload(), BackendToApplet::Payload_ConnectToSessionAccepted);
    auto const* acceptance = accepted->message()->payload_as_ConnectToSessionAccepted();
    ASSERT_NE(acceptance->features(), nullptr);
    EXPECT_EQ(std::vector<std::int16_t>(acceptance->features()->begin(), acceptance->features()->end()),
              (std::vector<std::int16_t>{0, 9}));
    ASSERT_EQ(acceptance->missedEvents()->size(), 1u);
    auto const* missed = acceptance->missedEvents()->Get(0);
    // The missed event takes the first event id; the chat sent later gets "event-2", so ids count
    // every event the session sends.
    EXPECT_EQ(missed->id()->str(), "event-1");
    EXPECT_GT(missed->time(), 0);
    ASSERT_NE(missed->event_as_PickedUp(), nullptr);
    EXPECT_EQ(missed->event_as_PickedUp()->technicianName()->str(), "Ann");

    auto settings = applet.read();
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->payload(), BackendToApplet::Payload_ConnectionEstablished);
    // With no settings in the policy, these four default values are sent.
    EXPECT_EQ(protocol::readConnectionSettings(*settings->message()->payload_as_ConnectionEstablished()),
              (protocol::ConnectionSettings{3000, 20000, 5000, 15000}));

    ASSERT_TRUE(applet.send(composer::ComposeHeartbeat()));
    // By default an applet heartbeat is answered with one.
    EXPECT_EQ(applet.readPayload(), BackendToApplet::Payload_Heartbeat);

    ASSERT_TRUE(session.sendEvent(technician::chatMessage("How can I help?", "Ann")));
    auto chat = applet.read();
    ASSERT_TRUE(chat);
    auto const* event = chat->message()->payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->id()->str(), "event-2");
    ASSERT_NE(event->event_as_ChatMessageReceived(), nullptr);
    EXPECT_EQ(event->event_as_ChatMessageReceived()->message()->str(), "How can I help?");
    EXPECT_EQ(event->event_as_ChatMessageReceived()->sender()->str(), "Ann");

    ASSERT_TRUE(applet.send(composer::ComposeSendChatMessage(session.sessionId(), "My printer is gone")));
    // Three records are expected: the join, the heartbeat and the chat. Only frames the applet
    // sent are recorded, not the backend's replies.
    ASSERT_TRUE(session.messages().waitForCount(3));
    auto const messages = session.messages().all();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].kind, AppletMessage::Kind::Join);
    EXPECT_EQ(messages[0].name, "ConnectToSession");
    auto const* join = messages[0].message()->payload_as_ConnectToSession();
    EXPECT_EQ(join->sessionId()->str(), session.sessionId());
    EXPECT_EQ(join->hostName()->str(), "customer-mac");
    EXPECT_TRUE(join->hasActiveUserSession());
    // The summary is a text rendering of the message's fields, quoted strings included.
    EXPECT_NE(messages[0].summary.find("deviceName=\"Customer's Mac\""), std::string::npos) << messages[0].summary;
    EXPECT_EQ(messages[1].kind, AppletMessage::Kind::Heartbeat);
    EXPECT_EQ(messages[2].kind, AppletMessage::Kind::SessionCommand);
    EXPECT_EQ(messages[2].name, "SendChatMessage");
    EXPECT_EQ(messages[2]
                  .message()
                  ->payload_as_KinloProtocol_Session_SessionCommands_SessionCommandPayload()
                  ->command_as_SendChatMessage()
                  ->message()
                  ->str(),
              "My printer is gone");
    for (auto const& message : messages) {
        // Connections are numbered from 1; every frame here came on the first one, as binary.
        EXPECT_EQ(message.connection, 1);
        EXPECT_FALSE(message.textFrame);
    }
    EXPECT_EQ(session.connections(), 1);
}

// Names the two instances Plain and Tls instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, SessionBackendOverTest, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "Tls" : "Plain"; });

// Accept and Pending are followed by connection settings, Reject stands alone, Ignore sends
// nothing and Drop ends the socket without any binary frame.
TEST_F(SessionBackendTest, TheJoinIsAnsweredByThePolicy)
{
    struct Case {
        JoinAnswer answer;
        std::vector<BackendToApplet::Payload> frames; // what follows the join
        bool dropped;
    };
    Case const cases[] = {
        {JoinAnswer::Accept,
         {BackendToApplet::Payload_ConnectToSessionAccepted, BackendToApplet::Payload_ConnectionEstablished},
         false},
        {JoinAnswer::Pending,
         {BackendToApplet::Payload_ConnectToSessionPending, BackendToApplet::Payload_ConnectionEstablished},
         false},
        {JoinAnswer::Reject, {BackendToApplet::Payload_ConnectToSessionRejected}, false},
        {JoinAnswer::Ignore, {}, false},
        {JoinAnswer::Drop, {}, true},
    };
    for (auto const& c : cases) {
        // JoinAnswer is cast to int so the trace can print it.
        SCOPED_TRACE(static_cast<int>(c.answer));
        // The policy is read when the join arrives, so setting it before each connect is enough.
        session.setJoinPolicy({.answer = c.answer, .text = "the policy's text"});
        AppletClient applet;
        ASSERT_TRUE(applet.connect(server, session, false));
        ASSERT_TRUE(applet.join(session));
        if (c.dropped) {
            // Read straight from the socket: after a drop the next item is a close or an error,
            // never a binary frame.
            auto end = applet.ws.read();
            ASSERT_TRUE(end);
            EXPECT_NE(end->kind, client::WsMessage::Kind::Binary);
            continue;
        }
        for (auto const expected : c.frames) {
            auto frame = applet.read();
            ASSERT_TRUE(frame);
            ASSERT_EQ(frame->payload(), expected);
            // payload_as_ returns null for any other payload type, so each check runs only on its
            // matching frame.
            if (auto const* rejected = frame->message()->payload_as_ConnectToSessionRejected()) {
                EXPECT_EQ(rejected->text()->str(), "the policy's text");
            }
            if (auto const* pending = frame->message()->payload_as_ConnectToSessionPending()) {
                EXPECT_EQ(pending->text()->str(), "the policy's text");
            }
        }
        // Nothing else came: the answer to a heartbeat is next.
        ASSERT_TRUE(applet.send(composer::ComposeHeartbeat()));
        EXPECT_EQ(applet.readPayload(), BackendToApplet::Payload_Heartbeat);
    }
}

TEST_F(SessionBackendTest, AJoinForAnotherSessionIsRejectedAndSettingsCanBeLeftOut)
{
    // Only the settings are changed; the answer stays the default Accept, as the acceptance below
    // shows.
    session.setJoinPolicy({.connectionSettings = std::nullopt});
    AppletClient stranger;
    ASSERT_TRUE(stranger.connect(server, session, false));
    ASSERT_TRUE(stranger.send(joinRequest("another-session")));
    auto rejected = stranger.read();
    ASSERT_TRUE(rejected);
    ASSERT_EQ(rejected->payload(), BackendToApplet::Payload_ConnectToSessionRejected);
    // A join naming a session this backend does not hold is rejected with this text whatever the
    // policy says.
    EXPECT_EQ(rejected->message()->payload_as_ConnectToSessionRejected()->text()->str(), "unknown session");

    AppletClient applet;
    ASSERT_TRUE(applet.connect(server, session, false));
    ASSERT_TRUE(applet.join(session));
    // With settings left out, nothing follows the acceptance; the heartbeat answer comes next.
    EXPECT_EQ(applet.readPayload(), BackendToApplet::Payload_ConnectToSessionAccepted);
    ASSERT_TRUE(applet.send(composer::ComposeHeartbeat()));
    EXPECT_EQ(applet.readPayload(), BackendToApplet::Payload_Heartbeat);
}

TEST_F(SessionBackendTest, HeartbeatsArePeriodicOrSilentOnRequest)
{
    AppletClient applet;
    joinAccepted(applet);

    // Periodic mode sends heartbeats unasked, every period, here 20ms.
    session.setHeartbeats({.mode = backend::HeartbeatPolicy::Mode::Periodic, .period = std::chrono::milliseconds(20)});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(applet.readPayload(), BackendToApplet::Payload_Heartbeat);

    // Silent mode stops the periodic ones and also leaves applet heartbeats unanswered.
    session.setHeartbeats({.mode = backend::HeartbeatPolicy::Mode::Silent});
    // Heartbeats already on their way may still come; after the marker none does.
    ASSERT_TRUE(session.sendEvent(technician::recordingStarted()));
    // Skips heartbeats already in flight until the marker event arrives.
    while (true) {
        auto const payload = applet.readPayload();
        // Payload_NONE means the read failed, which keeps the loop from spinning forever.
        ASSERT_NE(payload, BackendToApplet::Payload_NONE);
        if (payload != BackendToApplet::Payload_Heartbeat)
            break;
    }
    // The next frame after this heartbeat is the second event, showing the heartbeat got no
    // answer.
    ASSERT_TRUE(applet.send(composer::ComposeHeartbeat()));
    ASSERT_TRUE(session.sendEvent(technician::recordingStopped()));
    EXPECT_EQ(applet.readPayload(), BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload);
}

TEST_F(SessionBackendTest, TheCustomersChatLinesComeBackOnlyWhenEchoIsOn)
{
    namespace SessionEvents = KinloProtocol::Session::SessionEvents;
    AppletClient applet;
    joinAccepted(applet);

    // Off by default: a line is recorded, nothing comes back (the marker is next).
    ASSERT_TRUE(applet.send(composer::ComposeSendChatMessage(session.sessionId(), "first")));
    // Waiting until the chat is recorded makes the marker follow it, so the marker being the next
    // frame shows no echo was sent.
    ASSERT_TRUE(session.messages().waitFor(backend::named("SendChatMessage")));
    ASSERT_TRUE(session.sendEvent(technician::recordingStarted()));
    auto marker = applet.read();
    ASSERT_TRUE(marker);
    ASSERT_EQ(marker->payload(), BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload);
    EXPECT_EQ(marker->message()->payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload()->event_type(),
              SessionEvents::SessionEvent_RecordingStarted);

    // On: the line comes back as the customer's chat event.
    session.setChatEcho(true);
    ASSERT_TRUE(applet.send(composer::ComposeSendChatMessage(session.sessionId(), "my printer is offline")));
    auto echoed = applet.read();
    ASSERT_TRUE(echoed);
    ASSERT_EQ(echoed->payload(), BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload);
    auto const* event = echoed->message()->payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload();
    auto const* chat = event->event_as_ChatMessageReceived();
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->message()->str(), "my printer is offline");
    // The echoed event carries source 0.
    EXPECT_EQ(static_cast<int>(chat->source()), 0);
    EXPECT_FALSE(event->id()->str().empty());
}

TEST_F(SessionBackendTest, FramesThatDoNotVerifyAreRecordedAsInvalid)
{
    AppletClient applet;
    joinAccepted(applet);
    // A text frame must be UTF-8: a heartbeat's bytes are.
    std::string const heartbeatBytes = bytesOf(composer::ComposeHeartbeat());
    // An ill-formed frame is recorded as Invalid, with no message and a summary giving its size.
    ASSERT_TRUE(applet.ws.sendBinary(std::string("\x04\0\0", 3)));
    // A backend-to-applet message: its payload type 11 is no applet payload.
    ASSERT_TRUE(applet.ws.sendBinary(technician::connectionEstablished({})));
    ASSERT_TRUE(applet.ws.sendText(heartbeatBytes));
    // The join plus the three frames sent here.
    ASSERT_TRUE(session.messages().waitForCount(4));
    auto const messages = session.messages().all();
    EXPECT_EQ(messages[1].kind, AppletMessage::Kind::Invalid);
    EXPECT_EQ(messages[1].name, "invalid");
    EXPECT_EQ(messages[1].summary, "invalid frame of 3 bytes");
    EXPECT_EQ(messages[1].message(), nullptr);
    EXPECT_EQ(messages[2].kind, AppletMessage::Kind::Invalid);
    // A text frame is read like a binary one, and marked.
    EXPECT_EQ(messages[3].name, "Heartbeat");
    EXPECT_TRUE(messages[3].textFrame);
}

TEST_F(SessionBackendTest, TheTestSendsAnythingAndEndsTheConnectionItsWay)
{
    // Sending fails while no applet is connected.
    EXPECT_FALSE(session.send(technician::heartbeat())); // nobody connected
    {
        AppletClient applet;
        joinAccepted(applet);
        // Raw bytes and text go out unchanged and in order; neither is wrapped or recorded.
        ASSERT_TRUE(session.send("raw bytes"));
        ASSERT_TRUE(session.sendText("some text"));
        auto raw = applet.ws.read();
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->kind, client::WsMessage::Kind::Binary);
        EXPECT_EQ(raw->data, "raw bytes");
        auto text = applet.ws.read();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->kind, client::WsMessage::Kind::Text);
        EXPECT_EQ(text->data, "some text");

        // The applet sees the close frame with the given code.
        ASSERT_TRUE(session.close(4001, "bye"));
        auto closed = applet.ws.read();
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->kind, client::WsMessage::Kind::Closed);
        EXPECT_EQ(closed->closeCode, 4001);
    }
    // Waits until the backend has seen the close, so the next applet is counted as a new, second
    // connection.
    ASSERT_TRUE(fixtures::eventually([&] { return session.peer() == nullptr; }));
    {
        AppletClient applet;
        joinAccepted(applet);
        // A drop ends the socket without a close frame.
        ASSERT_TRUE(session.drop());
        auto dropped = applet.ws.read();
        ASSERT_TRUE(dropped);
        EXPECT_NE(dropped->kind, client::WsMessage::Kind::Closed);
        EXPECT_NE(dropped->kind, client::WsMessage::Kind::Binary);
    }
    // Only the two joins were recorded, one per connection, numbered 1 and 2.
    EXPECT_EQ(session.connections(), 2);
    auto const messages = session.messages().all();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].connection, 1);
    EXPECT_EQ(messages[1].connection, 2);
}

// ---- REST, files and installers ----

TEST_F(SessionBackendTest, ThePinExchangeChecksTheRequest)
{
    // A PIN no session holds gets 404.
    EXPECT_EQ(initPrivateSession(server, false, "999999").status, 404);
    struct Case {
        std::string body;
        int status;
    };
    // The body must be a JSON object whose PrivateCode and SessionType are strings and whose
    // SupportedFeatures is an array of strings; an empty array is enough. Any other shape gets
    // 400, and the last case shows "123456" reaches a session here.
    Case const cases[] = {
        {"not json", 400},
        {R"(["PrivateCode"])", 400},
        {R"({"PrivateCode":123456,"SessionType":"9","SupportedFeatures":[]})", 400},
        {R"({"PrivateCode":"123456","SessionType":9,"SupportedFeatures":[]})", 400},
        {R"({"PrivateCode":"123456","SessionType":"9"})", 400},
        {R"({"PrivateCode":"123456","SessionType":"9","SupportedFeatures":[1]})", 400},
        {R"({"PrivateCode":"123456","SessionType":"9","SupportedFeatures":[]})", 200},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        auto const reply = client::fetch(connectionTo(server, false),
                                         {.method = "POST",
                                          .target = "/Applet/api/Sessions/v1/InitPrivateSession",
                                          .body = c.body});
        EXPECT_EQ(reply.status, c.status) << reply.body;
    }
}

TEST_F(SessionBackendTest, ThePinExchangeCanNameAnotherWebSocket)
{
    backend::SessionBackend::Options options;
    options.pinCode = "424242";
    options.sessionId = "other";
    options.webSocketUrl = "wss://forbidden.invalid/socket";
    // A second backend on the same server, found by its own PIN.
    backend::SessionBackend other(server, options);
    auto const reply = initPrivateSession(server, true, "424242");
    ASSERT_EQ(reply.status, 200);
    // The exchange hands back the configured WebSocket URL as given, even one the server does not
    // serve.
    EXPECT_EQ(jsonText(reply.body, "WebsocketUrl"), "wss://forbidden.invalid/socket");
    EXPECT_EQ(jsonText(reply.body, "SessionId"), "other");
}

TEST_F(SessionBackendTest, TheSessionCallsAnswerForTheirSessionAndPin)
{
    std::string const id = session.sessionId();
    std::string const pin = session.pinCode();
    auto host = get("/api/v1/sessions/" + id + "/host");
    EXPECT_EQ(host.status, 200);
    EXPECT_EQ(host.body, R"({"host":"127.0.0.1"})");
    // The path's "sessions" segment is matched with either capital.
    EXPECT_EQ(get("/api/v1/Sessions/" + id + "/host").status, 200);
    EXPECT_EQ(get("/api/v1/sessions/nobody/host").status, 404);

    // applet-params is keyed by the PIN, not the session id, and its URLs follow the scheme the
    // request came over.
    auto params = get("/api/v1/sessions/" + pin + "/applet-params?platform=mac", true);
    EXPECT_EQ(params.status, 200);
    EXPECT_EQ(jsonText(params.body, "SessionId"), id);
    EXPECT_EQ(jsonText(params.body, "WebsocketUrl"), session.webSocketUrl(true));
    EXPECT_EQ(jsonText(params.body, "FileTransferUrl"), session.fileTransferUrl(true));
    EXPECT_EQ(get("/api/v1/sessions/000000/applet-params?platform=mac").status, 404);
    EXPECT_EQ(get("/api/v1/sessions/" + id + "/other").status, 404);

    auto version = get("/leavebehind-mac-latest.json");
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(jsonText(version.body, "newVersion"), "5.14.0.1361");
    std::string const download = jsonText(version.body, "downloadUrl");
    // The download URL lies under the plain-HTTP website URL, so cutting that prefix leaves the
    // path to fetch.
    ASSERT_TRUE(download.starts_with(session.websiteUrl(false))) << download;
    auto package = get(download.substr(session.websiteUrl(false).size()));
    EXPECT_EQ(package.status, 200);
    EXPECT_EQ(package.body, "leave-behind package");
    // Only the advertised version's package is served.
    EXPECT_EQ(get("/leavebehind/1.0/download").status, 404);

    session.addInstaller("applet.zip", "PK applet");
    // GetAppletDownloadParam answers with or without a pincode, but a pincode no session holds
    // gets 404.
    for (std::string const& query : {"?pincode=" + pin + "&platform=mac", std::string("?platform=mac")}) {
        auto applet = get("/Unattended/api/v1/GetAppletDownloadParam" + query);
        EXPECT_EQ(applet.status, 200);
        EXPECT_EQ(jsonText(applet.body, "Type"), "DownloadApplet");
        EXPECT_EQ(jsonText(applet.body, "Version"), "5.14.0.1361");
        EXPECT_EQ(jsonText(applet.body, "DownloadUrl"), session.installerUrl("applet.zip", false));
    }
    EXPECT_EQ(get("/Unattended/api/v1/GetAppletDownloadParam?pincode=000000&platform=mac").status, 404);
}

TEST_F(SessionBackendTest, FilesGoUpAndComeDownByGuid)
{
    // The file name comes from the quoted Content-Disposition filename; the body is built with an
    // explicit length so its NUL byte is kept.
    auto const uploaded = client::fetch(
        connectionTo(server, true),
        {.method = "PUT",
         .target = "/Transfer/Upload?guid=g-1",
         .headers = {{"Content-Disposition", R"(attachment; filename="notes 1.txt")"},
                     {"Content-Type", "application/octet-stream"}},
         .body = std::string("line\0two", 8)});
    EXPECT_EQ(uploaded.status, 200);
    // Waits until an upload matching the predicate is recorded.
    auto const file = session.uploads().waitFor([](auto const& upload) { return upload.guid == "g-1"; });
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileName, "notes 1.txt");
    EXPECT_EQ(file->contentType, "application/octet-stream");
    EXPECT_EQ(file->bytes, std::string("line\0two", 8));
    // What the customer uploaded the technician can fetch.
    EXPECT_EQ(get("/Transfer/Download?guid=g-1", true).body, std::string("line\0two", 8));

    // 10000 bytes in 4096-byte pieces go out as 4096, 4096 and 1808, with 5ms between pieces; the
    // client must still get the whole body.
    session.offerFile("g-2", {.bytes = std::string(10000, 'x'), .pieceSize = 4096,
                              .pieceDelay = std::chrono::milliseconds(5)});
    auto const offered = get("/Transfer/Download?guid=g-2");
    EXPECT_EQ(offered.status, 200);
    EXPECT_EQ(offered.body, std::string(10000, 'x'));

    EXPECT_EQ(get("/Transfer/Download?guid=unknown").status, 404);
    // A request without guid is malformed (400), while an unknown guid is 404.
    EXPECT_EQ(get("/Transfer/Download").status, 400);
    EXPECT_EQ(client::fetch(connectionTo(server, false), {.method = "PUT", .target = "/Transfer/Upload"}).status,
              400);
}

TEST_F(SessionBackendTest, InstallersAreNamedByContentDisposition)
{
    // With no third argument the header defaults to "attachment; filename=" plus the name.
    session.addInstaller("agent.zip", "PK agent");
    // A given Content-Disposition is sent verbatim.
    session.addInstaller("quoted.zip", "PK quoted", R"(attachment; FileName="Setup.zip")");
    // An empty one leaves the header out.
    session.addInstaller("nameless.zip", "PK nameless", "");

    auto agent = get("/installers/agent.zip", true);
    EXPECT_EQ(agent.status, 200);
    EXPECT_EQ(agent.body, "PK agent");
    EXPECT_EQ(agent.headers.value("Content-Disposition"), "attachment; filename=agent.zip");
    EXPECT_EQ(get("/installers/quoted.zip").headers.value("Content-Disposition"),
              R"(attachment; FileName="Setup.zip")");
    auto nameless = get("/installers/nameless.zip");
    EXPECT_EQ(nameless.status, 200);
    EXPECT_FALSE(nameless.headers.contains("Content-Disposition"));
    EXPECT_EQ(get("/installers/none.zip").status, 404);
}

TEST_F(SessionBackendTest, EveryFailureSwitchReplacesItsAnswerUntilUsedUpOrCleared)
{
    session.addInstaller("applet.zip", "PK");
    session.offerFile("g", {.bytes = "file"});
    std::string const id = session.sessionId();
    std::string const pin = session.pinCode();
    std::string const init =
        R"({"PrivateCode":")" + pin + R"(","SessionType":"9","SupportedFeatures":["video","websocketcommunication"]})";
    struct Case {
        Endpoint endpoint;
        // The installer and offered file added above make every request here succeed when no
        // failure is on.
        client::RequestSpec request; // answered 200 when no failure is on
    };
    Case const cases[] = {
        {Endpoint::InitPrivateSession,
         {.method = "POST", .target = "/Applet/api/Sessions/v1/InitPrivateSession", .body = init}},
        {Endpoint::SessionHost, {.target = "/api/v1/sessions/" + id + "/host"}},
        {Endpoint::AppletParams, {.target = "/api/v1/sessions/" + pin + "/applet-params?platform=mac"}},
        {Endpoint::LeaveBehindVersion, {.target = "/leavebehind-mac-latest.json"}},
        {Endpoint::LeaveBehindDownload, {.target = "/leavebehind/5.14.0.1361/download"}},
        {Endpoint::AppletDownloadParam, {.target = "/Unattended/api/v1/GetAppletDownloadParam?platform=mac"}},
        {Endpoint::FileUpload, {.method = "PUT", .target = "/Transfer/Upload?guid=up", .body = "x"}},
        {Endpoint::FileDownload, {.target = "/Transfer/Download?guid=g"}},
        {Endpoint::Installer, {.target = "/installers/applet.zip"}},
    };
    auto status = [&](client::RequestSpec const& request) {
        return client::fetch(connectionTo(server, false), request).status;
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(backend::toString(c.endpoint));
        // Only the next two requests get the 503; the third is answered normally.
        session.failNext(c.endpoint, Reply::text(503, "down"), 2);
        EXPECT_EQ(status(c.request), 503);
        EXPECT_EQ(status(c.request), 503);
        EXPECT_EQ(status(c.request), 200);

        // failAlways keeps answering until cleared, with its body sent as given.
        session.failAlways(c.endpoint, Reply::json(200, "not json"));
        auto const bad = client::fetch(connectionTo(server, false), c.request);
        EXPECT_EQ(bad.status, 200);
        EXPECT_EQ(bad.body, "not json");
        // Only the status is checked, which is 200 either way.
        EXPECT_EQ(status(c.request), 200);
        session.clearFailures(c.endpoint);
        // Clearing this endpoint brings back the real answer.
        EXPECT_NE(client::fetch(connectionTo(server, false), c.request).body, "not json");
    }

    // A failure may also cut a download short or never answer.
    session.failNext(Endpoint::Installer, Reply{.body = "PK whole", .closeAfterBodyBytes = 2});
    auto const cut = client::fetch(connectionTo(server, false), {.target = "/installers/applet.zip"});
    EXPECT_FALSE(cut.error.empty());
    // The reply never comes; the client's 200ms timeout ends the request.
    session.failNext(Endpoint::SessionHost, Reply::hangForever());
    auto connection = connectionTo(server, false);
    connection.timeout = std::chrono::milliseconds(200);
    EXPECT_TRUE(client::fetch(connection, {.target = "/api/v1/sessions/" + id + "/host"}).timedOut);

    // The session WebSocket's upgrade, and clearing every switch at once.
    session.failNext(Endpoint::SessionSocket, Reply::text(401, "who are you"));
    session.failAlways(Endpoint::SessionHost, Reply::text(500, "broken"));
    AppletClient refused;
    EXPECT_FALSE(refused.connect(server, session, false));
    EXPECT_EQ(refused.ws.refusedStatus(), 401);
    session.failAlways(Endpoint::SessionSocket, Reply::text(503, "later"));
    // Without an endpoint every switch is cleared, failAlways ones included.
    session.clearFailures();
    AppletClient applet;
    EXPECT_TRUE(applet.connect(server, session, false)) << applet.ws.error();
    EXPECT_EQ(status({.target = "/api/v1/sessions/" + id + "/host"}), 200);
}

TEST_F(SessionBackendTest, EndpointsOfABackendThatIsGoneAnswer410)
{
    std::string host;
    {
        backend::SessionBackend::Options options;
        options.sessionId = "short-lived";
        options.pinCode = "111111";
        // Registers on the shared server and leaves it when the scope ends.
        backend::SessionBackend shortLived(server, options);
        host = "/api/v1/sessions/short-lived/host";
        EXPECT_EQ(get(host).status, 200);
    }
    // After the backend is gone its paths answer 410, not 404.
    EXPECT_EQ(get(host).status, 410);
}

} // namespace
