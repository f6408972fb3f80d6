// Routes, scripted replies and the request record, over plain HTTP.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "backend/server.h"
#include "client.h"

using namespace std::chrono_literals;
using backend::Framing;
using backend::Reply;
using backend::Request;

namespace {

// Each test gets a fresh server; ASSERT_TRUE in SetUp stops the test before its body if the server
// cannot start, so no test runs against a server without a port.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // A shorter timeout lets a test watch the client give up, as the 50ms fetch of /late does
    // against its 200ms delay.
    client::Connection connection(std::chrono::milliseconds timeout = 5s) const
    {
        return {.port = server.port(), .timeout = timeout};
    }

    // One request on its own connection; the target goes out as given, query included.
    client::Response get(std::string target, std::string method = "GET") const
    {
        return client::fetch(connection(), {.method = std::move(method), .target = std::move(target)});
    }

    backend::Server server;
};

// GET /api/item matches both the exact routes and the /api/ prefix, and the exact GET route wins.
// GET /api/item/7 takes the GET-only /api/item/ prefix over /api/, while POST of the same target
// falls back to /api/. /api lacks the trailing slash, so no prefix matches and the 404 body names
// the method and target.
TEST_F(ServerTest, RoutesPickTheMostSpecificMatch)
{
    server.route("GET", "/api/item", Reply::text(200, "exact GET"));
    server.route("", "/api/item", Reply::text(200, "exact any"));
    server.routePrefix("", "/api/", Reply::text(200, "prefix /api/"));
    server.routePrefix("GET", "/api/item/", Reply::text(200, "prefix /api/item/"));
    // Registering the same method and path twice keeps the later reply, as the 201 "second" case
    // checks.
    server.route("GET", "/replaced", Reply::text(200, "first"));
    server.route("GET", "/replaced", Reply::text(201, "second"));

    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string body;
    };
    std::vector<Case> const cases = {
        {"GET", "/api/item", 200, "exact GET"},
        {"DELETE", "/api/item", 200, "exact any"},
        {"GET", "/api/item?x=1", 200, "exact GET"}, // the query is not part of the path
        {"GET", "/api/item/7", 200, "prefix /api/item/"},
        {"POST", "/api/item/7", 200, "prefix /api/"},
        {"GET", "/api/", 200, "prefix /api/"},
        {"GET", "/replaced", 201, "second"},
        {"GET", "/api", 404, "no route for GET /api"},
        {"GET", "/other", 404, "no route for GET /other"},
    };
    for (auto const& c : cases) {
        // Tags any failure inside the loop with this case's method and target.
        SCOPED_TRACE(c.method + " " + c.target);
        auto response = get(c.target, c.method);
        EXPECT_EQ(response.error, "");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
    }

    // After clearRoutes the exact GET route that answered above is gone, so the same request now
    // gets 404.
    server.clearRoutes();
    EXPECT_EQ(get("/api/item").status, 404);
}

TEST_F(ServerTest, RecordsEveryRequestWithHeadersAndBody)
{
    server.route("PUT", "/upload", [](Request const& request) {
        return Reply::text(200, "got " + std::to_string(request.body.size()) + " bytes");
    });
    // The two-argument string constructor keeps the embedded NUL that a C-string constructor would
    // cut off, so the body is 100000 + 4 = 100004 bytes.
    std::string const body = std::string(100000, 'x') + std::string("\0end", 4);
    auto response = client::fetch(connection(), {.method = "PUT",
                                                 .target = "/upload?name=a%20b",
                                                 .headers = {{"Content-Disposition", "attachment; filename=\"a b\""},
                                                             {"X-Mixed-Case", "v"}},
                                                 .body = body});
    EXPECT_EQ(response.body, "got 100004 bytes");

    // waitFor is given no wait here and returns something testable as empty when no recorded
    // request matches.
    auto seen = server.requests().waitFor(backend::methodAndPathAre("PUT", "/upload"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->target, "/upload?name=a%20b");
    EXPECT_EQ(seen->query, "name=a%20b");
    EXPECT_EQ(seen->body, body);
    EXPECT_FALSE(seen->tls);
    // The lower-case and upper-case lookups find headers sent in mixed case, so header names
    // compare without regard to case; content-length comes from the client's prepare_payload.
    EXPECT_EQ(seen->headers.value("content-length"), "100004");
    EXPECT_EQ(seen->headers.value("x-mixed-case"), "v");
    EXPECT_EQ(seen->headers.value("CONTENT-DISPOSITION"), "attachment; filename=\"a b\"");
}

TEST_F(ServerTest, AnswersExpectContinueBeforeTheBody)
{
    server.route("POST", "/continue", [](Request const& request) { return Reply::text(200, request.body); });
    // The client writes only the header, waits for an interim 100 and treats any other interim
    // status as an error, so an empty error means the server answered Continue before reading the
    // body.
    auto response = client::fetch(connection(), {.method = "POST",
                                                 .target = "/continue",
                                                 .headers = {{"Expect", "100-continue"}},
                                                 .body = "payload"});
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.body, "payload");
}

TEST_F(ServerTest, WaitingForARequestThatNeverComesTimesOut)
{
    auto const start = std::chrono::steady_clock::now();
    // Nothing requests /never, so the 50ms wait runs out; waitForCount(1, 10ms) fails because no
    // request at all reached the server.
    EXPECT_FALSE(server.requests().waitFor(backend::pathIs("/never"), 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_FALSE(server.requests().waitForCount(1, 10ms));
}

TEST_F(ServerTest, ReplyFramings)
{
    std::string const body(10000, 'b');
    server.route("", "/length", Reply{.body = body});
    server.route("", "/chunked", Reply{.body = body, .framing = Framing::Chunked, .pieceSize = 3000});
    server.route("", "/until-close", Reply{.body = body, .framing = Framing::UntilClose});
    server.route("", "/no-content", Reply{.status = 204});

    struct Case {
        std::string method;
        std::string target;
        std::string contentLength;
        bool chunked;
        std::string body;
        bool closes;
    };
    // HEAD keeps Content-Length but gets no body; chunked carries no length; UntilClose carries
    // neither and says Connection: close, since the close marks the body's end; 204 has neither
    // length nor body.
    std::vector<Case> const cases = {
        {"GET", "/length", "10000", false, body, false},
        {"HEAD", "/length", "10000", false, "", false},
        {"GET", "/chunked", "", true, body, false},
        {"GET", "/until-close", "", false, body, true},
        {"GET", "/no-content", "", false, "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto response = get(c.target, c.method);
        EXPECT_EQ(response.error, "");
        EXPECT_EQ(response.headers.value("Content-Length"), c.contentLength);
        EXPECT_EQ(response.chunked, c.chunked);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.headers.value("Connection") == "close", c.closes);
    }
}

TEST_F(ServerTest, KeepsTheConnectionForMoreRequestsUnlessTheReplyCloses)
{
    server.route("GET", "/a", Reply::text(200, "a"));
    server.route("GET", "/closing", Reply{.body = "bye", .closeConnection = true});

    // Both requests share one connection, so an answered second /a proves the connection stayed
    // open.
    auto kept = client::fetchAll(connection(), {{.target = "/a"}, {.target = "/a"}});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].error, "");
    EXPECT_EQ(kept[1].body, "a");

    auto closed = client::fetchAll(connection(), {{.target = "/closing"}, {.target = "/a"}});
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].body, "bye");
    // The server closes after "bye", so the second request on that connection fails.
    EXPECT_NE(closed[1].error, "");
}

TEST_F(ServerTest, DelaysAndPacedBodiesTakeTheirTime)
{
    server.route("GET", "/late", Reply{.body = "late", .delay = 200ms});
    server.route("GET", "/paced", Reply{.body = "0123456789", .pieceSize = 2, .pieceDelay = 40ms});

    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/late").body, "late");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

    auto const pacedStart = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/paced").body, "0123456789");
    // Ten bytes in pieces of two make five pieces with four 40ms gaps between them, hence at least
    // 4 × 40ms = 160ms.
    EXPECT_GE(std::chrono::steady_clock::now() - pacedStart, 4 * 40ms);

    auto impatient = client::fetch(connection(50ms), {.target = "/late"});
    // The 50ms client limit expires well before the 200ms delay, so runFor abandons the exchange
    // and marks it timed out.
    EXPECT_TRUE(impatient.timedOut);
}

TEST_F(ServerTest, ClosingMidReplyLeavesTheBodyShort)
{
    server.route("GET", "/cut", Reply{.body = std::string(1000, 'c'), .closeAfterBodyBytes = 100});
    server.route("GET", "/cut-chunked",
                 Reply{.body = std::string(1000, 'c'), .framing = Framing::Chunked, .pieceSize = 50,
                       .closeAfterBodyBytes = 100});
    // Both framings stop after 100 of the 1000 body bytes. The client has the status from the
    // headers, reports an error from the early close rather than a time-out, and keeps the 100
    // bytes it read.
    for (std::string target : {"/cut", "/cut-chunked"}) {
        SCOPED_TRACE(target);
        auto response = get(target);
        EXPECT_EQ(response.status, 200);
        EXPECT_NE(response.error, "");
        EXPECT_FALSE(response.timedOut);
        EXPECT_EQ(response.body.size(), 100u);
    }
}

TEST_F(ServerTest, AHungRequestIsRecordedAndStopCutsItOff)
{
    server.route("GET", "/hang", Reply::hangForever());
    // The fetch runs on another thread because the hung reply blocks it; waitFor shows the
    // unanswered request was still recorded.
    auto pending = std::async(std::launch::async, [this] { return get("/hang"); });
    ASSERT_TRUE(server.requests().waitFor(backend::pathIs("/hang")));
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);

    auto const start = std::chrono::steady_clock::now();
    server.stop();
    // stop must return within a second even with a connection stuck in a reply that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    auto response = pending.get();
    EXPECT_NE(response.error, "");
    EXPECT_FALSE(response.timedOut);
    // Status 0 shows that no response header ever arrived on the cut connection.
    EXPECT_EQ(response.status, 0);

    // Once stopped, the server takes no new connections.
    auto refused = get("/hang");
    EXPECT_NE(refused.error, "");
}

TEST(ServerOptions, ABodyOverTheLimitIsRefused)
{
    // bodyLimit is inclusive: a body of exactly 1000 bytes is accepted, and 1001 gets 413.
    backend::Server server({.bodyLimit = 1000});
    ASSERT_TRUE(server.start());
    server.route("POST", "/", Reply::text(200, "ok"));
    client::Connection connection{.port = server.port()};
    EXPECT_EQ(client::fetch(connection, {.method = "POST", .body = std::string(1000, 'x')}).status, 200);
    EXPECT_EQ(client::fetch(connection, {.method = "POST", .body = std::string(1001, 'x')}).status, 413);
}

TEST(ServerOptions, StartsAgainAfterStop)
{
    backend::Server server;
    ASSERT_TRUE(server.start());
    server.route("GET", "/", Reply::text(200, "up"));
    server.stop();
    // The route added before stop still answers after the restart. url is built from the current
    // port.
    ASSERT_TRUE(server.start());
    EXPECT_EQ(client::fetch({.port = server.port()}, {}).body, "up");
    EXPECT_EQ(server.url("/x?y=1"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x?y=1");
}

} // namespace
