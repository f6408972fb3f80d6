// The network tests against the local backend, and the runner's bookkeeping.
#include <optional>

#include "backend/proxy.h"

#include "diagnostic_fixture.h"

using namespace std::chrono_literals;
using corvale::networkchecker::INetworkDiagnostic;
using corvale::networkchecker::NetworkCheckSettings;

namespace {

// A page holding this sentence is reported as NotActive, even when it also holds kThrough, as the
// "both sentences" case shows.
const std::string kNotThrough =
    "The request received from you didn't come from a Zscaler IP therefore you are not going through the Zscaler "
    "proxy service.";
// The info line takes the two names from this sentence: "Frankfurt IV" after "Cloud: " and
// "zscalertwo.net" before " cloud.", logged as "Frankfurt IV (zscalertwo.net)".
const std::string kThrough = "You are accessing the Internet via Zscaler Cloud: Frankfurt IV in the zscalertwo.net cloud.";

// A log line a case expects, matched by log.has on all three fields; a case without one checks
// only the events.
struct ExpectedLine {
    const char* facility;
    const char* level;
    std::string text;
};

// Where a case's probe goes.
enum class Target {
    Backend,         // the backend serves the case's reply
    ClosedPort,      // nobody listens there
    LockedProxy,     // through a proxy that wants credentials the process does not have
};

// One row of the table: the test to run, the reply served for it, and where its probe is sent.
struct ProbeCase {
    const char* name;
    const char* test;
    backend::Reply reply;
    // Appended to the test's name, this must equal the one result event, e.g. "lodebin NotHealthy
    // 3 2".
    std::string expected; // "<result> <issue> <severity>"
    std::optional<ExpectedLine> line = std::nullopt;
    Target target = Target::Backend;
    // Any other value sends the reply to /development/api/live instead of /production/api/live;
    // see the loop.
    std::string baseUrl = "https://base"; // the parameter "BaseUrl"
    // Only the silent-server case lowers this, to 300ms, so its Timeout comes quickly.
    std::chrono::milliseconds timeout = 20s;
};

TEST_F(DiagnosticTest, EachProbeReportsWhatItFound)
{
    backend::Proxy lockedProxy{{.loopbackAliases = {"zscaler.test"}}};
    ASSERT_TRUE(lockedProxy.start());
    // Requests without these credentials are refused, which gives the
    // ProxyAuthenticationRequiredError case.
    lockedProxy.requireBasic("user", "secret");
    // A port that no longer listens.
    backend::Server gone;
    // The server is started and then stopped at once, so its port was bound and no longer listens;
    // a probe sent there is refused.
    ASSERT_TRUE(gone.start());
    gone.stop();
    const auto closed = "http://127.0.0.1:" + std::to_string(gone.port());

    const auto page = [](std::string body) { return backend::Reply::text(200, std::move(body), "text/html"); };
    const auto live = [](std::string body) { return backend::Reply::json(200, std::move(body)); };
    // One million '[' then one million ']'; the case expects InvalidResponse for this nesting, not
    // a result.
    const std::string deeplyNested = std::string(1000000, '[') + std::string(1000000, ']');

    // The transport-failure rows pass {} as the reply because their probes never reach the
    // backend.
    const ProbeCase cases[] = {
        // The Zscaler page.
        {"not through Zscaler", "zscaler", page("<p>" + kNotThrough + "</p>"), "NotActive 0 1",
         ExpectedLine{"NetworkTestZScaler", "info", "Not using ZScaler"}},
        {"through Zscaler", "zscaler", page("<p>" + kThrough + "</p>"), "Active 0 1",
         ExpectedLine{"NetworkTestZScaler", "info", "Using ZScaler: Frankfurt IV (zscalertwo.net)"}},
        {"both sentences: not through wins", "zscaler", page(kThrough + "\n" + kNotThrough), "NotActive 0 1"},
        {"neither sentence", "zscaler", page("<html>nothing to see</html>"), "Inconclusive 0 2",
         ExpectedLine{"NetworkTestZScaler", "info", "Inconclusive"}},
        {"the sentences in another case", "zscaler", page("YOU ARE ACCESSING THE INTERNET VIA ZSCALER CLOUD: A IN THE B CLOUD."),
         "Active 0 1"},
        {"a sentence and a 1 MiB line", "zscaler",
         page("You are accessing the Internet via Zscaler Cloud: " + std::string(1 << 20, 'x') + "\n"),
         "Inconclusive 0 2"},
        // The log-ingestion service's liveness.
        {"healthy", "lodebin", live(R"({"reasonPhrase":"OK"})"), "NoError 0 1"},
        {"the phrase in another case", "lodebin", live(R"({"reasonPhrase":"ok"})"), "NotHealthy 3 2",
         ExpectedLine{"NetworkTestLodebin", "error", "Lodebin is not healthy: ok"}},
        {"not JSON", "lodebin", live("{oops"), "InvalidResponse 3 2",
         ExpectedLine{"NetworkTestLodebin", "error",
                      "Parse error occurred in health check json {oops, \nerror message: Missing a name for object member."}},
        {"no phrase", "lodebin", live(R"({"status":200})"), "InvalidResponse 3 2",
         ExpectedLine{"NetworkTestLodebin", "error", "there is no 'reasonPhrase member in json"}},
        {"a phrase that is no text", "lodebin", live(R"({"reasonPhrase":200})"), "InvalidResponse 3 2",
         ExpectedLine{"NetworkTestLodebin", "error", "'reasonPhrase member in not string"}},
        {"an array", "lodebin", live(R"([{"reasonPhrase":"OK"}])"), "InvalidResponse 3 2"},
        {"a million nested arrays", "lodebin", live(deeplyNested), "InvalidResponse 3 2"},
        {"a server error", "lodebin", backend::Reply::json(500, R"({"reasonPhrase":"OK"})"),
         "InternalServerError 3 2",
         ExpectedLine{"NetworkTestLodebin", "error", "Http query failed with: InternalServerError"}},
        // Transport failures.
        {"connection refused", "zscaler", {}, "ConnectionRefusedError 1 2", std::nullopt, Target::ClosedPort},
        {"a proxy refuses the request", "zscaler", {}, "ProxyAuthenticationRequiredError 2 2", std::nullopt,
         Target::LockedProxy},
        {"a silent server", "lodebin", backend::Reply::hangForever(), "Timeout 1 2",
         ExpectedLine{"NetworkTestLodebin", "debug", "Http query timed out"}, Target::Backend, "https://base", 300ms},
        // The environment picks the log-ingestion service.
        {"a stage address", "lodebin", live(R"({"reasonPhrase":"OK"})"), "NoError 0 1", std::nullopt,
         Target::Backend, "https://stage.example"},
        {"a development address", "lodebin", live(R"({"reasonPhrase":"OK"})"), "NoError 0 1", std::nullopt,
         Target::Backend, "https://dev-7.example"},
    };
    // Routes, events and the log are reset for every case, so a case cannot be satisfied by what
    // an earlier case left.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // True for the stage and development rows, which moves the liveness route to /development.
        const bool development = c.baseUrl != "https://base";
        server.clearRoutes();
        // Both routes serve the same reply; only the one the named test requests is used.
        server.route("GET", "/zscaler/", c.reply);
        server.route("GET", development ? "/development/api/live" : "/production/api/live", c.reply);

        // Starts from the fixture's settings with this case's timeout; the target may then replace
        // zscalerUrl.
        auto probed = settings(c.timeout);
        // Stays empty except for LockedProxy; it lives only for the current iteration.
        std::optional<fixtures::ScopedEnv> proxy;
        if (c.target == Target::ClosedPort)
            probed.zscalerUrl = closed + "/";
        if (c.target == Target::LockedProxy) {
            // Loopback addresses pass by every proxy; this name does not.
            probed.zscalerUrl = "http://zscaler.test:" + std::to_string(server.port()) + "/";
            proxy.emplace("http_proxy", lockedProxy.url());
        }
        delegate.events.clear();
        log.clear();

        auto tested = diagnostic(probed, c.baseUrl);
        tested->run({c.test});
        // Fails the case if the run never reports that it finished.
        ASSERT_TRUE(runUntil([&] { return delegate.finished(); }));
        // Exactly one result and then "finished": any second result or any missing result fails
        // the case.
        EXPECT_EQ(delegate.events, (std::vector<std::string>{std::string(c.test) + " " + c.expected, "finished"}));
        if (c.line) {
            EXPECT_TRUE(log.has(c.line->facility, c.line->level, c.line->text));
        }
        // The application proxy is process-wide, so it is reset after each case and no later case
        // runs through a proxy set during this one.
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
    }
}

TEST_F(DiagnosticTest, AFullRunReportsBothTestsThenFinishesOnceWithOneSummary)
{
    // The Zscaler page answers late, which fixes the order of the results.
    auto slow = backend::Reply::text(200, kNotThrough);
    // The page answers 300ms late, so lodebin's result comes first, as the expected order below
    // requires.
    slow.delay = 300ms;
    server.route("GET", "/zscaler/", slow);
    server.route("GET", "/production/api/live", backend::Reply::json(200, R"({"reasonPhrase":"down"})"));

    auto tested = diagnostic(settings());
    EXPECT_EQ(tested->availableTests(), (std::vector<std::string>{"zscaler", "lodebin"}));
    tested->run();
    ASSERT_TRUE(runUntil([&] { return delegate.finished(); }));
    // The extra 200ms lets any late or repeated event arrive, so the equality also shows that
    // "finished" comes only once.
    runFor(200ms);
    EXPECT_EQ(delegate.events,
              (std::vector<std::string>{"lodebin NotHealthy 3 2", "zscaler NotActive 0 1", "finished"}));
    // Exactly one summary line, listing both results by name.
    EXPECT_EQ(log.count("NetworkDiagnostic", "info", "tag=health-network-diagnostic-result"), 1u);
    EXPECT_TRUE(log.has("NetworkDiagnostic", "info",
                        R"(tag=health-network-diagnostic-result, lodebin="NotHealthy", zscaler="NotActive")"));
}

TEST_F(DiagnosticTest, ARunDuringHungProbesDropsTheAbortedResultsAndStartsAgain)
{
    server.route("GET", "/zscaler/", backend::Reply::hangForever());
    server.route("GET", "/production/api/live", backend::Reply::hangForever());
    auto tested = diagnostic(settings());
    tested->run();
    // Waits until both hung requests are at the server, so the second run has live probes to
    // abort.
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 2; }));
    runFor(100ms);

    server.route("GET", "/zscaler/", backend::Reply::text(200, kNotThrough));
    server.route("GET", "/production/api/live", backend::Reply::json(200, R"({"reasonPhrase":"OK"})"));
    // This second run aborts the two hung probes; each abort is logged once, and their results
    // must not reach the delegate.
    tested->run();
    ASSERT_TRUE(runUntil([&] { return delegate.finished(); }));
    runFor(200ms);

    // The two results may arrive in either order, so all events but the last are sorted;
    // "finished" must stay last.
    std::sort(delegate.events.begin(), delegate.events.end() - 1);
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"lodebin NoError 0 1", "zscaler NotActive 0 1", "finished"}));
    // The two hung requests plus the two of the second run.
    EXPECT_EQ(server.requests().size(), 4u);
    for (const char* name : {"zscaler", "lodebin"}) {
        EXPECT_EQ(log.count("NetworkDiagnostic", "info", std::string("Aborting network test: ") + name), 1u);
        EXPECT_EQ(log.count("NetworkDiagnostic", "debug", std::string("Aborted network test: ") + name), 1u);
    }
    // Only the completed run is summed up.
    EXPECT_EQ(log.count("NetworkDiagnostic", "info", "tag=health-network-diagnostic-result"), 1u);
}

TEST_F(DiagnosticTest, ClosingWhileIdleCompletesAtOnceAndRefusesLaterRuns)
{
    auto tested = diagnostic(settings());
    bool closed = false;
    // The callback is set from the scheduler, so the test waits for it instead of checking at
    // once.
    tested->close([&] { closed = true; });
    ASSERT_TRUE(runUntil([&] { return closed; }, 1s));
    EXPECT_TRUE(log.has("NetworkDiagnostic", "debug", "No test is running"));
    // Closing detaches the delegate.
    EXPECT_FALSE(tested->hasDelegate());

    tested->run();
    // Gives a refused run 300ms in which it could send requests; zero requests means nothing
    // started.
    runFor(300ms);
    EXPECT_TRUE(log.has("NetworkDiagnostic", "info", "Network diagnostics tests run is denied! Closing..."));
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_TRUE(delegate.events.empty());
}

TEST_F(DiagnosticTest, ClosingDuringARunForwardsNothingAndCompletesWhenTheTestsHaveStopped)
{
    server.route("GET", "/zscaler/", backend::Reply::hangForever());
    server.route("GET", "/production/api/live", backend::Reply::hangForever());
    auto tested = diagnostic(settings());
    tested->run();
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 2; }));

    bool closed = false;
    tested->close([&] { closed = true; });
    // Closing during a run completes only after both hung tests have stopped.
    ASSERT_TRUE(runUntil([&] { return closed; }));
    runFor(200ms);
    EXPECT_TRUE(delegate.events.empty());
    // Both hung probes are aborted, and neither forwards a result to the delegate.
    EXPECT_EQ(log.count("NetworkDiagnostic", "debug", "Aborted network test: "), 2u);
    EXPECT_TRUE(log.has("NetworkDiagnostic", "debug", "remaining tests to abort: 0"));
}

// A test that only records what it is told.
class FakeTest final : public corvale::networkchecker::NetworkTest {
public:
    // The name decides how the registry handles this test when it is added.
    explicit FakeTest(std::string name) : NetworkTest(std::move(name)) {}
    corvale::networkchecker::NetworkTestResultSeverity getFaultySeverity() const override
    {
        // Returned because the override is required; nothing in this file reads it.
        return corvale::networkchecker::NetworkTestResultSeverity::Error;
    }
    // Has nothing to stop, since run reports its result at once.
    void abort() override {}
    void run() override
    {
        // With the registry's numbering these give the event "fake ran 0 1".
        setResult("ran", corvale::networkchecker::NetworkTestResultIssue::NoIssue,
                  corvale::networkchecker::NetworkTestResultSeverity::Success);
        dispatchResult();
    }
    // Records every address it is sent, so the test can see which calls reached this test.
    void updateUrl(std::string_view url) override { urls.emplace_back(url); }

    std::vector<std::string> urls;
};

TEST_F(DiagnosticTest, TheRegistryKeepsTheFirstTestOfANameAndRunsOnlyWhatIsAsked)
{
    auto tested = diagnostic(settings());
    auto first = std::make_unique<FakeTest>("fake");
    // The raw pointer is taken before the move, so the urls can still be read once the registry
    // owns the test.
    auto* kept = first.get();
    tested->addTest(std::move(first));
    // A second test named "zscaler": it is refused with an error and the built-in one stays, so
    // the list below is unchanged apart from "fake".
    tested->addTest(std::make_unique<FakeTest>("zscaler"));
    EXPECT_TRUE(log.has("NetworkDiagnostic", "error", "Network test 'zscaler' already pushed into network diagnostics"));
    EXPECT_EQ(tested->availableTests(), (std::vector<std::string>{"zscaler", "lodebin", "fake"}));

    tested->updateUrl("fake", "https://module");
    // No test has this name, so the call reaches no test.
    tested->updateUrl("PatchManagementModule", "https://nobody");
    EXPECT_EQ(kept->urls, std::vector<std::string>{"https://module"});

    // A name twice and an unknown name: the run starts one test and finishes.
    tested->run({"fake", "unknown", "fake"});
    ASSERT_TRUE(runUntil([&] { return delegate.finished(); }));
    runFor(100ms);
    // "fake" is started once although named twice, and "unknown" is skipped.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"fake ran 0 1", "finished"}));
    // No request reached the server, so neither built-in test was started.
    EXPECT_EQ(server.requests().size(), 0u);
}

} // namespace
