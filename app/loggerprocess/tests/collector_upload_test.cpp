// Uploads of the collector against the local log-ingestion endpoint over TLS:
// what goes out, when, and what happens with each answer.
#include <QJsonArray>
#include <QJsonObject>

#include <QNetworkProxyFactory>

#include "backend/proxy.h"
#include "collector_fixture.h"
#include "network_proxy_factory.h"
#include "qtplatform/host_validator.h"
#include "service-runtime/settings/build_settings.h"
#include "shared_pki.h"

namespace {

using namespace loggertest;
using loggerprocess::LogCollector;

// Adds two helpers to the shared collector fixture: numbered events, and a wait that ends once no
// upload is open.
class CollectorUploadTest : public CollectorTest {
protected:
    // Adds `count` events named `prefix` plus 1..count. With prefix "event 5 " and count 1, the
    // message is "event 5 1", which the first test's expected body contains.
    void addEvents(LogCollector& target, int count, std::string const& prefix = "event ")
    {
        for (int i = 1; i <= count; ++i)
            target.addLog(event(prefix + std::to_string(i)));
    }
    // Until no upload is open any more.
    bool settled(LogCollector& target) { return runUntil([&] { return target.inFlightCount() == 0; }); }
};

// Four events leave nothing in flight. The fifth fills a batch of five (`maxLogsInBatch` is 5),
// and that batch leaves as a single POST.
TEST_F(CollectorUploadTest, TheFifthEventSendsTheBatchAsOneRequest)
{
    auto& logs = makeCollector();
    addEvents(logs, 4);
    EXPECT_EQ(logs.inFlightCount(), 0u);
    // The fifth event is named "event 5 1" because `addEvents` appends its own counter to the
    // prefix.
    addEvents(logs, 1, "event 5 ");
    ASSERT_TRUE(waitForUploads(1));

    auto const upload = ingestion.uploads().all().front();
    EXPECT_EQ(upload.request.method, "POST");
    EXPECT_EQ(upload.request.target, "/api/sendEventsV2");
    EXPECT_TRUE(upload.request.tls);
    EXPECT_EQ(upload.request.headers.value("Authorization"), "API-KEY key-1");
    EXPECT_EQ(upload.request.headers.value("Content-Type"), "application/json");
    // The collector's program version is spliced into the expected body's `productVersion`.
    std::string const version(common::util::programVersion());
    // Qt's indented form, members in key order.
    EXPECT_EQ(upload.request.body, R"({
    "Records": {
        "companyId": "acme",
        "component": "Attended",
        "computerId": "host-1",
        "deviceId": "thing-1",
        "events": [
            {
                "app": "Attended",
                "message": "event 1"
            },
            {
                "app": "Attended",
                "message": "event 2"
            },
            {
                "app": "Attended",
                "message": "event 3"
            },
            {
                "app": "Attended",
                "message": "event 4"
            },
            {
                "app": "Attended",
                "message": "event 5 1"
            }
        ],
        "installationId": "inst-1",
        "platform": "mac",
        "productVersion": ")" + version + R"(",
        "sessionId": "session-1"
    }
}
)");
    // Sending empties the batch, and the batch limit stays at five.
    EXPECT_EQ(logs.batchSize(), 0u);
    EXPECT_EQ(logs.maxLogsInBatch(), 5u);
}

// With only three events the batch never fills, so it goes out when the 300 ms batch timer fires,
// within the 5 s wait.
TEST_F(CollectorUploadTest, ABatchThatDoesNotFillUpGoesWithTheTimer)
{
    auto timings = fastTimings();
    timings.batch = 300ms;
    auto& logs = makeCollector({}, timings);
    runFor(100ms);
    addEvents(logs, 3);
    ASSERT_TRUE(waitForUploads(1, 5s));
    EXPECT_EQ(uploadedMessages(), (std::vector<std::string>{"event 1", "event 2", "event 3"}));
    // An empty batch sends nothing.
    runFor(700ms);
    EXPECT_EQ(ingestion.uploads().size(), 1u);
}

TEST_F(CollectorUploadTest, ABaseAddressEndingInASlashStillReachesTheEndpoint)
{
    // The path is still joined correctly when the base address ends in a slash: all five messages
    // arrive.
    auto& logs = makeCollector({"-MonitoringUrl", baseUrl() + "/"});
    addEvents(logs, 5);
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_EQ(uploadedMessages().size(), 5u);
}

// One failing answer at a time: what the endpoint got, what the owner hears,
// what stays pending, whether the health check starts.
TEST_F(CollectorUploadTest, EachAnswerDecidesWhatIsKept)
{
    // The extra servers take their TLS setup from the shared PKI, so these cases fail in the
    // handshake and never reach the trusted endpoint.
    auto const* pki = sharedPki();
    ASSERT_NE(pki, nullptr);
    backend::Server untrusted({.tls = pki->untrustedServer});
    backend::Server wrongHost({.tls = pki->wrongHostServer});
    ASSERT_TRUE(untrusted.start() && wrongHost.start());
    auto const urlOf = [](backend::Server const& other) { return "https://127.0.0.1:" + std::to_string(other.tlsPort()); };

    // `uploadsSeen` counts only what the trusted endpoint received, so it is 0 for the two
    // handshake cases. By the table, a 403 is kept pending without a report or a health check,
    // while a 400 is reported and starts the health check but nothing stays pending.
    struct Case {
        const char* name;
        backend::Reply answer;
        std::string url; // empty: the trusted endpoint
        std::size_t uploadsSeen;
        std::vector<QString> failures;
        std::size_t pending;
        bool healthCheck;
    };
    Case const cases[] = {
        {"200", backend::Reply::json(200, "{}"), {}, 1, {}, 0, false},
        {"400", backend::Reply::json(400, "{}"), {}, 1,
         {"LoggerProcess Query Error Occured, error: ProtocolInvalidOperationError"}, 0, true},
        {"403", backend::Reply::json(403, "{}"), {}, 1, {}, 1, false},
        {"500", backend::Reply::json(500, "{}"), {}, 1,
         {"LoggerProcess Query Error Occured, error: InternalServerError"}, 1, true},
        {"hang", backend::Reply::hangForever(), {}, 1,
         {"LoggerProcess Query Error Occured, error: OperationCanceledError"}, 1, true},
        {"cut off", backend::Reply{.status = 200, .body = "{\"ok\": true}", .closeAfterBodyBytes = 2}, {}, 1,
         {"LoggerProcess Query Error Occured, error: RemoteHostClosedError"}, 1, true},
        {"untrusted CA", {}, urlOf(untrusted), 0,
         {"LoggerProcess Query Error Occured, error: SslHandshakeFailedError"}, 1, true},
        {"wrong host", {}, urlOf(wrongHost), 0,
         {"LoggerProcess Query Error Occured, error: SslHandshakeFailedError"}, 1, true},
    };
    auto timings = fastTimings();
    // A 500 ms upload timeout makes the "hang" case end as `OperationCanceledError` well before
    // `settled` gives up.
    timings.uploadTimeout = 500ms;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no uploads, no failures and its own answer, and it builds a fresh
        // collector.
        ingestion.uploads().clear();
        failures.clear();
        ingestion.answer(c.answer);
        std::vector<std::string> tokens;
        if (!c.url.empty())
            tokens = {"-MonitoringUrl", c.url};
        auto& logs = makeCollector(tokens, timings);
        addEvents(logs, 5);
        ASSERT_TRUE(settled(logs));

        EXPECT_EQ(ingestion.uploads().size(), c.uploadsSeen);
        EXPECT_EQ(failures, c.failures);
        EXPECT_EQ(logs.pendingCount(), c.pending);
        EXPECT_EQ(logs.healthStateChecking(), c.healthCheck);
    }
}

TEST_F(CollectorUploadTest, TheSameErrorIsReportedOnceAndWhileTheHealthCheckRunsNothingMoreIsQueued)
{
    // Every upload is answered with 500, so the first batch fails and starts the health check.
    ingestion.answer(backend::Reply::json(500, "{}"));
    auto& logs = makeCollector();
    addEvents(logs, 5, "first ");
    ASSERT_TRUE(settled(logs));
    // The second batch fills while the health check runs. It is queued instead of sent, giving two
    // pending records: the failed one and this one.
    addEvents(logs, 5, "second ");
    // Full batches are only queued while the health check runs.
    EXPECT_EQ(logs.inFlightCount(), 0u);
    EXPECT_EQ(logs.pendingCount(), 2u);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(ingestion.uploads().size(), 1u);
}

TEST_F(CollectorUploadTest, TheNetworkTestParameterReportsEveryUploadAsFailed)
{
    // Ten events make two batches. Both reach the endpoint, yet each is reported as "Simulated
    // Error" and neither is kept pending.
    auto& logs = makeCollector({"-TestLoggerProcessFailedNetwork"});
    addEvents(logs, 10);
    ASSERT_TRUE(settled(logs));
    EXPECT_EQ(ingestion.uploads().size(), 2u);
    EXPECT_EQ(failures, std::vector<QString>(2, "LoggerProcess Query Error Occured, error: Simulated Error"));
    EXPECT_EQ(logs.pendingCount(), 0u);
}

TEST_F(CollectorUploadTest, ResendRoundsBackOffWithHealthChecksUntilTheServiceAnswersAgain)
{
    ingestion.answer(backend::Reply::json(500, "{}"));
    auto timings = fastTimings();
    timings.resend = 100ms;
    // Resend starts at 100 ms and may grow to 800 ms.
    timings.resendLimit = 800ms;
    auto& logs = makeCollector({}, timings);
    addEvents(logs, 5);
    ASSERT_TRUE(settled(logs));
    ASSERT_EQ(logs.pendingCount(), 1u);

    // Each round is one health-check request; the interval doubles up to the limit.
    std::vector<std::chrono::milliseconds> intervals;
    // Upload 1 is the failed batch, so round 2 is the first health check. After rounds 2 to 5 the
    // interval reads 200, 400, 800, 800: it doubles and is then capped.
    for (std::size_t round = 2; round <= 5; ++round) {
        ASSERT_TRUE(waitForUploads(round));
        ASSERT_TRUE(settled(logs));
        intervals.push_back(logs.resendInterval());
    }
    EXPECT_EQ(intervals, (std::vector<std::chrono::milliseconds>{200ms, 400ms, 800ms, 800ms}));
    // Uploads 1 to 4 are the health checks, each carrying one message and no record from the
    // pending list.
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(ingestion.uploads().all()[i].messages(), std::vector<std::string>{"Try to connect to the lodebin"});
    auto const check = ingestion.uploads().all()[1].events.front();
    EXPECT_EQ(check.at("app"), "LoggerProcess");
    EXPECT_EQ(check.at("facility"), "LogCollectorLog");
    EXPECT_EQ(check.at("level"), "Info");
    EXPECT_EQ(logs.pendingCount(), 1u);
    EXPECT_EQ(failures.size(), 1u) << "the same error is reported once";

    // The service is back: a health check goes through, the next round resends
    // the pending record, and the interval is the first one again.
    ingestion.answer(backend::Reply::json(200, "{}"));
    ASSERT_TRUE(runUntil([&] { return logs.pendingCount() == 0 && !logs.healthStateChecking(); }));
    ASSERT_TRUE(runUntil([&] { return uploadedMessages().back() == "event 5"; }));
    ASSERT_TRUE(settled(logs));
    EXPECT_EQ(logs.resendInterval(), 100ms);
}

TEST_F(CollectorUploadTest, WithoutAnAllowedAddressOrAKeyNothingIsSentAndRecordsWait)
{
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::vector<std::string> allowedHosts;
    };
    // The allow-list case refuses the endpoint's address because it matches no pattern.
    std::vector<Case> cases{
        {"address refused by the allow-list", {}, {"*.helmora.example"}},
    };
    // The no-key case is added only when the build has no built-in key.
    if (common::util::builtInMonitoringApiKey().empty())
        cases.push_back({"no key", {"-MonitoringApiKey", "(null)"}, {}});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        HostValidator::instance().setAllowedHostPatterns(c.allowedHosts);
        auto& logs = makeCollector(c.tokens);
        addEvents(logs, 10);
        // Ten events make two full batches. Neither is sent; both wait as pending records.
        EXPECT_EQ(logs.pendingCount(), 2u);
        EXPECT_EQ(logs.inFlightCount(), 0u);
        runFor(200ms);
        EXPECT_EQ(ingestion.uploads().size(), 0u);
        // The pattern list is set back to empty before the next case builds its collector.
        HostValidator::instance().setAllowedHostPatterns({});
    }
}

TEST_F(CollectorUploadTest, TooManyOpenUploadsGrowTheBatchWhichKeepsItsNewestEvents)
{
    // Every upload hangs, and a 60 s timeout keeps all of them open for the whole test.
    ingestion.answer(backend::Reply::hangForever());
    auto timings = fastTimings();
    timings.uploadTimeout = 60s;
    auto& logs = makeCollector({}, timings);
    // 500 events make 100 batches of five. The test expects exactly 100 to be in flight.
    addEvents(logs, 500);
    ASSERT_EQ(logs.inFlightCount(), 100u);

    // With 100 open, five more events are held back, and the batch limit grows from 5 to 300.
    addEvents(logs, 5, "more ");
    EXPECT_EQ(logs.inFlightCount(), 100u) << "nothing more is sent";
    EXPECT_EQ(logs.maxLogsInBatch(), 300u);
    // Together with the five before, 10001 events are held back, and the batch keeps 9500 of them
    // while the limit stays at 300.
    addEvents(logs, 10001 - 5, "more ");
    EXPECT_EQ(logs.batchSize(), 9500u);
    EXPECT_EQ(logs.maxLogsInBatch(), 300u);
}

TEST_F(CollectorUploadTest, ThroughTheSystemsProxyWithTheStoredCredentialsOfferedOnce)
{
    // The proxy demands basic credentials for alice and is given `logs.helmora.test` as a loopback
    // alias.
    backend::Proxy proxy({.loopbackAliases = {"logs.helmora.test"}});
    proxy.requireBasic("alice", "s3cret");
    ASSERT_TRUE(proxy.start());
    fixtures::ScopedEnv rootEnv("HELMORA_ROOT", dir.path().string());
    fixtures::ScopedEnv systemProxy("http_proxy", proxy.url());
    // The collector's own proxy factory is installed so that it reads `http_proxy`; the factory is
    // reset to null at the end.
    QNetworkProxyFactory::setApplicationProxyFactory(new loggerprocess::NetworkProxyFactory);
    std::string const url = "http://logs.helmora.test:" + std::to_string(server.port());

    struct Case {
        const char* name;
        StoredCredentials stored;
        std::size_t uploads;
        std::vector<QString> failures;
    };
    Case const cases[] = {
        {"the user's credentials", {L"alice", L"s3cret"}, 1, {}},
        {"wrong ones", {L"alice", L"wrong"}, 0,
         {"LoggerProcess Query Error Occured, error: ProxyAuthenticationRequiredError"}},
        {"none", {}, 0, {"LoggerProcess Query Error Occured, error: ProxyAuthenticationRequiredError"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ingestion.uploads().clear();
        failures.clear();
        // Each case stores its credentials before the collector is made. Wrong or missing ones end
        // in `ProxyAuthenticationRequiredError` with no upload.
        proxyCredentials = c.stored;
        auto& logs = makeCollector({"-MonitoringUrl", url});
        addEvents(logs, 5);
        ASSERT_TRUE(settled(logs));
        EXPECT_EQ(ingestion.uploads().size(), c.uploads);
        EXPECT_EQ(failures, c.failures);
    }
    // The proxy must have carried at least one exchange, so at least one upload did go through it.
    EXPECT_FALSE(proxy.exchanges().all().empty()) << "the uploads went through the proxy";
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
}

// The session id each record carries.
TEST_F(CollectorUploadTest, TheSessionIdComesFromTheParametersOrFromTheAgentsEvents)
{
    // Builds an Unattended event that has a `sessionId` member only when `session` is non-empty.
    auto const withSession = [](std::string const& message, std::string const& session) {
        QJsonObject object{{"app", "Unattended"}, {"message", QString::fromStdString(message)}};
        if (!session.empty())
            object.insert("sessionId", QString::fromStdString(session));
        return QJsonDocument(object);
    };
    // Five events, where only the third carries `session`.
    auto const sendBatch = [&](LogCollector& logs, std::string const& session) {
        for (int i = 0; i < 5; ++i)
            logs.addLog(withSession("m", i == 2 ? session : ""));
    };
    // Upload indexes continue across the blocks below, because the uploads list is never cleared.
    auto const sessionOfUpload = [&](std::size_t index) {
        EXPECT_TRUE(waitForUploads(index + 1));
        return ingestion.uploads().all().at(index).record.at("sessionId");
    };

    // A service's records carry its parameter.
    {
        auto& logs = makeCollector();
        sendBatch(logs, "from-event");
        // Without `-SessionType`, the parameter's "session-1" wins over the id in the events.
        EXPECT_EQ(sessionOfUpload(0), "session-1");
    }
    // The agent's, with its session parameters there: the first id among the
    // events, kept for batches without one.
    fixtures::writeFile(dir / "params.json", "{}");
    {
        auto& logs = makeCollector({"-SessionType", "Unattended"});
        sendBatch(logs, "s-1");
        EXPECT_EQ(sessionOfUpload(1), "s-1");
        // A batch with no id in its events still carries "s-1".
        sendBatch(logs, "");
        EXPECT_EQ(sessionOfUpload(2), "s-1");
    }
    // Without them: the id found is used once.
    std::filesystem::remove(dir / "params.json");
    {
        auto& logs = makeCollector({"-SessionType", "Unattended"});
        // params.json exists for the first batch only. "s-2" carries into the next batch, but the
        // third batch goes out with an empty id.
        fixtures::writeFile(dir / "params.json", "{}");
        sendBatch(logs, "s-2");
        EXPECT_EQ(sessionOfUpload(3), "s-2");
        std::filesystem::remove(dir / "params.json");
        sendBatch(logs, "");
        EXPECT_EQ(sessionOfUpload(4), "s-2");
        sendBatch(logs, "");
        EXPECT_EQ(sessionOfUpload(5), "");
    }
}

} // namespace
