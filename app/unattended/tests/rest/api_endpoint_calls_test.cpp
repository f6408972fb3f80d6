// The agent's REST client against the local backend over TLS: every
// operation's exact request, its replies (good, bad, empty, HTTP errors),
// outside values that cannot change a request, refused inputs, a refused
// host answered inside the call, and queries that go with the client.
#include "api_endpoint_calls_test_support.h"

#include <chrono>

namespace corvale::unattended::testing {
namespace {

using namespace std::chrono_literals;
using backend::AgentEndpoint;

TEST_F(ApiEndpointCallsTest, EachOperationSendsItsExactRequest)
{
    struct Case {
        std::string name;
        Call call;
        std::string method;
        std::string target; // as the backend receives it
        std::vector<backend::Headers::Field> headers;
        std::string result;
    };
    // Expected results embed the local backend's base address, since it appears inside the
    // returned URLs.
    std::string const b = base();
    std::string const h7mDefaults = R"("GetBinariesUrl":null,)";
    // Only the applet download replies carry GetBinariesUrl, and both expect it as null.
    std::vector<Case> const cases = {
        {"applet download with a PIN", appletDownload(b, kPin), "GET",
         "/Unattended/api/v1/GetAppletDownloadParam?pincode=918273&platform=mac", {},
         R"({"Type":"DownloadApplet","DownloadUrl":")" + b + R"(/installers/applet.zip",)" + h7mDefaults +
             R"("GetParamsUrl":")" + b + "/api/v1/Sessions/" + common::util::encodeUrl(kPin) +
             R"(/applet-params?platform=mac","Version":"5.14.0.1361","Forced":null})"},
        {"applet download without a PIN", appletDownload(b, ""), "GET",
         "/Unattended/api/v1/GetAppletDownloadParam?platform=mac", {},
         R"({"Type":"DownloadApplet","DownloadUrl":")" + b + R"(/installers/applet.zip",)" + h7mDefaults +
             R"("GetParamsUrl":")" + b + "/api/v1/Sessions/" + common::util::encodeUrl(kPin) +
             R"(/applet-params?platform=mac","Version":"5.14.0.1361","Forced":null})"},
        {"agent update", updateParams(b), "GET",
         "/Unattended/api/v1/GetUnattendedUpdateParam?version=" + version() + "&platform=mac", {},
         R"({"Type":"UpdateYourself","DownloadUrl":"","NewVersion":"","forced":false,"UseLegacyWinUpdate":false})"},
        {"remote execution, base with a slash", remoteExecution(agent.moduleBaseUrl(true)), "GET",
         "/modules/mac-x64/latest.json", {}, R"({"version":"1.0.0","url":")" + b + R"(/archives/module.zip"})"},
        {"remote execution, base without a slash", remoteExecution(agent.moduleBaseUrl(false)), "GET",
         "/modulesmac-x64/latest.json", {}, R"({"version":"1.0.0","url":")" + b + R"(/archives/module.zip"})"},
        {"external module", externalModule(agent.moduleBaseUrl(true)), "GET", "/modules/mac-x64/latest.json", {},
         R"({"version":"1.0.0","url":")" + b + R"(/archives/module.zip"})"},
        {"region probe", regionHealth(agent.healthUrl()), "GET", "/health",
         {{"User-Agent", "thing-7 / " + version()}}, "regions={} overrides={}"},
        {"session parameters", sessionParameters(b, kPin), "GET",
         "/api/v1/Sessions/918273/applet-params?platform=mac", {},
         R"({"SessionId":")" + session.sessionId() + R"(","WebsocketUrl":")" + session.webSocketUrl() +
             R"(","FileTransferUrl":")" + b + R"("})"},
        {"attended application update, Mac in full", attendedUpdate(b), "GET", "/applet/version?platform=Mac", {},
         R"({"type":"UpdateYourself","downloadUrl":")" + b +
             R"(/archives/attended.zip","newVersion":"5.14.0.1361","useLegacyWinUpdate":false})"},
        {"device-touch token", touchToken(b), "POST", "/api/v1/deviceTouchToken",
         {{"Authorization", std::string("Bearer ") + kDeviceToken}}, kTouchToken},
    };
    // Each case clears the recorded requests first, so it judges only the requests its own call
    // produced.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server.requests().clear();
        auto const answer = callAndWait(c.call);
        EXPECT_TRUE(answer.success);
        EXPECT_EQ(answer.result, c.result);
        // (The network library may send a GET again on a fresh connection.)
        auto const seen = server.requests().all();
        ASSERT_FALSE(seen.empty());
        for (auto const& request : seen) {
            EXPECT_EQ(request.method, c.method);
            EXPECT_EQ(request.target, c.target);
            // No request carries a body or a Content-Type, the POST for the touch token included.
            EXPECT_TRUE(request.body.empty());
            EXPECT_FALSE(request.headers.contains("Content-Type"));
            for (auto const& [name, value] : c.headers)
                EXPECT_EQ(request.headers.value(name), value) << name;
            // Only the touch token POST authenticates; a GET that sent an Authorization header
            // would fail here.
            if (c.method == "GET") {
                EXPECT_FALSE(request.headers.contains("Authorization"));
            }
        }
    }
    // Logged by the agent update case, whose reply has an empty NewVersion.
    EXPECT_TRUE(log.has("ApiEndpointCalls", "info", "Shell version is up to date."));
    // The table holds one touch token case, so a second log line would mean the request went out
    // twice.
    EXPECT_EQ(log.count("ApiEndpointCalls", "info", "Requesting device touch token"), 1u);
    // Lets any late completion run, so an error it logs after its answer is still caught.
    runFor(100ms);
    EXPECT_TRUE(errorsLogged().empty()) << ::testing::PrintToString(errorsLogged());
}

// The vault path depends on environment and region: prd with "eu" uses eu-production, prd with any
// other region, "EU" included, uses production, so the region is compared case by case; dev and
// poc use development and stg uses stage.
TEST_F(ApiEndpointCallsTest, TheVaultIsChosenByEnvironmentAndRegion)
{
    struct Case {
        std::string environment;
        std::string region;
        std::string target;
    };
    std::vector<Case> const cases = {
        {"prd", "eu", "/vault/eu-production/entries"}, {"prd", "us-east-1", "/vault/production/entries"},
        {"prd", "EU", "/vault/production/entries"},    {"dev", "eu", "/vault/development/entries"},
        {"poc", "", "/vault/development/entries"},     {"stg", "eu", "/vault/stage/entries"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.environment + "/" + c.region);
        agent.requests(AgentEndpoint::VaultEntries).clear();
        auto const answer = callAndWait(vault(c.environment, c.region));
        EXPECT_TRUE(answer.success);
        EXPECT_EQ(answer.result, R"([{"id":1,"userId":"u-1","addedAt":"2026-01-01T00:00:00Z","verifiedById":0,)"
                                 R"("lastSeenId":0,"requestorPublicKey":"","requestorSignature":"",)"
                                 R"("verifierSignature":"","blockchainSignature":"","operation":0,"keyType":0,)"
                                 R"("version":1}])");
        auto const seen = agent.requests(AgentEndpoint::VaultEntries).all();
        // Exactly one request per call; a vault request is never sent twice on success.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].target, c.target);
        // Unlike the GETs in the first test, vault requests carry the access token and a client
        // version header.
        EXPECT_EQ(seen[0].headers.value("Authorization"), std::string("Bearer ") + kAccessToken);
        EXPECT_EQ(seen[0].headers.value("X-Client-Version"), "Cpp/" + version());
    }
}

TEST_F(ApiEndpointCallsTest, OutsideValuesNeverAddAParameterOrMoveThePath)
{
    // Each PIN holds a character that has a meaning in a URL: an ampersand, a hash, path steps, a
    // space, a question mark or a percent sign.
    for (std::string const pin : {"12&x=1", "1#2", "/../x", "1 2", "7?platform=win", "%41"}) {
        SCOPED_TRACE(pin);
        extraSecrets.push_back(pin);
        // The session side answers only for its own PIN, decoded from the path or query.
        backend::SessionBackend nasty(server, {.pinCode = pin});

        server.requests().clear();
        auto const download = callAndWait(appletDownload(base(), pin));
        EXPECT_TRUE(download.success) << download.result;
        auto seen = server.requests().all();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].path, "/Unattended/api/v1/GetAppletDownloadParam");
        // Because the PIN is percent-encoded, the first '&' in the query is the one before
        // platform: for "12&x=1" the query must end in "&platform=mac" and its head must decode to
        // "pincode=12&x=1", not add a parameter x.
        auto const amp = seen[0].query.find('&');
        ASSERT_NE(amp, std::string::npos);
        EXPECT_EQ(seen[0].query.substr(amp), "&platform=mac");
        // For "%41" the percent sign itself is encoded, so decoding once gives back "%41" and not
        // a different character.
        EXPECT_EQ(backend::percentDecoded(seen[0].query.substr(0, amp)), "pincode=" + pin);

        server.requests().clear();
        auto const params = callAndWait(sessionParameters(base(), pin));
        EXPECT_TRUE(params.success) << params.result;
        seen = server.requests().all();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].query, "platform=mac");
        std::string_view path = seen[0].path;
        ASSERT_TRUE(path.starts_with("/api/v1/Sessions/") && path.ends_with("/applet-params")) << path;
        path.remove_prefix(std::string_view("/api/v1/Sessions/").size());
        path.remove_suffix(std::string_view("/applet-params").size());
        // The encoded PIN stays one path segment with no '/', so "/../x" cannot climb out of
        // /api/v1/Sessions.
        EXPECT_EQ(path.find('/'), std::string_view::npos);
        EXPECT_EQ(backend::percentDecoded(path), pin);
    }
}

TEST_F(ApiEndpointCallsTest, RepliesAreReadIntoTheirRecordsOrAnsweredAsFailures)
{
    struct Case {
        std::string name;
        std::function<void()> script;
        Call call;
        bool answers; // false: the handler is never called
        bool success;
        std::string result;
        std::vector<std::string> logged; // "<facility> <level> <text>", each once at least
    };
    std::string const b = base();
    // Both helpers return closures so each case scripts its reply only when its turn comes, after
    // the log is cleared.
    auto agentNext = [this](AgentEndpoint endpoint, backend::Reply reply) {
        return [this, endpoint, reply] { agent.scriptNext(endpoint, reply); };
    };
    auto sessionNext = [this](backend::Endpoint endpoint, backend::Reply reply) {
        return [this, endpoint, reply] { session.failNext(endpoint, reply); };
    };
    // Shared expected results: what each operation answers when nothing in the reply could be
    // used.
    auto const json = backend::Reply::json;
    std::string const defaultApplet = R"({"Type":"DownloadApplet","DownloadUrl":"","GetBinariesUrl":null,)"
                                      R"("GetParamsUrl":null,"Version":null,"Forced":null})";
    std::string const defaultUpdate =
        R"({"Type":"UpdateYourself","DownloadUrl":"","NewVersion":"","forced":false,"UseLegacyWinUpdate":false})";
    std::string const defaultAttended =
        R"({"type":"UpdateYourself","downloadUrl":"","newVersion":"","useLegacyWinUpdate":false})";
    // In the expected logs a PIN inside a URL appears as $$$, never as its digits.
    std::vector<Case> const cases = {
        {"applet download, not JSON", sessionNext(backend::Endpoint::AppletDownloadParam, json(200, "nope")),
         appletDownload(b, kPin), true, false, defaultApplet,
         {"ApiEndpointCalls error RequestAppletDownloadParam failed with bad response: 'nope'",
          "json_deserialize error Unable to convert json: nope, error: "}},
        {"applet download, a member of the wrong type",
         sessionNext(backend::Endpoint::AppletDownloadParam, json(200, R"({"Version":"v","DownloadUrl":5})")),
         appletDownload(b, kPin), true, false,
         R"({"Type":"DownloadApplet","DownloadUrl":"","GetBinariesUrl":null,"GetParamsUrl":null,"Version":"v",)"
         R"("Forced":null})",
         {"ApiEndpointCalls error RequestAppletDownloadParam failed with bad response: "}},
        {"applet download, 404", sessionNext(backend::Endpoint::AppletDownloadParam, json(404, "{}")),
         appletDownload(b, kPin), true, false, defaultApplet,
         {"ApiEndpointCalls error Request failed with url " + b +
          "/Unattended/api/v1/GetAppletDownloadParam?pincode=$$$&platform=mac. error: ContentNotFoundError:"}},
        {"agent update offered",
         agentNext(AgentEndpoint::UnattendedUpdateParam,
                   json(200, R"({"Type":"UpdateYourself","DownloadUrl":"https://d/u.zip","NewVersion":"5.15.0.1"})")),
         updateParams(b), true, true,
         R"({"Type":"UpdateYourself","DownloadUrl":"https://d/u.zip","NewVersion":"5.15.0.1","forced":false,)"
         R"("UseLegacyWinUpdate":false})",
         {"ApiEndpointCalls info Update for Unattended component is needed! Current version is: " + version() +
          ". New version: 5.15.0.1."}},
        {"agent update, empty body: no update",
         agentNext(AgentEndpoint::UnattendedUpdateParam, backend::Reply::text(200, "")), updateParams(b), true, true,
         defaultUpdate, {"ApiEndpointCalls info Shell version is up to date."}},
        {"agent update, forced as a text",
         agentNext(AgentEndpoint::UnattendedUpdateParam, json(200, R"({"NewVersion":"6","forced":"yes"})")),
         updateParams(b), true, false,
         R"({"Type":"UpdateYourself","DownloadUrl":"","NewVersion":"6","forced":false,"UseLegacyWinUpdate":false})",
         {R"(ApiEndpointCalls error requestUnattendedUpdateParams failed with bad response: '{"NewVersion":"6","forced":"yes"}')"}},
        {"agent update, 500", agentNext(AgentEndpoint::UnattendedUpdateParam, json(500, "{}")), updateParams(b), true,
         false, defaultUpdate,
         {"ApiEndpointCalls error Request failed with url " + b + "/Unattended/api/v1/GetUnattendedUpdateParam?version=" +
          version() + "&platform=mac. Error: InternalServerError:"}},
        {"remote execution, an array",
         agentNext(AgentEndpoint::ModuleLatest, json(200, "[]")), remoteExecution(agent.moduleBaseUrl(true)), true,
         false, R"({"version":"","url":""})",
         {"ApiEndpointCalls error Requesting RemoteExecutionUpdateParams failed with bad response: '[]'"}},
        {"remote execution, 404", agentNext(AgentEndpoint::ModuleLatest, json(404, "{}")),
         remoteExecution(agent.moduleBaseUrl(true)), true, false, R"({"version":"","url":""})",
         {"ApiEndpointCalls error Request failed with url " + b +
          "/modules/mac-x64/latest.json. Error: ContentNotFoundError:"}},
        {"external module, 404 is a warning", agentNext(AgentEndpoint::ModuleLatest, json(404, "{}")),
         externalModule(agent.moduleBaseUrl(false)), true, false, R"({"version":"","url":""})",
         {"ApiEndpointCalls warning Request failed with url " + b +
          "/modulesmac-x64/latest.json. Error: ContentNotFoundError:"}},
        {"external module, a number", agentNext(AgentEndpoint::ModuleLatest, json(200, R"({"version":2})")),
         externalModule(agent.moduleBaseUrl(true)), true, false, R"({"version":"","url":""})",
         {R"(ApiEndpointCalls error requestExternalFeatureModuleUpdateParams failed with bad response: '{"version":2}')"}},
        {"session parameters, any text", sessionNext(backend::Endpoint::AppletParams, backend::Reply::text(200, "a=b")),
         sessionParameters(b, kPin), true, true, "a=b", {}},
        {"session parameters, 404", sessionNext(backend::Endpoint::AppletParams, json(404, "{}")),
         sessionParameters(b, kPin), true, false, "",
         {"ApiEndpointCalls error Request failed with url " + b +
          "/api/v1/Sessions/$$$/applet-params?platform=mac. error: ContentNotFoundError:"}},
        {"attended update, a number flag",
         agentNext(AgentEndpoint::AppletVersion, json(200, R"({"newVersion":"7","useLegacyWinUpdate":1})")),
         attendedUpdate(b), true, false,
         R"({"type":"UpdateYourself","downloadUrl":"","newVersion":"7","useLegacyWinUpdate":false})",
         {"ApiEndpointCalls error requestQuenloCustomerAttendedAppUpdateParams failed with bad response: "}},
        {"attended update, 503", agentNext(AgentEndpoint::AppletVersion, json(503, "{}")), attendedUpdate(b), true,
         false, defaultAttended,
         {"ApiEndpointCalls error Request failed with url " + b +
          "/applet/version?platform=Mac. Error: ServiceUnavailableError:"}},
        {"touch token of the wrong type",
         agentNext(AgentEndpoint::DeviceTouchToken, json(200, R"({"deviceTouchToken":7})")), touchToken(b), true,
         false, "", {"ApiEndpointCalls error requestDeviceTouchToken failed with bad response: '<22 bytes hidden>'"}},
        {"touch token cut short, its text never logged",
         agentNext(AgentEndpoint::DeviceTouchToken, json(200, R"({"deviceTouchToken":"touch-token-1)")),
         touchToken(b), true, false, "", {"ApiEndpointCalls error requestDeviceTouchToken failed with bad response: "}},
        {"touch token without the key", agentNext(AgentEndpoint::DeviceTouchToken, json(200, "{}")), touchToken(b),
         true, true, "", {}},
        {"touch token refused", agentNext(AgentEndpoint::DeviceTouchToken, json(401, "{}")), touchToken(b), true,
         false, "",
         {"ApiEndpointCalls error Request failed with url " + b +
          "/api/v1/deviceTouchToken. Error: AuthenticationRequiredError:"}},
        {"region probe",
         agentNext(AgentEndpoint::Health,
                   json(200, R"({"eu-central-1":false,"us-east-1":true,"clientVersionOverrides":{"5.14.0.1361":)"
                             R"({"newVersion":"5.15","downloadUrl":"https://d/b.zip"}}})")),
         regionHealth(agent.healthUrl()), true, true,
         "regions={eu-central-1:Unhealthy us-east-1:Healthy } overrides={5.14.0.1361:5.15 https://d/b.zip }", {}},
        {"region probe, 404: no handler", agentNext(AgentEndpoint::Health, json(404, "{}")),
         regionHealth(agent.healthUrl()), false, false, "unset",
         {"ApiEndpointCalls error aws health check request failed with url " + b +
          "/health. error: ContentNotFoundError:"}},
        {"vault, an entry with a bad member stays",
         agentNext(AgentEndpoint::VaultEntries, json(200, R"([{"id":"x","userId":"u","operation":256,"keyType":3},7])")),
         vault("stg", ""), true, true,
         R"([{"id":0,"userId":"u","addedAt":"","verifiedById":0,"lastSeenId":0,"requestorPublicKey":"",)"
         R"("requestorSignature":"","verifierSignature":"","blockchainSignature":"","operation":0,"keyType":3,)"
         R"("version":0}{"id":0,"userId":"","addedAt":"","verifiedById":0,"lastSeenId":0,"requestorPublicKey":"",)"
         R"("requestorSignature":"","verifierSignature":"","blockchainSignature":"","operation":0,"keyType":0,)"
         R"("version":0}])",
         {}},
        {"vault, empty", agentNext(AgentEndpoint::VaultEntries, json(200, "[]")), vault("stg", ""), true, false, "[]",
         {"ApiEndpointCalls error Zero Trust Vault is empty: '[]'"}},
        {"vault, not JSON", agentNext(AgentEndpoint::VaultEntries, json(200, "[{")), vault("stg", ""), true, false,
         "[]", {"ApiEndpointCalls error Requesting Zero Trust Vault failed with bad response: '[{'"}},
        {"vault, an object", agentNext(AgentEndpoint::VaultEntries, json(200, R"({"id":1})")), vault("stg", ""), true,
         false, "[]", {"ApiEndpointCalls error Requesting Zero Trust Vault failed with bad response: "}},
        {"vault, 500 with one attempt", agentNext(AgentEndpoint::VaultEntries, json(500, "{}")), vault("stg", "eu", 1),
         true, false, "[]",
         {"ApiEndpointCalls error Request failed with url " + agent.vaultUrl("stage") +
          "/entries on region: eu. Error: InternalServerError:"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.script();
        Answer answer;
        // The call returning true means the request was accepted; the answer comes later through
        // the scheduler.
        ASSERT_TRUE(c.call(*calls, answer));
        // When the handler is never called, the logged error is the only sign the request
        // finished.
        if (c.answers) {
            ASSERT_TRUE(runUntil([&] { return answer.calls > 0; }));
        } else {
            ASSERT_TRUE(runUntil([&] { return !errorsLogged().empty(); }));
        }
        // Extra time so a second, unwanted call of the handler would be seen.
        runFor(50ms);
        EXPECT_EQ(answer.calls, c.answers ? 1 : 0);
        EXPECT_EQ(answer.success, c.success);
        EXPECT_EQ(answer.result, c.result);
        for (auto const& expected : c.logged) {
            bool found = false;
            for (auto const& line : log.lines())
                found = found || (line.facility + " " + line.level + " " + line.message).starts_with(expected);
            EXPECT_TRUE(found) << "not logged: " << expected;
        }
    }
}

TEST_F(ApiEndpointCallsTest, ARefusedHostIsAnsweredBeforeTheCallReturns)
{
    // Only the loopback host is allowed, and the stage vault is pointed at another host through
    // the environment, so every case targets a refused host.
    AllowedHosts allowed({"127.0.0.1"});
    fixtures::ScopedEnv evilVault("HELMORA_VAULT_URL_STAGE", "https://evil.example");
    std::string const evil = "https://evil.example";
    struct Case {
        std::string name;
        Call call;
        bool answers;
        std::string logged;
    };
    std::vector<Case> const cases = {
        {"applet download", appletDownload(evil, kPin), true,
         "Request failed with url https://evil.example/Unattended/api/v1/GetAppletDownloadParam?pincode=$$$&"
         "platform=mac. error: HostNotAllowedError:"},
        {"agent update", updateParams(evil), true, "Error: HostNotAllowedError:"},
        {"remote execution", remoteExecution(evil + "/m/"), true, "Error: HostNotAllowedError:"},
        {"external module", externalModule(evil + "/m/"), true, "Error: HostNotAllowedError:"},
        {"session parameters", sessionParameters(evil, kPin), true,
         "Request failed with url https://evil.example/api/v1/Sessions/$$$/applet-params?platform=mac. error: "
         "HostNotAllowedError:"},
        {"attended update", attendedUpdate(evil), true, "Error: HostNotAllowedError:"},
        {"touch token", touchToken(evil), true, "Error: HostNotAllowedError:"},
        {"vault, never tried again", vault("stg", "", 5), true,
         "Request failed with url https://evil.example/entries on region: . Error: HostNotAllowedError:"},
        {"region probe: no handler", regionHealth(evil + "/health"), false,
         "aws health check request failed with url https://evil.example/health. error: HostNotAllowedError:"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        Answer answer;
        // A refused host still returns true; the refusal is reported through the answer, not the
        // return value.
        EXPECT_TRUE(c.call(*calls, answer));
        // Nothing has run on the scheduler since the call: it answered inside.
        EXPECT_EQ(answer.calls, c.answers ? 1 : 0);
        EXPECT_FALSE(answer.success);
        // (An error; the external module's failure is a warning.)
        EXPECT_TRUE(log.has("ApiEndpointCalls", c.name == "external module" ? "warning" : "error", c.logged))
            << fixtures::loggedText(log);
        // No second answer arrives later from the scheduler.
        runFor(100ms);
        EXPECT_EQ(answer.calls, c.answers ? 1 : 0);
    }
    // No request reached the local server in any case.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ApiEndpointCallsTest, RefusedInputsSendNothingAndNeverAnswer)
{
    struct Case {
        Call call;
        std::string logged;
        std::string level = "error";
    };
    // An environment is matched exactly: "PRD" and "prod" are unknown and logged as critical,
    // while an empty environment is only an error.
    std::vector<Case> const cases = {
        {appletDownload("", kPin), "request url is empty"},
        {updateParams(""), "request url is empty"},
        {remoteExecution(""), "request url is empty"},
        {externalModule(""), "request url is empty"},
        {attendedUpdate(""), "request url is empty"},
        {touchToken(""), "request url is empty"},
        {sessionParameters("", ""), "Backend url is empty, can not request remote control session parameters."},
        {sessionParameters(base(), ""), "Pin code is empty, can not request remote control session parameters."},
        {vault("", "eu"), "environment is missing"},
        {vault("PRD", "eu"), "Zero trust backend is not known", "critical"},
        {vault("prod", ""), "Zero trust backend is not known", "critical"},
    };
    Answer answer;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.logged);
        log.clear();
        EXPECT_FALSE(c.call(*calls, answer));
        // Exactly one line at the case's level, so a refusal is never logged twice.
        EXPECT_EQ(log.count("ApiEndpointCalls", c.level, ""), 1u);
        EXPECT_TRUE(log.has("ApiEndpointCalls", c.level, c.logged));
    }
    log.clear();
    // An empty probe URL returns true, unlike the other refusals, but still only logs and never
    // answers.
    EXPECT_TRUE(regionHealth("")(*calls, answer));
    EXPECT_TRUE(log.has("ApiEndpointCalls", "error", "aws health checking endpoint url is empty"));
    runFor(200ms);
    EXPECT_EQ(answer.calls, 0);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ApiEndpointCallsTest, EachCompletionFindsItsOwnQueryInEitherOrder)
{
    // Delays the agent update reply by 700 ms so the attended update, sent second, finishes first.
    backend::Reply slow = backend::Reply::json(200, R"({"NewVersion":"9.9"})");
    slow.delay = 700ms;
    agent.scriptNext(AgentEndpoint::UnattendedUpdateParam, slow);
    Answer first;
    Answer second;
    ASSERT_TRUE(updateParams(base())(*calls, first));
    ASSERT_TRUE(attendedUpdate(base())(*calls, second));
    ASSERT_TRUE(runUntil([&] { return second.calls > 0; }));
    // The first query is still waiting when the second has its answer.
    EXPECT_EQ(first.calls, 0);
    ASSERT_TRUE(runUntil([&] { return first.calls > 0; }));
    // Each answer holds its own operation's reply, so completions are matched to their queries,
    // not to the order they were sent.
    EXPECT_TRUE(first.success);
    EXPECT_NE(first.result.find(R"("NewVersion":"9.9")"), std::string::npos);
    EXPECT_TRUE(second.success);
    EXPECT_NE(second.result.find(R"("newVersion":"5.14.0.1361")"), std::string::npos);
    runFor(100ms);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
}

TEST_F(ApiEndpointCallsTest, DestroyingItInFlightDropsEveryAnswer)
{
    // Every request hangs, so all three are still in flight when the client goes away.
    server.routePrefix("GET", "/", backend::Reply::hangForever());
    agent.script(AgentEndpoint::DeviceTouchToken, backend::Reply::hangForever());
    std::vector<Answer> answers(3);
    ASSERT_TRUE(updateParams(base())(*calls, answers[0]));
    ASSERT_TRUE(touchToken(base())(*calls, answers[1]));
    ASSERT_TRUE(regionHealth(agent.healthUrl())(*calls, answers[2]));
    // Waiting until the backend has seen all three requests makes sure they were really sent
    // before the reset.
    ASSERT_TRUE(server.requests().waitForCount(3, 10s));
    calls.reset();
    // Time for any completion to run; none may reach its handler once the client is destroyed.
    runFor(300ms);
    for (auto const& answer : answers)
        EXPECT_EQ(answer.calls, 0);
}

} // namespace
} // namespace corvale::unattended::testing
