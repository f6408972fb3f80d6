// HTTP queries against the local backend, plain and over TLS.

#include <thread>

#include <QObject>
#include <QThread>

#include "backend/server.h"
#include "platform_fixture.h"
#include "qtplatform/host_validator.h"

using namespace std::chrono_literals;

namespace {

// Each TEST_P below runs once per value, against the same routes served plainly or over TLS.
enum class Transport { Plain, Tls };

// Gives the instantiated tests readable suffixes, such as "Transports/HttpQueryTest.X/Tls",
// instead of the parameter's index.
std::string transportName(::testing::TestParamInfo<Transport> const& info)
{
    return info.param == Transport::Plain ? "Plain" : "Tls";
}

// The parameter only chooses which of the server's two URLs a query is sent to; the routes and
// checks are the same for both transports.
class HttpQueryTest : public PlatformTest, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override
    {
        // The server's TLS setup comes from the shared PKI. Without it the Tls runs could not
        // succeed, so the test stops here rather than fail later in an obscure way.
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
    }

    std::string url(std::string const& path) const
    {
        return GetParam() == Transport::Plain ? server.url(path) : server.tlsUrl(path);
    }

    IHttpQuery::Ptr query(std::string const& path, Outcome& outcome) { return newQuery(url(path), outcome); }

    // TLS is configured only when the shared PKI exists. If it does not, SetUp's assertion has
    // already failed the test.
    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
};

INSTANTIATE_TEST_SUITE_P(Transports, HttpQueryTest, ::testing::Values(Transport::Plain, Transport::Tls),
                         transportName);

} // namespace

// Header lookup ignores letter case in both directions, and an absent header gives an empty
// string. The raw list keeps the name exactly as the server sent it.
TEST_P(HttpQueryTest, ASuccessfulReplyGivesStatusHeadersAndBody)
{
    server.route("GET", "/hello",
                 backend::Reply{.status = 200, .headers = {{"X-Mixed-Case", "Yes"}}, .body = "hello there"});
    Outcome outcome;
    auto q = query("/hello", outcome);
    q->execute();

    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"finished true"}));
    EXPECT_EQ(q->getStatusCode(), 200);
    EXPECT_EQ(q->getHeader("x-mixed-case"), "Yes");
    EXPECT_EQ(q->getHeader("X-MIXED-CASE"), "Yes");
    EXPECT_EQ(q->getHeader("X-Absent"), "");
    EXPECT_EQ(q->getRawHeaderList().at("X-Mixed-Case"), "Yes");
    EXPECT_EQ(q->getStringResponse(), "hello there");
    EXPECT_EQ(std::string(q->getResponse().begin(), q->getResponse().end()), "hello there");
    EXPECT_FALSE(q->isCanceled());
}

TEST_P(HttpQueryTest, EachOperationSendsItsVerbWithTheBodyAndHeaders)
{
    struct Case {
        IHttpQuery::Operation operation;
        char const* verb;
    };
    for (auto [operation, verb] : {Case{IHttpQuery::GET, "GET"}, Case{IHttpQuery::POST, "POST"},
                                   Case{IHttpQuery::PUT, "PUT"}, Case{IHttpQuery::PATCH, "PATCH"},
                                   Case{IHttpQuery::DELETE, "DELETE"}, Case{IHttpQuery::HEAD, "HEAD"}}) {
        SCOPED_TRACE(verb);
        server.requests().clear();
        server.route(verb, "/op", backend::Reply::text(200, "answer to " + std::string(verb)));
        Outcome outcome;
        auto q = query("/op", outcome);
        q->setOperation(operation);
        q->setRawHeader("X-Request-Id", "42");
        q->setContentType("application/json");
        // Only verbs that carry a body get one, so GET and HEAD show what the server receives
        // without a body.
        if (operation != IHttpQuery::GET && operation != IHttpQuery::HEAD)
            q->setBody(R"({"a":1})");
        q->execute();

        ASSERT_TRUE(runUntilFinished(outcome));
        EXPECT_EQ(outcome.events, (std::vector<std::string>{"finished true"}));
        auto const seen = server.requests().all();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, verb);
        EXPECT_EQ(seen[0].headers.value("x-request-id"), "42");
        EXPECT_EQ(seen[0].headers.value("content-type"), "application/json");
        // A HEAD reply has no body even though the route defines text, so the response stays
        // empty.
        if (operation == IHttpQuery::HEAD) {
            EXPECT_EQ(q->getStringResponse(), "");
        } else {
            EXPECT_EQ(q->getStringResponse(), "answer to " + std::string(verb));
            // For GET the server sees an empty body because none was set. For every other verb it
            // sees the JSON unchanged.
            EXPECT_EQ(seen[0].body, (operation == IHttpQuery::GET ? "" : R"({"a":1})"));
        }
    }
}

TEST_P(HttpQueryTest, AnUnknownOperationIsSentAsGet)
{
    server.route("GET", "/op", backend::Reply::text(200, "got"));
    Outcome outcome;
    auto q = query("/op", outcome);
    // A value that names none of the listed operations falls back to GET, and the fallback is
    // logged as an assert error.
    q->setOperation(static_cast<IHttpQuery::Operation>(6));
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"finished true"}));
    EXPECT_EQ(server.requests().all().at(0).method, "GET");
    EXPECT_TRUE(log.has("assert", "error", "unknown Operation"));
}

TEST_P(HttpQueryTest, AnErrorStatusGivesTheErrorThenFinishedFalseWithTheBody)
{
    struct Case {
        int status;
        char const* error;
    };
    // Each status is turned into its own error, reported before "finished false". The body of the
    // error reply is still readable afterwards.
    for (auto [status, error] : {Case{404, "error ContentNotFoundError"}, Case{500, "error InternalServerError"},
                                 Case{403, "error ContentAccessDenied"}, Case{503, "error ServiceUnavailableError"}}) {
        server.route("GET", "/fail", backend::Reply::text(status, "the reason"));
        Outcome outcome;
        auto q = query("/fail", outcome);
        q->execute();

        ASSERT_TRUE(runUntilFinished(outcome));
        EXPECT_EQ(outcome.events, (std::vector<std::string>{error, "finished false"}));
        EXPECT_EQ(q->getStatusCode(), status);
        EXPECT_EQ(q->getStringResponse(), "the reason");
    }
    // Checked once after the loop: the 404 case must have logged its error name with the reason at
    // error level.
    EXPECT_TRUE(log.has("QtPlatform", "error", "ContentNotFoundError reason:"));
}

TEST_P(HttpQueryTest, DisabledReplyErrorLogsAreWarnings)
{
    Outcome outcome;
    auto q = query("/nothing-here", outcome);
    // The route is never defined, so the server answers 404. The failure is then logged at warning
    // level instead of error.
    q->disableReplyErrorLogs();
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_TRUE(log.has("QtPlatform", "warning", "ContentNotFoundError reason:"));
    EXPECT_FALSE(log.has("QtPlatform", "error", "ContentNotFoundError"));
}

TEST_P(HttpQueryTest, ARefusedConnectionFails)
{
    server.stop(); // its ports stay known, with nobody listening
    Outcome outcome;
    auto q = query("/", outcome);
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"error ConnectionRefusedError", "finished false"}));
    // No reply ever arrived, so the status code stays 0.
    EXPECT_EQ(q->getStatusCode(), 0);
}

TEST_P(HttpQueryTest, AnExpiredTransferTimeoutCancelsTheRequest)
{
    server.route("GET", "/hang", backend::Reply::hangForever());
    Outcome outcome;
    auto q = query("/hang", outcome);
    // The timeout is in seconds: 0.3 means 300 ms with no transfer before the query is canceled.
    q->setTransferTimeout(0.3);
    auto const started = std::chrono::steady_clock::now();
    q->execute();

    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"error OperationCanceledError", "finished false"}));
    EXPECT_TRUE(q->isCanceled());
    // The lower bound shows that the cancel came from the timer and not from an immediate failure.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_P(HttpQueryTest, AbortEndsARunningRequestAsCanceled)
{
    server.route("GET", "/hang", backend::Reply::hangForever());
    Outcome outcome;
    auto q = query("/hang", outcome);
    q->execute();
    // Waiting until the server has seen the request makes sure the abort hits a request that is
    // really in flight.
    ASSERT_TRUE(server.requests().waitFor(backend::pathIs("/hang")));
    q->abort();

    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"error OperationCanceledError", "finished false"}));
    EXPECT_TRUE(q->isCanceled());
    // reset clears the canceled flag, so the same query object can be reused.
    q->reset();
    EXPECT_FALSE(q->isCanceled());
}

TEST_P(HttpQueryTest, AnAbortRightAfterExecuteAbortsTheNewRequest)
{
    server.route("GET", "/hang", backend::Reply::hangForever());
    Outcome outcome;
    auto q = query("/hang", outcome);
    q->execute();
    // With no wait between the calls, the abort must still reach the request that execute just
    // started, not find an empty reply.
    q->abort();
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"error OperationCanceledError", "finished false"}));
}

TEST_P(HttpQueryTest, AbortWithoutARequestOrAfterTheReplyIsGoneOnlyLogs)
{
    Outcome outcome;
    auto q = query("/", outcome);
    // Before any execute there is no reply to abort. The call logs its entry and a warning, and
    // calls no handler.
    q->abort();
    ASSERT_TRUE(runUntil([&] { return log.has("QtPlatform", "warning", "internalAbort failed, reply is empty"); }));
    EXPECT_TRUE(log.has("QtPlatform", "info", "internalAbort"));

    server.route("GET", "/", backend::Reply::text(200, "done"));
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));
    // After the reply has finished and been destroyed, a late abort only logs at debug level. The
    // events list keeps just the earlier "finished true".
    q->abort();
    ASSERT_TRUE(runUntil(
        [&] { return log.has("QtPlatform", "debug", "internalAbort returns, reply has been already destroyed"); }));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"finished true"}));
}

TEST_P(HttpQueryTest, RedirectsAreFollowedOnlyWhenAsked)
{
    // The Location header points at the same transport's /target, so the redirect stays within one
    // scheme.
    server.route("GET", "/moved", backend::Reply{.status = 302, .headers = {{"Location", url("/target")}}});
    server.route("GET", "/target", backend::Reply::text(200, "arrived"));
    for (bool follow : {false, true}) {
        Outcome outcome;
        auto q = query("/moved", outcome);
        if (follow)
            q->setFollowRedirectPolicy();
        q->execute();
        ASSERT_TRUE(runUntilFinished(outcome));
        EXPECT_EQ(outcome.events, (std::vector<std::string>{"finished true"}));
        EXPECT_EQ(q->getStatusCode(), follow ? 200 : 302);
        // When the redirect is not followed, the 302 itself is the result: its status comes back
        // with the route's empty body.
        EXPECT_EQ(q->getStringResponse(), follow ? "arrived" : "");
    }
}

TEST_P(HttpQueryTest, TheTextResponseEndsAChunkAtNulButKeepsCharactersSplitBetweenChunks)
{
    // Pieces "caf\xC3", "\xA9!\0t", "ail": "é" (C3 A9) is split between the
    // first two, the second holds a NUL. Each piece leaves the server only
    // once the query has taken the one before: each is a chunk of its own.
    Outcome outcome;
    auto q = query("/pieces", outcome);
    // The query is also a QObject, so reads of its response can be posted to its own thread.
    auto* object = dynamic_cast<QObject*>(q.get());
    ASSERT_NE(object, nullptr);
    auto* const read = q.get();
    // The server calls this before releasing each piece. It blocks until the query's thread
    // reports how many bytes it holds, so each piece arrives as a chunk of its own.
    auto const taken = [object, read](std::size_t sent) {
        std::size_t received = 0; // the response lives on the query's thread
        QMetaObject::invokeMethod(object, [&] { received = read->getResponse().size(); }, Qt::BlockingQueuedConnection);
        return received >= sent;
    };
    server.route("GET", "/pieces",
                 backend::Reply{.body = std::string("caf\xC3\xA9!\0tail", 11), .pieceSize = 4, .pieceTaken = taken});
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));
    // The raw response keeps all 11 bytes, including the NUL.
    EXPECT_EQ(std::string(q->getResponse().begin(), q->getResponse().end()), std::string("caf\xC3\xA9!\0tail", 11));
    // The second chunk "\xA9!\0t" is cut at its NUL, so "t" is lost while "ail" from the next
    // chunk stays. The split "é" is still joined into whole characters.
    EXPECT_EQ(q->getStringResponse(), "caf\xC3\xA9!ail");
}

TEST_P(HttpQueryTest, DebugLogsOfRequestsHideCredentials)
{
    server.route("GET", "/secret", backend::Reply::text(200, "ok"));
    Outcome outcome;
    auto q = query("/secret", outcome);
    q->setRawHeader("Authorization", "Bearer top-secret-token");
    q->setRawHeader("cookie", "session=top-secret-cookie");
    q->setRawHeader("Proxy-Authorization", "Basic top-secret-basic");
    q->setRawHeader("X-Visible", "shown");
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));

    // The server still receives the real header; only the debug log replaces its value.
    EXPECT_EQ(server.requests().all().at(0).headers.value("Authorization"), "Bearer top-secret-token");
    EXPECT_TRUE(log.has("QtPlatform", "debug", "Authorization: <hidden>"));
    EXPECT_TRUE(log.has("QtPlatform", "debug", "X-Visible: shown"));
    // Every log line is searched, so a secret cannot slip out through any other message either.
    for (auto const& line : log.lines())
        EXPECT_EQ(line.message.find("top-secret"), std::string::npos) << line.message;
}

TEST_P(HttpQueryTest, AQueryReleasedWhileItsResultIsQueuedCallsNoHandler)
{
    server.route("GET", "/", backend::Reply::text(200, "ok"));
    Outcome outcome;
    auto q = query("/", outcome);
    q->execute();
    // waitForFinished returns once the request has ended on the query's thread, while the handler
    // calls are still queued for this thread.
    ASSERT_TRUE(q->waitForFinished(10000)); // the result task is queued now
    q.reset();
    // The loop runs long enough to deliver anything still queued. Because the query was released,
    // nothing may reach the outcome.
    runFor(200ms);
    EXPECT_TRUE(outcome.events.empty());
}

TEST_P(HttpQueryTest, AQueryReleasedWhileItsRequestRunsCallsNoHandler)
{
    // The 300 ms delay keeps the request running while the query is released. runFor then waits
    // twice that long, so any late reply would have been delivered.
    server.route("GET", "/slow", backend::Reply{.body = "late", .delay = 300ms});
    Outcome outcome;
    auto q = query("/slow", outcome);
    q->execute();
    ASSERT_TRUE(server.requests().waitFor(backend::pathIs("/slow")));
    q.reset();
    runFor(600ms);
    EXPECT_TRUE(outcome.events.empty());
}

TEST_P(HttpQueryTest, WaitForFinishedReturnsOnceTheQueryEnded)
{
    server.route("GET", "/", backend::Reply::text(200, "ok"));
    Outcome outcome;
    auto q = query("/", outcome);
    // Before execute there is nothing to finish, so the wait runs out after 50 ms and returns
    // false.
    EXPECT_FALSE(q->waitForFinished(50));
    q->execute();
    EXPECT_TRUE(q->waitForFinished(10000));
    EXPECT_EQ(q->getStatusCode(), 200);
    EXPECT_TRUE(q->waitForFinished(0)); // a late wait does not block
}

// ---- the host allow-list ----

namespace {

class AllowListTest : public PlatformTest {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    // The validator is a process-wide instance, so its patterns are emptied again after each test
    // to keep allow-all for the other tests.
    void TearDown() override { HostValidator::instance().setAllowedHostPatterns({}); }

    backend::Server server;
};

} // namespace

TEST_F(AllowListTest, ARefusedHostFailsBeforeExecuteReturnsAndSendsNothing)
{
    server.route("", "/", backend::Reply::text(200, "ok"));
    HostValidator::instance().setAllowedHostPatterns({"*.example.com"});
    fixtures::TempDir files;
    fixtures::writeFile(files / "upload.txt", "data");

    struct Case {
        char const* name;
        std::function<void(IHttpQuery&)> start;
        char const* logLine;
    };
    Case const cases[] = {
        {"execute", [](IHttpQuery& q) { q.execute(); }, "failed to call internalExecute: URL is not allowed"},
        {"transferFile", [&](IHttpQuery& q) { q.transferFile((files / "upload.txt").string()); },
         "failed to call internalTransferFile: URL is not allowed"},
        {"downloadFile", [&](IHttpQuery& q) { q.downloadFile((files / "download.txt").string()); },
         "failed to call internalDownloadFile: URL is not allowed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        auto q = newQuery(server.url("/"), outcome);
        c.start(*q);
        // The events are checked without running the loop, so both the error and "finished false"
        // must already have been delivered before the start call returned.
        EXPECT_EQ(outcome.events, (std::vector<std::string>{"error HostNotAllowedError", "finished false"}));
        EXPECT_TRUE(log.has("QtPlatform", "error", c.logLine));
    }
    // Running the loop afterwards gives any late request a chance to reach the server. The request
    // count and the missing download file show that none did.
    runFor(200ms);
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(files / "download.txt"));
}

TEST_F(AllowListTest, TheOwnerMayReleaseARefusedQueryInsideTheErrorHandler)
{
    HostValidator::instance().setAllowedHostPatterns({"allowed.example.com"});
    auto q = platform->createQuery();
    q->setUrl(server.url("/"));
    std::vector<std::string> events;
    q->setErrorHandler([&](IHttpQuery::Error error) {
        events.push_back(toString(error));
        // The owner drops its only pointer to the query while the query is still reporting the
        // refusal.
        q.reset();
    });
    q->setFinishedHandler([&](bool) { events.push_back("finished"); });
    // The raw pointer is taken beforehand because q is emptied inside the handler.
    IHttpQuery* raw = q.get();
    raw->execute();
    // After the release inside the error handler, the finished handler is not called.
    EXPECT_EQ(events, std::vector<std::string>{"HostNotAllowedError"});
    EXPECT_EQ(q, nullptr);
    // The loop runs on after the release so that any work left queued for the query gets its
    // chance to run.
    runFor(100ms);
}
