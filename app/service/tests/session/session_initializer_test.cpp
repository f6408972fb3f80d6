// Joining by PIN against the local backend: the exchange's request as the
// website sees it, the replies that start a session and those that cannot,
// the requests refused before sending, destruction in flight, and proxy
// credentials asked of the session window under the tag "sessionInit" and
// handed to the platform's proxy authenticator.
#include "service/session/session_initializer.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/proxy.h"
#include "common/logging/ilogger.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "map_layer.h"
#include "network_client_test.h"
#include "osapi/proxy_settings.h"
#include "qtplatform/iproxy_authenticator.h"
#include "service-runtime/params/params.h"
#include "service/session/session_params.h"

namespace corvale::service {
namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;

constexpr char kPath[] = "/Applet/api/Sessions/v1/InitPrivateSession";
constexpr char kPin[] = "012345";

// Every interprocess notification, as "listening", "connected <peer>" or the
// message's JSON text.
class IpcRecorder final : public interprocess::IIpcControllerClient {
public:
    // The server's own listening notice; SetUp waits for this text before the window tries to
    // connect.
    void onIpcServerListening(std::string const&) override { events.push_back("listening"); }
    // The peer is named by the name its controller was created with, so SetUp waits for "connected
    // AttendedUi", the window's name.
    void onIpcClientConnected(std::string const& peer) override { events.push_back("connected " + peer); }
    // The raw JSON is kept, so has() can match whole messages and prompts() can parse them later.
    void onIpcClientMessageReceived(common::ApplicationType const&, std::string const& json) override
    {
        events.push_back(json);
    }

    // Matches whole strings only, so "connected AttendedUi" is not satisfied by a peer with a
    // longer name.
    bool has(std::string const& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    // The proxy-credentials prompts received, in order.
    std::vector<ipc::ProxyPasswordRequest> prompts() const
    {
        // Every recorded event is parsed; only envelopes that hold a ProxyPasswordRequest pass the
        // check below, so the "listening" and "connected" entries add nothing.
        std::vector<ipc::ProxyPasswordRequest> found;
        for (auto const& event : events) {
            auto const envelope = ipc::IpcMessage::FromString(event);
            if (auto const* prompt = envelope.get<ipc::ProxyPasswordRequest>())
                found.push_back(*prompt);
        }
        return found;
    }

    // Kept in arrival order, which makes prompts().front() the first prompt sent.
    std::vector<std::string> events;
};

// The "unset" defaults let failure cases prove that the callback overwrote both strings with empty
// ones. Counting calls lets a test catch a second answer to the same request.
struct Answer {
    int calls = 0;
    bool success = false;
    std::string websocketUrl = "unset";
    std::string sessionId = "unset";
};

// The initialiser is built on the fixture's platform and reports through its own interprocess
// controller, named "Attended".
class SessionInitializerTest : public NetworkClientTest {
protected:
    // The initialiser was created with a reference to *server_ipc, so it is destroyed before that
    // controller.
    ~SessionInitializerTest() override
    {
        initializer.reset();
        server_ipc.reset();
    }

    // The website without a trailing slash.
    std::string website() const { return "https://127.0.0.1:" + std::to_string(server.tlsPort()); }

    // Each request gets a fresh callback writing into `answer`; it increments `calls` on every
    // invocation, so tests can check it ran exactly once.
    ISessionInitializer::Callback record()
    {
        return [this](bool success, std::string websocketUrl, std::string sessionId) {
            ++answer.calls;
            answer.success = success;
            answer.websocketUrl = std::move(websocketUrl);
            answer.sessionId = std::move(sessionId);
        };
    }

    // Runs the loop until the first answer, with runUntil's default limit; false if none came.
    bool answered() { return runUntil([&] { return answer.calls > 0; }); }

    // The service side of the interprocess link; the proxy fixture's window connects to "Attended"
    // and sends its answers there.
    std::unique_ptr<interprocess::IIpcController> server_ipc =
        interprocess::createIpcController(*platform, "Attended", "inst-1", scheduler->getTaskQueue("IpcController"));
    // Bound to server_ipc; the proxy tests show that credential answers sent to the service over
    // this controller reach the initialiser.
    std::unique_ptr<ISessionInitializer> initializer =
        ISessionInitializer::create(*platform, *server_ipc, common::ILogger::create("SessionInitializer"));
    Answer answer;
};

TEST_F(SessionInitializerTest, PostsThePinAsCompactJsonAndAnswersWithTheSessionsAddressAndId)
{
    server.route(
        "POST", kPath,
        backend::Reply::json(200, R"({"SessionId":"s-1","WebsocketUrl":"wss://127.0.0.1:9/socket","Extra":1})"));

    ASSERT_TRUE(initializer->requestSessionInit(website(), kPin, record()));
    EXPECT_TRUE(initializer->hasPendingRequest());
    // The tag is "sessionInit" only while a request is pending; once answered, and for a null
    // initialiser, it falls back to "sessionConnect".
    EXPECT_STREQ(proxyPromptTag(initializer.get()), "sessionInit");
    ASSERT_TRUE(answered());
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.websocketUrl, "wss://127.0.0.1:9/socket");
    EXPECT_EQ(answer.sessionId, "s-1");
    EXPECT_FALSE(initializer->hasPendingRequest());
    EXPECT_STREQ(proxyPromptTag(initializer.get()), "sessionConnect");
    EXPECT_STREQ(proxyPromptTag(nullptr), "sessionConnect");

    // Exactly one request: a 200 with a usable body is never asked for again.
    auto const seen = server.requests().all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, kPath);
    EXPECT_EQ(seen[0].headers.value("Content-Type"), "application/json");
    // The reply's unknown "Extra" field did not stop success. The body is compact, with no spaces,
    // and the PIN stays a quoted string, leading zero included.
    EXPECT_EQ(seen[0].body,
              R"({"PrivateCode":"012345","SessionType":"9","SupportedFeatures":["video","websocketcommunication"]})");
    EXPECT_TRUE(log.has("SessionInitializer", "info", "Requesting session initialization parameters"));
    EXPECT_EQ(fixtures::loggedText(log).find(kPin), std::string::npos) << "the PIN is never logged";

    // A website given with a trailing slash reaches the exchange all the same
    // (the network platform makes the double slash one).
    server.requests().clear();
    // Cleared so the trailing-slash round is judged on its own.
    answer = {};
    ASSERT_TRUE(initializer->requestSessionInit(website() + "/", kPin, record()));
    ASSERT_TRUE(answered());
    EXPECT_TRUE(answer.success);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().all()[0].target, kPath);
    // The extra loop time shows the callback fires once per request, not again later.
    runFor(100ms);
    EXPECT_EQ(answer.calls, 1);
}

TEST_F(SessionInitializerTest, AReplyThatCannotStartASessionIsAFailure)
{
    // The cases show success needs SessionId as a string and WebsocketUrl as a non-empty string.
    // Any 200 body that fails this is logged as a bad response that quotes the body. Any non-200
    // status gets only the general message, even when its body is usable.
    struct Case {
        backend::Reply reply;
        bool success;
        std::string logged;
    };
    const std::string badResponse = "session request failed with bad response: '";
    const std::vector<Case> cases = {
        {backend::Reply::json(200, R"({"SessionId":"s","WebsocketUrl":"wss://127.0.0.1/x"})"), true, ""},
        {backend::Reply::json(200, R"({"SessionId":5,"WebsocketUrl":"wss://127.0.0.1/x"})"), false, badResponse},
        {backend::Reply::json(200, R"({"WebsocketUrl":"wss://127.0.0.1/x"})"), false, badResponse},
        {backend::Reply::json(200, R"({"SessionId":"s","WebsocketUrl":""})"), false, badResponse},
        {backend::Reply::json(200, R"({"SessionId":"s"})"), false, badResponse},
        {backend::Reply::json(200, R"({"SessionId":"s","WebsocketUrl":null})"), false, badResponse},
        {backend::Reply::json(200, "{}"), false, badResponse},
        {backend::Reply::json(200, R"(["s","wss://127.0.0.1/x"])"), false, badResponse},
        {backend::Reply::json(200, ""), false, badResponse},
        {backend::Reply::text(200, "<html>maintenance</html>"), false, badResponse},
        {backend::Reply::json(500, R"({"SessionId":"s","WebsocketUrl":"wss://127.0.0.1/x"})"), false,
         "session request failed"},
        {backend::Reply::text(404, "no such PIN"), false, "session request failed"},
    };
    for (auto const& c : cases) {
        // Failures are labelled with the case's body and status.
        SCOPED_TRACE(c.reply.body + " " + std::to_string(c.reply.status));
        // The same initialiser serves every case, so this also shows that a finished request
        // leaves it ready for the next one.
        log.clear();
        answer = {};
        server.route("POST", kPath, c.reply);
        ASSERT_TRUE(initializer->requestSessionInit(website(), kPin, record()));
        ASSERT_TRUE(answered());
        EXPECT_EQ(answer.success, c.success);
        if (c.success) {
            EXPECT_EQ(answer.sessionId, "s");
            continue;
        }
        // On failure both strings come back empty, replacing "unset".
        EXPECT_EQ(answer.websocketUrl, "");
        EXPECT_EQ(answer.sessionId, "");
        // log.has matches part of a line here, and the bad-response text begins with this one. A
        // count of one therefore means each failure logs a single error line, not a general one
        // plus a detailed one.
        EXPECT_EQ(log.count("SessionInitializer", "error", "session request failed"), 1u);
        EXPECT_TRUE(log.has("SessionInitializer", "error", c.logged));
        if (c.logged == badResponse) {
            EXPECT_TRUE(log.has("SessionInitializer", "error", badResponse + c.reply.body + "'"));
        }
        // An HTML body also makes the JSON reader log its own error under "json_deserialize".
        if (c.reply.body.starts_with("<html>")) {
            EXPECT_TRUE(log.has("json_deserialize", "error", "Unable to convert json: <html>maintenance</html>"));
        }
    }
}

TEST_F(SessionInitializerTest, AReplyLargerThanTheLimitFailsAtOnce)
{
    // The padding alone is kDefaultResponseLimit characters, so with the rest of the JSON the body
    // exceeds the limit.
    server.route("POST", kPath,
                 backend::Reply::json(200, R"({"SessionId":"s","WebsocketUrl":"wss://127.0.0.1/x","Pad":")"
                                               + std::string(IHttpQuery::kDefaultResponseLimit, 'x') + "\"}"));
    ASSERT_TRUE(initializer->requestSessionInit(website(), kPin, record()));
    ASSERT_TRUE(runUntil([&] { return answer.calls > 0; }, 60s));
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(log.count("SessionInitializer", "error", "session request failed"), 1u);
    // An oversized reply still counts as an answer: it fails without another try.
    EXPECT_FALSE(log.has("SessionInitializer", "warning", "trying again")) << "a reply came: it is not asked for again";
}

TEST_F(SessionInitializerTest, AWebsiteThatNeverAnswersFailsOnceTheTriesRunOut)
{
    // Each try gets 300ms, and two tries in all. hangForever never replies, so both tries time
    // out.
    initializer = ISessionInitializer::create(*platform, *server_ipc, common::ILogger::create("SessionInitializer"),
                                              {.transferTimeout = 300ms, .tries = 2});
    server.route("POST", kPath, backend::Reply::hangForever());
    ASSERT_TRUE(initializer->requestSessionInit(website(), kPin, record()));
    ASSERT_TRUE(runUntil([&] { return answer.calls > 0; }, 60s));
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.sessionId, "");
    std::size_t asked = 0;
    for (auto const& request : server.requests().all())
        asked += request.path == kPath ? 1 : 0;
    EXPECT_EQ(asked, 2u);
    // The warning comes once, after the first timeout; the second timeout ends the request with
    // the error instead.
    EXPECT_EQ(log.count("SessionInitializer", "warning", "session request got no answer, trying again (1 of 2 tries left)"),
              1u);
    EXPECT_EQ(log.count("SessionInitializer", "error", "session request failed"), 1u);
    EXPECT_FALSE(initializer->hasPendingRequest());
    // Waiting longer than a try's timeout shows no further try or answer follows the failure.
    runFor(500ms);
    EXPECT_EQ(answer.calls, 1);
}

TEST_F(SessionInitializerTest, RequestsRefusedBeforeSendingNeverAnswer)
{
    AllowedHosts allowed({"127.0.0.1"});
    struct Case {
        std::string url;
        std::string pin;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"", "", "session request url is empty"},
        {"", kPin, "session request url is empty"},
        {website(), "", "pin code is empty"},
        {"https://evil.example", kPin, "session request url is forbidden: 'https://evil.example'"},
        {"evil.example/join", kPin, "session request url is forbidden: 'http://evil.example/join'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url + " / " + c.pin);
        log.clear();
        EXPECT_FALSE(initializer->requestSessionInit(c.url, c.pin, record()));
        EXPECT_FALSE(initializer->hasPendingRequest());
        // Each refusal logs exactly one error and nothing else.
        EXPECT_EQ(errorsLogged(), std::vector<std::string>{c.logged});
    }
    runFor(200ms);
    EXPECT_EQ(answer.calls, 0);
    // Refused requests never reach the network.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(SessionInitializerTest, AWebSocketAddressOffTheAllowListIsAFailure)
{
    // The allow list covers the reply's websocket address too, not just the website.
    AllowedHosts allowed({"127.0.0.1"});
    server.route("POST", kPath,
                 backend::Reply::json(200, R"({"SessionId":"s","WebsocketUrl":"wss://evil.example/socket"})"));
    ASSERT_TRUE(initializer->requestSessionInit(website(), kPin, record()));
    ASSERT_TRUE(answered());
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.websocketUrl, "");
    EXPECT_TRUE(log.has("SessionInitializer", "error",
                        "session request failed with forbidden websocket url: 'wss://evil.example/socket'"));
}

TEST_F(SessionInitializerTest, DestroyingItInFlightNeverAnswersAndStopHappensOnce)
{
    server.route("POST", kPath, backend::Reply::hangForever());
    ASSERT_TRUE(initializer->requestSessionInit(website(), kPin, record()));
    // Waiting until the server holds the request makes sure the stop happens in flight, not before
    // sending.
    ASSERT_TRUE(server.requests().waitFor(backend::pathIs(kPath), 10s).has_value());
    EXPECT_TRUE(initializer->stop());
    EXPECT_TRUE(initializer->isStopped());
    // A second stop reports false: stopping happens once.
    EXPECT_FALSE(initializer->stop());
    initializer.reset();
    // Nothing answers after destruction, even with the loop kept running.
    runFor(300ms);
    EXPECT_EQ(answer.calls, 0);
}

// The service and its session window around the initialiser: the service's
// interprocess server, the window as its client, and the platform's prompt
// for proxy credentials sent to the window as the service sends it.
class SessionInitializerProxyTest : public SessionInitializerTest {
protected:
    void SetUp() override
    {
        SessionInitializerTest::SetUp();
        ASSERT_TRUE(proxy.start());
        // The proxy demands basic credentials, so the first request through it is refused and the
        // platform asks for credentials.
        proxy.requireBasic("agent", "s3cret");
        // A system proxy settings file pointing HTTP at the test proxy's port, from which the
        // platform takes its proxy.
        fs::create_directories(osapi::systemProxySettingsPath().parent_path());
        fixtures::writeFile(osapi::systemProxySettingsPath(),
                            R"({"HTTPEnable": 1, "HTTPProxy": "127.0.0.1", "HTTPPort": )" +
                                std::to_string(proxy.port()) + "}");
        server.route("POST", kPath,
                     backend::Reply::json(200, R"({"SessionId":"s-9","WebsocketUrl":"wss://127.0.0.1/s-9"})"));

        fs::create_directories(root.path() / "var/tmp");
        server_ipc->addObserver(&service);
        // The server must be listening before the window connects; each step is awaited in turn.
        server_ipc->startServer();
        ASSERT_TRUE(runUntil([&] { return service.has("listening"); }));
        window_ipc->addObserver(&window);
        window_ipc->connectToService("Attended");
        ASSERT_TRUE(runUntil([&] { return service.has("connected AttendedUi"); }));

        // Stands in for the service: each credentials request from the platform becomes a prompt
        // to the window. The prompt is tagged with whatever proxyPromptTag reports for the
        // initialiser at that moment.
        platform->setProxyCredentialsRequestedHandler([this](std::string const& hostAndPort) {
            ipc::ProxyPasswordRequest prompt;
            prompt.description = hostAndPort;
            prompt.from = proxyPromptTag(initializer.get());
            server_ipc->send(common::ApplicationType::AttendedUi, ipc::IpcMessage(prompt).ToString());
        });
    }

    ~SessionInitializerProxyTest() override
    {
        // Cleared first, because the handler captures `this` and the platform outlives this
        // fixture.
        platform->setProxyCredentialsRequestedHandler(nullptr);
        server_ipc->removeObserver(&service);
        // The window goes before the base destructor resets the initialiser and the service's
        // controller.
        window_ipc.reset();
    }

    // The website, reached only through the proxy.
    std::string website() const { return "http://backend.test:" + std::to_string(server.port()); }

    // Sends to the service what the window would send after its dialog. `from` is the tag of the
    // prompt being answered.
    void windowAnswers(std::string const& from, std::wstring const& user, std::wstring const& password,
                       bool cancelled = false)
    {
        ipc::ProxyPasswordResponse response;
        response.from = from;
        response.username = user;
        response.password = password;
        response.cancelled = cancelled;
        window_ipc->send(common::ApplicationType::Attended, ipc::IpcMessage(response).ToString());
    }

    // backend.test is mapped to loopback only by this proxy, so website() can only be reached
    // through it.
    backend::Proxy proxy{{.loopbackAliases = {"backend.test"}}};
    std::unique_ptr<interprocess::IIpcController> window_ipc =
        interprocess::createIpcController(*platform, "AttendedUi", "inst-1", scheduler->getTaskQueue("IpcController"));
    IpcRecorder service;
    IpcRecorder window;
};

TEST_F(SessionInitializerProxyTest, TheWindowsAnswerTaggedSessionInitSendsTheRequestAgainWithTheCredentials)
{
    ASSERT_TRUE(initializer->requestSessionInit(website(), kPin, record()));
    ASSERT_TRUE(runUntil([&] { return !window.prompts().empty(); }));
    auto const prompt = window.prompts().front();
    EXPECT_EQ(prompt.from, "sessionInit");
    // The description is the proxy's host and port, not the website's.
    EXPECT_EQ(prompt.description, "127.0.0.1:" + std::to_string(proxy.port()));
    runFor(300ms);
    EXPECT_EQ(answer.calls, 0) << "the request waits for the credentials";
    EXPECT_TRUE(initializer->hasPendingRequest());
    // Exchanges so far, including the refused one; answers meant for other prompts must add none.
    auto const refused = proxy.exchanges().size();

    // Answers to other prompts are not the initialiser's.
    windowAnswers("sessionConnect", L"other", L"secret");
    // "sessionInitX" and "session" show the tag must match exactly, not by prefix.
    windowAnswers("sessionInitX", L"other", L"secret");
    windowAnswers("session", L"other", L"secret");
    runFor(300ms);
    EXPECT_EQ(proxy.exchanges().size(), refused);
    EXPECT_EQ(answer.calls, 0);

    windowAnswers("sessionInit", L"agent", L"s3cret");
    ASSERT_TRUE(answered());
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.sessionId, "s-9");
    EXPECT_EQ(answer.websocketUrl, "wss://127.0.0.1/s-9");
    // The accepted credentials are stored in the platform's proxy authenticator, where later
    // traffic can use them.
    EXPECT_EQ(platform->getProxyAuthenticator()->username(), L"agent");
    EXPECT_EQ(platform->getProxyAuthenticator()->password(), L"s3cret");
    auto const last = proxy.exchanges().all().back();
    EXPECT_EQ(last.status, 200);
    // The retried request carried the credentials and passed the proxy.
    EXPECT_EQ(last.request.headers.value("Proxy-Authorization"), backend::basicAuthorization("agent", "s3cret"));
    // The credentials worked the first time, so the window was never asked again.
    EXPECT_EQ(window.prompts().size(), 1u);
    EXPECT_FALSE(initializer->hasPendingRequest());
    runFor(200ms);
    EXPECT_EQ(answer.calls, 1);
    // The proxy password never reaches the log.
    EXPECT_EQ(fixtures::loggedText(log).find("s3cret"), std::string::npos);
}

TEST_F(SessionInitializerProxyTest, ACancelledPromptFailsTheRequestInsteadOfPromptingAgain)
{
    ASSERT_TRUE(initializer->requestSessionInit(website(), kPin, record()));
    ASSERT_TRUE(runUntil([&] { return !window.prompts().empty(); }));
    auto const refused = proxy.exchanges().size();

    // Cancelling ends the request as a failure: nothing is resent and no second prompt follows.
    windowAnswers("sessionInit", L"", L"", true);
    ASSERT_TRUE(answered());
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.sessionId, "");
    runFor(300ms);
    EXPECT_EQ(proxy.exchanges().size(), refused) << "nothing sent again";
    EXPECT_EQ(window.prompts().size(), 1u);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(initializer->hasPendingRequest());
}

TEST(SessionInitialization, AServiceWithAPinButNoSessionTakesThePinRoad)
{
    struct Case {
        std::map<std::string, std::string> values;
        bool expected;
    };
    // The cases show the rule: a full session (an id and a websocket address) never needs
    // initialisation, even with a PIN. A PIN, or a session id alone, needs it. An empty store does
    // not.
    const std::vector<Case> cases = {
        {{{"PinCode", "123"}}, true},
        {{{"PinCode", "123"}, {"WebsocketUrl", "wss://x"}}, true},
        {{{"SessionId", "s"}, {"WebsocketUrl", "wss://x"}}, false},
        {{{"PinCode", "123"}, {"SessionId", "s"}, {"WebsocketUrl", "wss://x"}}, false},
        {{{"PinCode", "123"}, {"SessionId", "s"}}, true},
        {{{"SessionId", "s"}}, true},
        {{}, false},
    };
    for (auto const& c : cases) {
        common::Params params;
        // Each case gets its own store, as a priority-2 read-write layer like the controller
        // fixture's.
        params.addLayer(MapLayer::make(common::IParams::AccessLevel::ReadWrite, c.values), 2, false);
        EXPECT_EQ(needsSessionInitialization(SessionParams(params)), c.expected) << ::testing::PrintToString(c.values);
    }
}

} // namespace
} // namespace corvale::service
