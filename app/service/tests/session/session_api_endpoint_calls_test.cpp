// The session REST calls against the local backend: the exact addresses, the
// replies read into their records (good, bad, empty), failures answered once
// with an empty result, arguments refused before sending, the PIN kept out of
// the log, and destruction in flight.
#include "service/session/session_api_endpoint_calls.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/ilog_manager.h"
#include "common/logging/ilogger.h"
#include "network_client_test.h"

namespace corvale::service {
namespace {

using namespace std::chrono_literals;
using common::legacycommands::DownloadApplet;
using common::quenlocommands::NewVersion;
using common::quenlocommands::SessionBackendHostAddress;

// The PIN used across these tests; several checks search the whole log for this exact text to show
// the PIN never reached it.
constexpr char kPin[] = "482913";

// What one call answered, as text.
struct Answer {
    // Counts how many times the callback ran. Tests expect 1 to show an answer arrived exactly
    // once, and 0 to show none arrived at all.
    int calls = 0;
    bool success = false;
    // Starts as "unset" so that a case that never got an answer cannot pass by matching an
    // expected empty result.
    std::string result = "unset";
};

// Turns a record into one line of text, so a case can compare the whole record with a single
// expected string.
std::string describe(SessionBackendHostAddress const& address)
{
    return "host=" + address.host;
}

std::string describe(NewVersion const& version)
{
    return "newVersion=" + version.newVersion + " downloadUrl=" + version.downloadUrl;
}

std::string describe(DownloadApplet const& applet)
{
    // An absent optional prints as "<absent>" and a present empty value prints as nothing, so the
    // two cases compare differently.
    auto optional = [](boost::optional<std::string> const& value) { return value ? *value : "<absent>"; };
    return "Type=" + applet.Type + " DownloadUrl=" + applet.DownloadUrl + " GetBinariesUrl=" +
           optional(applet.GetBinariesUrl) + " GetParamsUrl=" + optional(applet.GetParamsUrl) +
           " Version=" + optional(applet.Version) + " Forced=" + optional(applet.Forced);
}

// Runs each call against the fixture's local TLS `server`, turns the event loop with
// `runUntil`/`runFor`, and reads the captured `log`.
class SessionApiEndpointCallsTest : public NetworkClientTest {
protected:
    // Releases the calls object explicitly before the base fixture is torn down.
    ~SessionApiEndpointCallsTest() override { calls.reset(); }

    // The backend's base address, without a trailing slash.
    std::string base() const { return "https://127.0.0.1:" + std::to_string(server.tlsPort()); }

    // One operation of the interface with its arguments, recording into `answer`.
    using Call = std::function<bool(ISessionApiEndpointCalls&, Answer&)>;

    // Each factory captures its arguments by value, so a Call can outlive the strings it was built
    // from. The callback writes through a reference to the Answer given at call time, so that
    // Answer must outlive any request still pending.
    static Call host(std::string baseUrl, std::string sessionId)
    {
        return [=](ISessionApiEndpointCalls& api, Answer& answer) {
            return api.requestSessionBackendHostAddress(baseUrl, sessionId,
                                                        [&answer](bool ok, SessionBackendHostAddress address) {
                                                            // The whole record is assigned at once: the count
                                                            // goes up by one and success and result are both
                                                            // overwritten. A second callback would show as calls
                                                            // == 2.
                                                            answer = {answer.calls + 1, ok, describe(address)};
                                                        });
        };
    }
    static Call appletParams(std::string baseUrl, std::string pin)
    {
        return [=](ISessionApiEndpointCalls& api, Answer& answer) {
            return api.requestSessionParameters(baseUrl, pin, [&answer](bool ok, std::string const& text) {
                answer = {answer.calls + 1, ok, text};
            });
        };
    }
    static Call newVersion(std::string url)
    {
        return [=](ISessionApiEndpointCalls& api, Answer& answer) {
            return api.checkForNewVersion(url, [&answer](bool ok, NewVersion const& version) {
                answer = {answer.calls + 1, ok, describe(version)};
            });
        };
    }
    static Call download(std::string url)
    {
        return [=](ISessionApiEndpointCalls& api, Answer& answer) {
            // The bytes are copied with an explicit range, so a binary body with NUL bytes, such
            // as the download case's four-byte "PK\0\1", survives whole.
            return api.downloadNewVersion(url, [&answer](bool ok, std::vector<unsigned char>& bytes) {
                answer = {answer.calls + 1, ok, std::string(bytes.begin(), bytes.end())};
            });
        };
    }
    static Call appletDownload(std::string baseUrl, std::string pin)
    {
        return [=](ISessionApiEndpointCalls& api, Answer& answer) {
            return api.requestAppletDownloadParam(baseUrl, pin, [&answer](bool ok, DownloadApplet const& applet) {
                answer = {answer.calls + 1, ok, describe(applet)};
            });
        };
    }
    static Call legacy(std::string url)
    {
        return [=](ISessionApiEndpointCalls& api, Answer& answer) {
            return api.requestLegacySessionParameters(url, [&answer](bool ok, std::string const& text) {
                answer = {answer.calls + 1, ok, text};
            });
        };
    }

    // Makes the call and waits for its one answer.
    Answer callAndWait(Call const& call)
    {
        // The call must return true (accepted), and the callback must run before `runUntil` gives
        // up. The answer is returned even if either check fails, so the case's later expectations
        // still report.
        Answer answer;
        EXPECT_TRUE(call(*calls, answer));
        EXPECT_TRUE(runUntil([&] { return answer.calls > 0; }));
        return answer;
    }

    // Held through the interface, so the tests use only what ISessionApiEndpointCalls exposes. It
    // is a unique_ptr so the in-flight test can destroy it early.
    std::unique_ptr<ISessionApiEndpointCalls> calls = std::make_unique<SessionApiEndpointCalls>(
        *platform, common::ILogger::create("SessionApiEndpointCalls"));
};

// Each case pairs a call with the exact target the backend must receive, the reply it serves, and
// the text the decoded record must give back.
TEST_F(SessionApiEndpointCallsTest, EachCallGetsItsAddressAndReadsItsReply)
{
    struct Case {
        std::string name;
        Call call;
        std::string target; // as the backend receives it
        backend::Reply reply;
        std::string result;
    };
    const std::string b = base();
    // The PIN goes into the path of the applet-parameters call but into a `pincode` query
    // parameter for the applet download. With an empty PIN that parameter is left out entirely. In
    // the case without a PIN, a reply with no "Type" and "Forced":null still reads as
    // Type=DownloadApplet with Forced absent.
    const std::vector<Case> cases = {
        {"host", host(b, "sess-1"), "/api/v1/sessions/sess-1/host",
         backend::Reply::json(200, R"({"host":"h.example"})"), "host=h.example"},
        {"applet parameters", appletParams(b, kPin), "/api/v1/sessions/482913/applet-params?platform=mac",
         backend::Reply::json(200, R"({"SessionId":"s"})"), R"({"SessionId":"s"})"},
        {"new version", newVersion(b), "/leavebehind-mac-latest.json",
         backend::Reply::json(200, R"({"newVersion":"5.15","downloadUrl":"https://d/x.zip"})"),
         "newVersion=5.15 downloadUrl=https://d/x.zip"},
        {"download", download(b + "/packages/5.15?sig=1"), "/packages/5.15?sig=1",
         backend::Reply{.body = std::string("PK\0\1", 4)}, std::string("PK\0\1", 4)},
        {"applet download with a PIN", appletDownload(b, kPin),
         "/Unattended/api/v1/GetAppletDownloadParam?pincode=482913&platform=mac",
         backend::Reply::json(200, R"({"Type":"DownloadApplet","DownloadUrl":"https://d/a.zip","Version":"5.14"})"),
         "Type=DownloadApplet DownloadUrl=https://d/a.zip GetBinariesUrl=<absent> GetParamsUrl=<absent> "
         "Version=5.14 Forced=<absent>"},
        {"applet download without a PIN", appletDownload(b, ""),
         "/Unattended/api/v1/GetAppletDownloadParam?platform=mac",
         backend::Reply::json(200, R"({"DownloadUrl":"u","Forced":null,"GetParamsUrl":"p"})"),
         "Type=DownloadApplet DownloadUrl=u GetBinariesUrl=<absent> GetParamsUrl=p Version=<absent> Forced=<absent>"},
        {"legacy parameters", legacy(b + "/legacy/params?id=7"), "/legacy/params?id=7",
         backend::Reply::text(200, "a=b"), "a=b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorded requests so each case inspects only its own traffic.
        server.requests().clear();
        // Routes by path only, cut at the first '?'. For example, "/packages/5.15?sig=1" routes
        // "/packages/5.15", while the full target with its query is compared against each request
        // below.
        server.route("GET", c.target.substr(0, c.target.find('?')), c.reply);
        auto const answer = callAndWait(c.call);
        EXPECT_TRUE(answer.success);
        EXPECT_EQ(answer.result, c.result);
        // (The network library may send a GET again on a fresh connection.)
        auto const seen = server.requests().all();
        // Every request seen must match, including any repeat on a new connection: a GET with the
        // exact target, no body and no Content-Type header.
        ASSERT_FALSE(seen.empty());
        for (auto const& request : seen) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.target, c.target);
            EXPECT_TRUE(request.body.empty());
            EXPECT_FALSE(request.headers.contains("Content-Type"));
        }
    }
    // Lets late failures reach the log before it is checked.
    runFor(100ms);
    // The empty text puts no limit on the message, so no error line at all from this logger may
    // appear.
    EXPECT_FALSE(log.has("SessionApiEndpointCalls", "error", ""));
}

TEST_F(SessionApiEndpointCallsTest, ARecordThatDoesNotReadIsAFailureFilledAsFarAsItWasRead)
{
    struct Case {
        std::string name;
        Call call;
        std::string path;
        std::string body;
        bool success;
        std::string result;
        // Left empty for cases whose reply reads without fault.
        std::string logged; // the start of the bad-response line; none when empty
    };
    const std::string b = base();
    // A missing member is not a failure: for "{}" the host stays empty but success is true. A
    // wrong type fails while the other members are still filled; for example, "Forced":true leaves
    // Forced absent but DownloadUrl is "u". "Forced" as the text "true" is accepted.
    const std::vector<Case> cases = {
        {"host of the wrong type", host(b, "s"), "/api/v1/sessions/s/host", R"({"host":5})", false, "host=",
         "requestSessionBackendHostAddress failed with bad response: '{\"host\":5}'"},
        {"no host", host(b, "s"), "/api/v1/sessions/s/host", "{}", true, "host=", ""},
        {"host not JSON", host(b, "s"), "/api/v1/sessions/s/host", "h.example", false, "host=",
         "requestSessionBackendHostAddress failed with bad response: 'h.example'"},
        {"version a number", newVersion(b), "/leavebehind-mac-latest.json", R"({"newVersion":3,"downloadUrl":"x"})",
         false, "newVersion= downloadUrl=x", "checkForNewVersion failed with bad response: '"},
        {"version an array", newVersion(b), "/leavebehind-mac-latest.json", R"(["5.15"])", false,
         "newVersion= downloadUrl=", "checkForNewVersion failed with bad response: '"},
        {"forced a boolean", appletDownload(b, ""), "/Unattended/api/v1/GetAppletDownloadParam",
         R"({"DownloadUrl":"u","Forced":true})", false,
         "Type=DownloadApplet DownloadUrl=u GetBinariesUrl=<absent> GetParamsUrl=<absent> Version=<absent> "
         "Forced=<absent>",
         "RequestAppletDownloadParam failed with bad response: '"},
        {"forced a text", appletDownload(b, ""), "/Unattended/api/v1/GetAppletDownloadParam",
         R"({"Type":"Other","Forced":"true"})", true,
         "Type=Other DownloadUrl= GetBinariesUrl=<absent> GetParamsUrl=<absent> Version=<absent> Forced=true", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log per case so the error expectation covers only this reply.
        log.clear();
        server.route("GET", c.path, backend::Reply::json(200, c.body));
        auto const answer = callAndWait(c.call);
        EXPECT_EQ(answer.success, c.success);
        EXPECT_EQ(answer.result, c.result);
        // A case with no expected line must log no error at all; otherwise the bad-response line
        // must start with the given text.
        if (c.logged.empty()) {
            EXPECT_FALSE(log.has("SessionApiEndpointCalls", "error", ""));
        } else {
            EXPECT_TRUE(log.has("SessionApiEndpointCalls", "error", c.logged));
        }
    }
}

TEST_F(SessionApiEndpointCallsTest, AFailedRequestAnswersOnceWithAnEmptyResultAndKeepsThePinOutOfTheLog)
{
    AllowedHosts allowed({"127.0.0.1"});
    struct Case {
        std::string name;
        Call call;
        std::string result;
        std::string logged;
    };
    const std::string b = base();
    // Nothing is routed, so every request gets a 404 and ContentNotFoundError. Each record comes
    // back in its default state, for example "host=" or Type=DownloadApplet with every other
    // member empty or absent. The logged URL shows "$$$" wherever the PIN stood, both in the path
    // and in the pincode parameter.
    const std::vector<Case> cases = {
        {"host", host(b, "s"), "host=", "Request failed with url " + b + "/api/v1/sessions/s/host. error: "
                                        "ContentNotFoundError:"},
        {"applet parameters", appletParams(b, kPin), "",
         "Request failed with url " + b +
             "/api/v1/sessions/$$$/applet-params?platform=mac. error: ContentNotFoundError:"},
        {"new version", newVersion(b), "newVersion= downloadUrl=", "error: ContentNotFoundError:"},
        {"download", download(b + "/gone"), "", "error: ContentNotFoundError:"},
        {"applet download", appletDownload(b, kPin),
         "Type=DownloadApplet DownloadUrl= GetBinariesUrl=<absent> GetParamsUrl=<absent> Version=<absent> "
         "Forced=<absent>",
         "Request failed with url " + b + "/Unattended/api/v1/GetAppletDownloadParam?pincode=$$$&platform=mac. error: "
                                          "ContentNotFoundError:"},
        {"legacy", legacy(b + "/legacy"), "", "error: ContentNotFoundError:"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto const answer = callAndWait(c.call); // nothing is routed: every path is 404
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(answer.result, c.result);
        // Exactly one failure line per request; a second line would mean the failure was reported
        // twice.
        EXPECT_EQ(log.count("SessionApiEndpointCalls", "error", "Request failed with url "), 1u);
        EXPECT_TRUE(log.has("SessionApiEndpointCalls", "error", c.logged));
        // Waits again and checks the count once more, so an answer that arrives late a second time
        // would also be caught.
        runFor(50ms);
        EXPECT_EQ(answer.calls, 1);
    }
    // Checked across every case's log text together: the PIN appears nowhere.
    EXPECT_EQ(fixtures::loggedText(log).find(kPin), std::string::npos);

    // An address the allow-list refuses is answered inside the call.
    Answer answer;
    // The refused host is answered before the call returns, without turning the loop: the count is
    // already 1 here, yet the call itself still returns true.
    EXPECT_TRUE(host("https://evil.example", "s")(*calls, answer));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.success);
    EXPECT_TRUE(log.has("SessionApiEndpointCalls", "error",
                        "Request failed with url https://evil.example/api/v1/sessions/s/host. error: "
                        "HostNotAllowedError:"));
}

TEST_F(SessionApiEndpointCallsTest, OutsideValuesNeverAddAParameterOrMoveThePath)
{
    // Raises the JSON sink to trace so the request's own trace lines are logged too, which makes
    // the PIN check further down cover them.
    common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    // Answers every GET path with "{}", so each call succeeds wherever its request lands.
    server.routePrefix("GET", "/", backend::Reply::json(200, "{}"));
    // The value sent in the path segment between `prefix` and `suffix` of the one request seen.
    auto segment = [this](std::string const& prefix, std::string const& suffix) -> std::string {
        auto const seen = server.requests().all();
        if (seen.empty())
            return "<no request>";
        std::string_view path = seen[0].path;
        if (!path.starts_with(prefix) || !path.ends_with(suffix) || seen[0].query.find('&') != std::string::npos)
            return "<moved: " + seen[0].target + ">";
        path.remove_prefix(prefix.size());
        path.remove_suffix(suffix.size());
        if (path.find('/') != std::string_view::npos)
            return "<moved: " + seen[0].target + ">";
        // Decoding and comparing with the original proves the exact value arrived. "%41" must be
        // sent as "%2541" to decode to "%41" rather than "A".
        return backend::percentDecoded(path);
    };
    std::vector<std::string> const values = {"482913", "12&x=1", "1#2", "/../x", "1 2", "7?platform=win", "%41"};
    for (auto const& pin : values) {
        SCOPED_TRACE(pin);
        server.requests().clear();
        EXPECT_TRUE(callAndWait(appletParams(base(), pin)).success);
        EXPECT_EQ(segment("/api/v1/sessions/", "/applet-params"), pin);
        // The query must stay exactly "platform=mac"; for example, "7?platform=win" must not add
        // or replace a parameter.
        EXPECT_EQ(server.requests().all().at(0).query, "platform=mac");

        server.requests().clear();
        EXPECT_TRUE(callAndWait(appletDownload(base(), pin)).success);
        auto const seen = server.requests().all();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].path, "/Unattended/api/v1/GetAppletDownloadParam");
        // The first '&' must be the one before platform, so the PIN's own '&' has to be encoded.
        // Sent raw, "12&x=1" would leave "&x=1&platform=mac" after it.
        auto const amp = seen[0].query.find('&');
        ASSERT_NE(amp, std::string::npos);
        EXPECT_EQ(seen[0].query.substr(amp), "&platform=mac");
        EXPECT_EQ(backend::percentDecoded(seen[0].query.substr(0, amp)), "pincode=" + pin);
    }
    // Not even the query's own trace lines show a PIN.
    std::string const logged = fixtures::loggedText(log);
    // Every test value, including the first one, which equals kPin, must be missing from the log.
    for (auto const& pin : values)
        EXPECT_EQ(logged.find(pin), std::string::npos) << pin;
    // Session IDs go through the same path-segment check in the host call; the log is not searched
    // for them.
    for (auto const& sessionId : values) {
        SCOPED_TRACE(sessionId);
        server.requests().clear();
        EXPECT_TRUE(callAndWait(host(base(), sessionId)).success);
        EXPECT_EQ(segment("/api/v1/sessions/", "/host"), sessionId);
    }
}

TEST_F(SessionApiEndpointCallsTest, RefusedArgumentsSendNothingAndNeverAnswer)
{
    struct Case {
        Call call;
        std::string logged;
    };
    // An empty PIN is refused for the applet parameters but not for the applet download, which
    // sent a request without pincode in the first test.
    const std::vector<Case> cases = {
        {host("", ""), "Request url is empty, can not request session backend host address"},
        {host(base(), ""), "Session ID is empty, can not request session backend host address"},
        {appletParams("", kPin), "Backend url is empty, can not request remote control session parameters."},
        {appletParams(base(), ""), "Pin code is empty, can not request remote control session parameters."},
        {newVersion(""), "Applet generator url is empty, can not check for new version."},
        {download(""), "request url is empty"},
        {appletDownload("", kPin), "request url is empty"},
        {legacy(""), "Backend url is empty, can not request remote control session parameters."},
    };
    // One Answer is shared by every case, since no callback may ever touch it.
    Answer answer;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.logged);
        log.clear();
        // A refused call returns false and logs exactly one error line, the case's own.
        EXPECT_FALSE(c.call(*calls, answer));
        EXPECT_EQ(errorsLogged(), std::vector<std::string>{c.logged});
    }
    // Gives any deferred answer or request time to appear before asserting there were none.
    runFor(200ms);
    EXPECT_EQ(answer.calls, 0);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(SessionApiEndpointCallsTest, DestroyingItInFlightDropsEveryAnswer)
{
    // Every request hangs, so both calls stay in flight.
    server.routePrefix("GET", "/", backend::Reply::hangForever());
    Answer first;
    Answer second;
    ASSERT_TRUE(host(base(), "s")(*calls, first));
    ASSERT_TRUE(appletParams(base(), kPin)(*calls, second));
    // Waits until both requests have reached the server, so destruction happens while both are
    // truly pending.
    ASSERT_TRUE(server.requests().waitForCount(2, 10s));
    // After destruction, neither callback may run. `first` and `second` are still alive here, so a
    // stray callback would show up in their counts.
    calls.reset();
    runFor(300ms);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 0);
}

} // namespace
} // namespace corvale::service
