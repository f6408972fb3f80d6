// The log socket's server end in this process: frames, the owner, failure
// reports, the end, and the socket file.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <spdlog/common.h>

#include <QJsonObject>

#include "collector_fixture.h"
#include "fixtures/unix_socket.h"
#include "local_socket_server.h"
#include "qtplatform/local_server_rules.h"

namespace {

using namespace loggertest;
using loggerprocess::LocalSocketServer;

// Builds one framed event whose JSON carries the given app and message; app and message are pasted
// in as they are, so they must not hold quotes or backslashes. The default app is the one the
// owner cases below treat as "not an owner application", so a plain frameOf never makes its sender
// the owner.
std::string frameOf(std::string const& message, std::string const& app = "RemoteControl")
{
    return fixtures::textFrame(R"({"app":")" + app + R"(","message":")" + message + R"("})");
}

// Each test builds its own LocalSocketServer from the collector fixture's params and options; the
// socket is looked for at var/tmp/inst-1 under the root given by HELMORA_ROOT, the same id as
// makeParams' -InstallationId.
class LocalSocketServerTest : public CollectorTest {
protected:
    // The server binds its socket inside var/tmp under the fixture root, so that folder must exist
    // before makeServer runs.
    LocalSocketServerTest() { std::filesystem::create_directories(dir / "var/tmp"); }
    // The server is built from the fixture's params and options, so it is destroyed here, before
    // the members and base fixture it uses.
    ~LocalSocketServerTest() override { logServer.reset(); }

    // Any earlier server is destroyed before the new one binds the same socket path, and
    // finishedCount restarts at zero so each case counts only its own server's finished signals.
    LocalSocketServer& makeServer(std::vector<std::string> const& tokens = {},
                                  loggerprocess::LoggerTimings timings = fastTimings())
    {
        logServer.reset();
        finishedCount = 0;
        params = makeParams(tokens);
        logServer = std::make_unique<LocalSocketServer>(*params, options(timings));
        // The owner tests wait for this to reach exactly 1 and expect it to stay 0 for every other
        // case.
        QObject::connect(logServer.get(), &LocalSocketServer::finished, [this] { ++finishedCount; });
        return *logServer;
    }

    // EXPECT rather than ASSERT because ASSERT cannot return from a function with a value; an
    // invalid socket is still returned and the caller's later write or check fails.
    fixtures::UnixSocket connect() const
    {
        auto socket = fixtures::UnixSocket::connectTo(socketPath);
        EXPECT_TRUE(socket.valid());
        return socket;
    }
    // Runs the loop until the server has closed `socket`.
    static bool closed(fixtures::UnixSocket const& socket)
    {
        // Each short closedByPeer wait is one turn of runUntil, so the server's event loop on this
        // thread runs between waits; the default timeout applies.
        return runUntil([&] { return socket.closedByPeer(20ms); });
    }
    // Until the collector holds `count` events.
    bool collected(std::size_t count)
    {
        // Exact equality: a collector that took more events than `count` also never satisfies it
        // and times out.
        return runUntil([&] { return logServer->collector().batchSize() == count; });
    }

    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", dir.path().string()};
    std::filesystem::path const socketPath = dir / "var/tmp/inst-1";
    std::unique_ptr<LocalSocketServer> logServer;
};

TEST_F(LocalSocketServerTest, FramesAreReadWholeWhetherTheyArriveTogetherOrInPieces)
{
    makeServer();
    ASSERT_TRUE(logServer->isListening());
    // 0666 lets every local user open the socket file; which connections count is left to the
    // server's own peer check.
    EXPECT_EQ(fixtures::fileMode(socketPath), 0666) << "every user may connect; the peer check decides";

    auto client = connect();
    // Two frames in one write must give two events.
    ASSERT_TRUE(client.write(frameOf("1") + frameOf("2")));
    ASSERT_TRUE(collected(2));
    auto const third = frameOf("3");
    // Only the first 7 bytes of the third frame: a partial frame must be held, not collected.
    ASSERT_TRUE(client.write(third.substr(0, 7)));
    runFor(100ms);
    // After 100ms of loop the partial frame still adds nothing.
    EXPECT_EQ(logServer->collector().batchSize(), 2u);
    // The rest of frame 3, frame 4, a frame whose count is 0, and frame 5 in one write; the
    // expected list of five messages shows the zero-count frame adds no event and does not end the
    // connection.
    ASSERT_TRUE(client.write(third.substr(7) + frameOf("4") + fixtures::frameCount(0) + frameOf("5")));

    // fastTimings keeps the batch timer at 60s, so this upload is not the timer's.
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_EQ(uploadedMessages(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(LocalSocketServerTest, TheOwnerIsTheParentsServiceAndItsLeavingEndsTheIntake)
{
    // The test process's own pid stands as the logger's parent process.
    std::string const self = std::to_string(::getpid());
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::vector<std::string> frames;
        bool owner;
    };
    Case const cases[] = {
        {"the attended service", {"-ParentProcessId", self}, {frameOf("a", "Attended")}, true},
        {"the agent, after events of others", {"-ParentProcessId", self},
         {frameOf("a", "UnattendedUi"), frameOf("b", "Unattended")}, true},
        {"any owner application without a parent given", {}, {frameOf("a", "CustomerAttendedApp")}, true},
        {"an owner application from another process", {"-ParentProcessId", "1"}, {frameOf("a", "Attended")}, false},
        {"not an owner application", {"-ParentProcessId", self}, {frameOf("a", "RemoteControl")}, false},
        {"not JSON", {"-ParentProcessId", self}, {fixtures::textFrame("Attended")}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        makeServer(c.tokens);
        // The bystander connects first and never writes; for owner cases it must be closed too
        // when the owner leaves.
        auto bystander = connect();
        auto client = connect();
        for (auto const& frame : c.frames)
            ASSERT_TRUE(client.write(frame));
        // A frame that is not JSON yields no event, so that case waits for none.
        auto const events = c.name == std::string("not JSON") ? 0u : c.frames.size();
        ASSERT_TRUE(collected(events));

        // Closing the client is the owner leaving; only the cases marked owner end the server.
        client.close();
        if (c.owner) {
            ASSERT_TRUE(runUntil([&] { return finishedCount == 1; }));
            EXPECT_FALSE(logServer->isListening());
            EXPECT_TRUE(closed(bystander)) << "every connection closes";
            EXPECT_FALSE(std::filesystem::exists(socketPath));
        } else {
            // Non-owner cases wait 300ms, then expect no finished signal and a server still
            // listening.
            runFor(300ms);
            EXPECT_EQ(finishedCount, 0);
            EXPECT_TRUE(logServer->isListening());
        }
    }
}

TEST_F(LocalSocketServerTest, OnlyTheOwnerHearsOfFailedUploads)
{
    // Every upload fails with 500, so failure reports are produced.
    ingestion.answer(backend::Reply::json(500, "{}"));
    makeServer({"-ParentProcessId", std::to_string(::getpid())});
    auto owner = connect();
    auto other = connect();
    ASSERT_TRUE(owner.write(frameOf("1", "Attended")));
    // The owner's event is collected before the other client writes, so the owner is known by the
    // time uploads start failing.
    ASSERT_TRUE(collected(1));
    ASSERT_TRUE(other.write(frameOf("2") + frameOf("3") + frameOf("4") + frameOf("5")));

    ASSERT_TRUE(runUntil([&] { return owner.readable(0ms); }));
    std::string const text = "LoggerProcess Query Error Occured, error: InternalServerError";
    // The owner must receive exactly the frame textFrame makes of the error text.
    EXPECT_EQ(owner.read(4 + 2 * text.size()), fixtures::textFrame(text));
    runFor(200ms);
    // After 200ms more the other client has still received nothing.
    EXPECT_FALSE(other.readable(0ms));
}

TEST_F(LocalSocketServerTest, WithoutAnOwnerTheIntakeEndsAfterTheOwnerWait)
{
    auto timings = fastTimings();
    // With the owner wait cut to 300ms, a frame from a non-owner does not stop the server from
    // finishing.
    timings.ownerWait = 300ms;
    makeServer({}, timings);
    auto client = connect();
    ASSERT_TRUE(client.write(frameOf("not the owner")));
    ASSERT_TRUE(runUntil([&] { return finishedCount == 1; }, 5s));
    EXPECT_FALSE(logServer->isListening());
}

TEST_F(LocalSocketServerTest, AMalformedFrameDropsOnlyItsConnection)
{
    makeServer();
    auto bad = connect();
    auto good = connect();
    // The test name calls this frame malformed; only this connection is closed, the other keeps
    // delivering.
    ASSERT_TRUE(bad.write(fixtures::frameCount(3) + "abc"));
    ASSERT_TRUE(closed(bad));
    ASSERT_TRUE(good.write(frameOf("still here")));
    EXPECT_TRUE(collected(1));
}

TEST_F(LocalSocketServerTest, OneUserHoldsABoundedNumberOfConnections)
{
    makeServer();
    // Connections are taken in the order they came: those beyond the bound
    // are closed at once, the others stay.
    std::vector<fixtures::UnixSocket> held;
    // Fills the default per-user bound exactly; every connection here comes from the same user.
    for (std::size_t i = 0; i < localsocket::Limits{}.maxConnectionsPerUser; ++i)
        held.push_back(connect());
    auto refused = connect();
    EXPECT_TRUE(closed(refused));
    // The refused connection closes while the last accepted one stays open.
    EXPECT_FALSE(held.back().closedByPeer(1ms));

    // Once one has gone (and the server has seen it go), another is taken.
    // The server runs on this thread: a connection it refuses is closed
    // within one turn of the loop.
    held.pop_back();
    // Each try connects, lets the server run 100ms, and keeps the connection only if it was not
    // closed; the server may need several turns to notice the dropped one.
    EXPECT_TRUE(runUntil([&] {
        auto again = connect();
        runFor(100ms);
        if (again.closedByPeer(1ms))
            return false;
        held.push_back(std::move(again));
        return true;
    }));
    // Taking the new connection leaves the older ones open.
    EXPECT_FALSE(held.front().closedByPeer(1ms));
}

TEST_F(LocalSocketServerTest, ALeftOverSocketFileIsReplacedButALiveServerIsNot)
{
    {
        // A socket file nobody listens at any more.
        auto const stale = fixtures::UnixSocket::listenAt(socketPath);
        ASSERT_TRUE(stale.valid());
    }
    // The stale listener is gone but its socket file remains at the path.
    ASSERT_TRUE(std::filesystem::is_socket(socketPath));
    makeServer();
    EXPECT_TRUE(logServer->isListening());
    // Destroying this server frees the path for the live listener below.
    logServer.reset();

    auto const live = fixtures::UnixSocket::listenAt(socketPath);
    ASSERT_TRUE(live.valid());
    makeServer();
    // With another process's listener on the path the new server does not listen, and the running
    // listener keeps receiving connections.
    EXPECT_FALSE(logServer->isListening());
    auto client = connect();
    EXPECT_TRUE(live.accept(1s).valid()) << "the running server keeps its socket";
}

TEST_F(LocalSocketServerTest, ThisProcesssOwnLinesReachTheCollectorOnItsThread)
{
    makeServer();
    // logSink is called from another thread; the JSON line and the non-JSON line both go in from
    // there.
    std::thread other([this] {
        logServer->logSink(spdlog::level::info, R"({"app":"LoggerProcess","message":"from a thread"})" "\n");
        logServer->logSink(spdlog::level::info, "not JSON\n");
    });
    other.join();
    // Nothing reaches the collector until the loop on this thread runs.
    EXPECT_EQ(logServer->collector().batchSize(), 0u) << "delivered on the server's thread, later";
    // This line has no trailing newline and is still taken as an event.
    logServer->logSink(spdlog::level::info, R"({"app":"LoggerProcess","message":"from here"})");
    // Two events: the thread's JSON line and this one; the "not JSON" line adds none.
    EXPECT_TRUE(collected(2));
}

} // namespace
