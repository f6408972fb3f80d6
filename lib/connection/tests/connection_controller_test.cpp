// The connection controller over a recording transport, on a scheduler whose
// clock the test moves: states and requests, losses and their back-off, the
// session's expiry mark in the parameter file, the secondary and fallback
// URLs, which reasons may end the installation, and stopping.

#include "connection/connection_controller.h"

#include <gtest/gtest.h>

#include "common/logging/ilog_manager.h"
#include "fake_connection.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "recording_delegate.h"
#include "scheduler_fixture.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"

using namespace std::chrono_literals;
using common::ConnectionController;
using Reason = common::IConnectionDelegate::DisconnectReason;
using State = common::IConnectionController::State;
using Event = common::IConnectionController::Event;

namespace {

// What a completion was called with, in order.
struct Completions {
    // Each call hands out a new completion that appends to the same results vector in call order.
    // The lambda captures this, so a Completions object must outlive every completion it gave out.
    // Each test keeps to that by declaring it in the scope that checks it.
    common::IConnection::OnSent record()
    {
        return [this](bool sent) { results.push_back(sent); };
    }
    std::vector<bool> results;
};

// The controller runs on a task queue of a scheduler whose clock moves only when the test advances
// it. Its parameters go through a Params object backed by a JSON file in a temporary folder.
class ConnectionControllerTest : public ::testing::Test {
protected:
    ConnectionControllerTest()
    {
        // Trace level is needed because one test looks for the trace-level "state change" message.
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
        // The file layer is read-write so that the controller's expiry mark reaches the file on
        // disk, where storedExpiry reads it back.
        params.addLayer(
            std::make_unique<common::JsonFileParams>(parameterFile, common::IParams::AccessLevel::ReadWrite), 2, false);
        // Building a controller here lets single-run tests start at once; looping tests call
        // makeController again for each case.
        makeController();
    }

    // Resetting in the body destroys the controller before any member. The delegate, params,
    // scheduler and the fields its transport's callbacks write therefore still exist while it
    // shuts down.
    ~ConnectionControllerTest() override { controller.reset(); }

    // A fresh controller (and transport) in Disconnected, with the delegate set.
    void makeController()
    {
        // Resetting first destroys the old transport, whose onDestroyed nulls connection. Clearing
        // heard afterwards drops anything the old controller reported while going away.
        controller.reset();
        delegate.heard.clear();
        connects.clear();
        auto transport = std::make_unique<FakeConnection>();
        // connection does not own the transport; the controller does. It turns null when the
        // controller destroys the transport, through onDestroyed.
        connection = transport.get();
        // Every connect is stamped with the manual clock's time, which secondsUntilNextConnect
        // measures against.
        connection->onConnect = [this](std::string const& url) { connects.push_back({url, clock->now()}); };
        connection->onDestroyed = [this] { connection = nullptr; };
        ConnectionController::Options options;
        // Wall time is the fixed start plus the manual clock's elapsed time, so it advances
        // exactly as clock->advance does. wallMinutesNow uses the same sum.
        options.now = [this] {
            return wallClockStart +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(clock->now().time_since_epoch());
        };
        // The tests expect a wait of the base plus this draw. Returning min (0) gives the base,
        // and returning max gives twice the base, e.g. 5 s or 10 s for the first retry.
        options.randomNumber = [this](std::int32_t min, std::int32_t max) {
            spreadAsked.emplace_back(min, max);
            return widestSpread ? max : min;
        };
        // Requests posted to this queue run only when runDue drives the scheduler. This is how
        // tests tell synchronous forwarding from queued work.
        controller = std::make_unique<ConnectionController>(
            scheduler->getTaskQueue("ConnectionController"), std::move(transport), params,
            common::ILogger::create("ConnectionController"), std::move(options));
        controller->setDelegate(&delegate);
    }

    // Runs every task that is due now; the clock stands still.
    void runDue()
    {
        // The cap of fifty runs bounds the loop and is taken as enough for one step's tasks,
        // including tasks those tasks post.
        for (int i = 0; i < 50; ++i)
            scheduler->runNextTask({}, false);
    }

    // Lets `duration` pass in steps of a second, running each task when it falls due.
    void pass(std::chrono::seconds duration)
    {
        // Whole-second steps run a task at the first second it is due. Measured waits are
        // therefore whole seconds.
        for (auto passed = 0s; passed < duration; passed += 1s) {
            clock->advance(1s);
            runDue();
        }
    }

    // Takes the controller from Disconnected to Connected.
    void connectTo(std::string const& url)
    {
        // The start is queued, runDue makes the transport connect, and the report is posted back
        // and handled by the second runDue. An ASSERT in a helper only leaves the helper, so the
        // calling test goes on after a failure here.
        controller->requestStart(url);
        runDue();
        connection->reportConnected();
        runDue();
        ASSERT_EQ(controller->currentState(), State::Connected);
    }

    // The transport reports a loss with `reason`, as the controller hears it.
    void lose(Reason reason = Reason::ReconnectNeeded)
    {
        // Recording the time and connect count here is what secondsUntilNextConnect measures from.
        // The reason is stored on the fake because reportDisconnected passes the stored reason.
        lossAt = clock->now();
        connectsAtLoss = connects.size();
        connection->reason = reason;
        connection->reportDisconnected();
        runDue();
    }

    // The seconds from the last loss to the first connect after it, or -1
    // when none came within `limit`.
    int secondsUntilNextConnect(std::chrono::seconds limit = 300s)
    {
        // An instant reconnect connects inside lose()'s own runDue. The loop then never runs, and
        // the result is 0. A 5 s back-off needs five steps and gives 5.
        for (auto passed = 0s; connects.size() == connectsAtLoss && passed < limit; passed += 1s) {
            clock->advance(1s);
            runDue();
        }
        // Minus one means no connect came within the limit.
        if (connects.size() == connectsAtLoss)
            return -1;
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(connects[connectsAtLoss].at - lossAt).count());
    }

    // How many connects happen while `duration` passes.
    std::size_t connectsWithin(std::chrono::seconds duration)
    {
        // Counts connects made while the clock advances by duration, running due tasks along the
        // way.
        const auto before = connects.size();
        pass(duration);
        return connects.size() - before;
    }

    std::string storedExpiry() const
    {
        return common::JsonFileParams(parameterFile, common::IParams::AccessLevel::ReadOnly)
            .getValue("SessionExpirationTime", "<none>");
    }

    // Minutes since the epoch on the controller's wall clock.
    std::int64_t wallMinutesNow() const
    {
        // Same sum as options.now, truncated to whole minutes. For example, 1'704'067'230 s
        // truncates to 28'401'120 minutes.
        return std::chrono::duration_cast<std::chrono::minutes>(
                   (wallClockStart + clock->now().time_since_epoch()).time_since_epoch())
            .count();
    }

    // One transport connect: its url and the manual clock's time.
    struct Connect {
        std::string url;
        std::chrono::steady_clock::time_point at;
    };

    SchedulerFixture schedulerFixture;
    // These initializers read schedulerFixture, so it must stay declared above them.
    std::shared_ptr<common::ManualTaskClock> clock = schedulerFixture.clock;
    std::shared_ptr<common::TaskScheduler> scheduler = schedulerFixture.makeScheduler();
    fixtures::LogCapture log;
    fixtures::TempDir folder;
    // Depends on folder being declared, and so constructed, before it.
    std::filesystem::path parameterFile = folder / "unattended.json";
    // The controller holds this by reference, so it must outlive the controller.
    common::Params params;
    // 2024-01-01 00:00:30 UTC when the test starts.
    std::chrono::system_clock::time_point wallClockStart{std::chrono::seconds(1'704'067'230)};
    // Chooses which end of each requested range the random draw returns.
    bool widestSpread = false;
    // Every range the controller asks the random draw for, in order.
    std::vector<std::pair<std::int32_t, std::int32_t>> spreadAsked;
    std::vector<Connect> connects;
    // Set by lose() as the start point for secondsUntilNextConnect.
    std::chrono::steady_clock::time_point lossAt;
    std::size_t connectsAtLoss = 0;
    // Declared before controller so that it outlives the controller that points at it.
    RecordingDelegate delegate;
    // Raw and non-owning; onDestroyed resets it to null.
    FakeConnection* connection = nullptr;
    // Declared last, so among members it is destroyed first, although the destructor has already
    // reset it.
    std::unique_ptr<ConnectionController> controller;
};

} // namespace

TEST(ConnectionNames, ReasonsStatesAndEventsHaveTheirNames)
{
    // A local capture, since there is no fixture, to see the assertion messages.
    fixtures::LogCapture log;
    const char* const reasons[] = {"NoReason",
                                   "QuitRequested",
                                   "ReconnectNeeded",
                                   "InstantReconnectNeeded",
                                   "ProxyAuthenticationRequired",
                                   "PublicKeyAndCompanyIdMismatch",
                                   "DeviceManagementNotAvailable",
                                   "ConnectionControllerTimeout",
                                   "HostNotFound",
                                   "ProvisioningSslErrorOccurred",
                                   "TooManyReconnect",
                                   "NotAuthorized"};
    // Relies on the enumerators having the values 0 to 11 in this order.
    for (int value = 0; value < 12; ++value)
        EXPECT_EQ(common::IConnectionDelegate::ToString(static_cast<Reason>(value)), reasons[value]);
    // Twelve and minus one fall outside the enum. Each must give an empty name and an
    // assert-category error; clearing the log per value makes each hit count.
    for (int value : {12, -1}) {
        log.clear();
        EXPECT_EQ(common::IConnectionDelegate::ToString(static_cast<Reason>(value)), "");
        EXPECT_TRUE(
            log.has("assert", "error", "Not all control paths return value in DisconnectReason enum conversion"));
    }

    const char* const states[] = {"Disconnected", "Connecting", "Connected", "Disconnecting",
                                  "Restarting",   "Stopping",   "Stopped",   "Unknown"};
    for (int value = 0; value < 8; ++value)
        EXPECT_EQ(common::IConnectionController::ToString(static_cast<State>(value)), states[value]);
    const char* const events[] = {
        "Start",       "Stop",          "Restart",          "Connected",           "Disconnected", "MessageReceive",
        "MessageSend", "ZaravEvazSend", "DeviceUpdateSend", "ReprovisioningStart", "Unknown"};
    for (int value = 0; value < 11; ++value)
        EXPECT_EQ(common::IConnectionController::ToString(static_cast<Event>(value)), events[value]);
    // An out-of-range event maps to "Unknown"; no assertion is checked for events.
    EXPECT_EQ(common::IConnectionController::ToString(static_cast<Event>(-1)), "Unknown");
}

TEST_F(ConnectionControllerTest, ConnectsCarriesMessagesBothWaysAndForwardsSettingsAtOnce)
{
    controller->addToConnectionHeader("Authorization", "token");
    controller->clearConnectionHeader();
    controller->setProxyUserPass(L"agent", L"secret");
    controller->simulateBackendHostShutdown();
    // All four reach the transport before any runDue, so they act in the calling task.
    EXPECT_EQ(connection->calls, (std::vector<std::string>{"header Authorization=token", "clear headers",
                                                           "proxy credentials agent", "simulate shutdown"}))
        << "these act in the caller's task";
    connection->calls.clear();

    controller->requestStart("wss://backend.example/ws");
    EXPECT_TRUE(connection->calls.empty()) << "requests wait for the controller's queue";
    runDue();
    EXPECT_EQ(connection->calls, std::vector<std::string>{"connect wss://backend.example/ws"});
    // The fake starts with ReconnectNeeded, so this holds whether the controller sets that reason
    // or leaves it.
    EXPECT_EQ(connection->reason, Reason::ReconnectNeeded);
    EXPECT_TRUE(log.has("ConnectionController", "info", "start, url: 'wss://backend.example/ws'"));
    EXPECT_EQ(controller->currentState(), State::Connecting);

    connection->reportConnected("proxy.example", 3128);
    runDue();
    EXPECT_EQ(delegate.heard, std::vector<std::string>{"connected proxy.example:3128 127.0.0.1"});
    EXPECT_EQ(controller->currentState(), State::Connected);
    EXPECT_TRUE(log.has("ConnectionController", "trace", "state change from 'Connecting' to 'Connected'"));

    connection->reportMessage("abc");
    runDue();
    EXPECT_EQ(delegate.last(), "message abc");

    Completions completions;
    controller->requestSendMessage({1, 2, 3}, completions.record());
    controller->requestSendDeviceUpdate(R"({"os":"linux"})", completions.record());
    controller->requestSendZaravEvazUpdate({4}, "request-1", completions.record());
    // A null completion is allowed. The test still calls the completion stored with this send, so
    // the controller must hand the transport a callable one.
    controller->requestSendMessage({5}, nullptr);
    controller->requestStartReprovisioning();
    runDue();
    // Three sends and one message: four entries in sent, while the reprovisioning request goes to
    // calls.
    ASSERT_EQ(connection->sent.size(), 4u);
    EXPECT_EQ(connection->sent[0].kind, "message");
    EXPECT_EQ(connection->sent[0].message, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(connection->sent[1].kind, "device update");
    EXPECT_EQ(std::string(connection->sent[1].message.begin(), connection->sent[1].message.end()), R"({"os":"linux"})");
    EXPECT_EQ(connection->sent[2].kind, "quick view");
    EXPECT_EQ(connection->calls.back(), "reprovisioning");
    EXPECT_TRUE(completions.results.empty()) << "the transport reports the result";
    connection->sent[0].onSent(true);
    connection->sent[1].onSent(false);
    connection->sent[2].onSent(true);
    connection->sent[3].onSent(true); // no completion given: nothing to call
    // Only the three given completions record a result, in the order the test fired them.
    EXPECT_EQ(completions.results, (std::vector<bool>{true, false, true}));

    // A second start while connected is dropped, and no new connect is made.
    controller->requestStart("wss://other.example/ws");
    runDue();
    EXPECT_TRUE(log.has("ConnectionController", "warning", "drop event 'Start' in 'Connected'"));
    EXPECT_EQ(controller->currentState(), State::Connected);
}

// Each case reaches its state on a fresh controller, then sends a message, a device update and a
// quick-view update.
TEST_F(ConnectionControllerTest, SendsFailAtOnceWhileNotConnectedAndAreDroppedOnceStopping)
{
    struct Case {
        const char* name;
        std::function<void()> reach;
        State state;
        // What the completions of a message, a device update and a quick-view
        // update are called with.
        std::vector<bool> results;
    };
    // Two results for three requests means one of the three completions is not called at all in
    // these states.
    const Case cases[] = {
        {"disconnected", [] {}, State::Disconnected, {false, false}},
        {"connecting", [&] { controller->requestStart("wss://a"); }, State::Connecting, {false, false}},
        {"restarting",
         [&] {
             // Restarting lasts until the transport reports the close, and here it never does.
             connectTo("wss://a");
             controller->requestRestart();
         },
         State::Restarting,
         {false, false}},
        {"stopping",
         [&] {
             // Start and stop run in one runDue; the stop then waits in Stopping for the
             // transport's report.
             controller->requestStart("wss://a");
             controller->requestStop("bye");
         },
         State::Stopping,
         {}},
        {"stopped", [&] { controller->requestStop(""); }, State::Stopped, {}},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        makeController();
        test.reach();
        runDue();
        ASSERT_EQ(controller->currentState(), test.state);
        Completions completions;
        controller->requestSendMessage({1}, completions.record());
        controller->requestSendDeviceUpdate("update", completions.record());
        controller->requestSendZaravEvazUpdate({2}, "id", completions.record());
        runDue();
        EXPECT_EQ(completions.results, test.results);
        // In no state does a request reach the transport.
        EXPECT_TRUE(connection->sent.empty());
        EXPECT_EQ(controller->currentState(), test.state);
    }
}

TEST_F(ConnectionControllerTest, TheBackoffGrowsWithEveryRetryUntilTheSessionIsEstablished)
{
    for (bool widest : {false, true}) {
        SCOPED_TRACE(widest ? "widest spread" : "no spread");
        widestSpread = widest;
        makeController();
        connectTo("wss://primary");

        // Losses while connected and while connecting alike; a successful
        // connect in between does not reset the count.
        const std::int32_t bases[] = {5, 7, 9, 13, 21, 37, 60, 60, 60};
        // Clearing spreadAsked and log per retry confines the checks to this loss.
        for (std::size_t retry = 0; retry < std::size(bases); ++retry) {
            SCOPED_TRACE(retry);
            spreadAsked.clear();
            log.clear();
            lose();
            // With the widest spread the wait doubles, e.g. retry 3 with base 13 waits 26 s.
            const auto expected = widest ? 2 * bases[retry] : bases[retry];
            EXPECT_EQ(delegate.last(), "disconnected reconnect ReconnectNeeded");
            // Exactly one draw per loss, over zero to the base.
            EXPECT_EQ(spreadAsked, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, bases[retry]}}));
            EXPECT_TRUE(
                log.has("ConnectionController", "info", "requestStart after " + std::to_string(expected) + " seconds"));
            EXPECT_EQ(secondsUntilNextConnect(), expected);
            EXPECT_EQ(connects.back().url, "wss://primary");
            // Reconnecting on even retries only makes losses alternate between Connected and
            // Connecting. The count grows through both.
            if (retry % 2 == 0) {
                connection->reportConnected();
                runDue();
            }
        }
        EXPECT_TRUE(log.has("ConnectionController", "info",
                            "ConnectionController::OnDisconnected with reason: ReconnectNeeded with reconnect"));

        // After this, the count starts over: the next loss waits the first base, 5 s or 10 s.
        controller->sessionEstablished();
        lose();
        EXPECT_EQ(secondsUntilNextConnect(), widest ? 10 : 5) << "an established session starts over";
    }
}

TEST_F(ConnectionControllerTest, TheReasonDecidesWhetherAndWhenToReconnect)
{
    struct Case {
        Reason reason;
        std::string heard;
        int seconds; // until the next connect, -1 for none
    };
    // Only the first two reasons lead to a retry. The rest are final and bring no connect within
    // 300 s.
    const Case cases[] = {
        {Reason::InstantReconnectNeeded, "disconnected reconnect InstantReconnectNeeded", 0},
        {Reason::HostNotFound, "disconnected reconnect HostNotFound", 5},
        {Reason::QuitRequested, "disconnected final QuitRequested", -1},
        {Reason::ConnectionControllerTimeout, "disconnected final ConnectionControllerTimeout", -1},
        {Reason::TooManyReconnect, "disconnected final TooManyReconnect", -1},
        {Reason::ProvisioningSslErrorOccurred, "disconnected final ProvisioningSslErrorOccurred", -1},
        {Reason::NoReason, "disconnected final NoReason", -1},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.heard);
        makeController();
        controller->requestStart("wss://primary");
        runDue();
        lose(test.reason);
        EXPECT_EQ(delegate.heard, std::vector<std::string>{test.heard});
        // Only an instant reconnect is already Connecting after the loss, since its connect runs
        // within lose()'s runDue. A HostNotFound loss waits 5 s like an ordinary one.
        EXPECT_EQ(controller->currentState(), test.seconds == 0 ? State::Connecting : State::Disconnected);
        EXPECT_EQ(secondsUntilNextConnect(), test.seconds);
    }

    // An instant reconnect still counts as a retry: the next loss waits longer.
    makeController();
    controller->requestStart("wss://primary");
    runDue();
    lose(Reason::InstantReconnectNeeded);
    ASSERT_EQ(secondsUntilNextConnect(), 0);
    lose(Reason::ReconnectNeeded);
    EXPECT_EQ(secondsUntilNextConnect(), 7);
}

TEST_F(ConnectionControllerTest, OnlyTheBackendsAuthenticatedWordEndsTheInstallation)
{
    for (Reason reason :
         {Reason::PublicKeyAndCompanyIdMismatch, Reason::DeviceManagementNotAvailable, Reason::NotAuthorized}) {
        const auto name = common::IConnectionDelegate::ToString(reason);
        for (bool vouches : {false, true}) {
            SCOPED_TRACE(name + (vouches ? " from an authenticated statement" : " from the transport"));
            makeController();
            // Set before connecting; the fake answers reportsAuthenticatedBackendVerdicts with
            // this flag.
            connection->vouchesForVerdicts = vouches;
            connectTo("wss://primary");
            // Cleared so the warning check sees only this loss.
            log.clear();
            lose(reason);
            // A vouched reason is final, while an unvouched one is heard as ReconnectNeeded and
            // retried after the first base, 5 s.
            if (vouches) {
                EXPECT_EQ(delegate.last(), "disconnected final " + name);
                EXPECT_EQ(secondsUntilNextConnect(), -1);
            } else {
                EXPECT_EQ(delegate.last(), "disconnected reconnect ReconnectNeeded");
                EXPECT_TRUE(log.has("ConnectionController", "warning",
                                    "Disconnect reason " + name +
                                        " is not an authenticated statement of the backend, using ReconnectNeeded "
                                        "instead"));
                EXPECT_EQ(secondsUntilNextConnect(), 5);
            }
        }
    }
}

TEST_F(ConnectionControllerTest, EveryOpeningIsAnnouncedFirstSoAHeaderSetThenGoesWithIt)
{
    // The owner rebuilds its header at each notice, numbered by the opening.
    delegate.onOpening = [this] {
        controller->clearConnectionHeader();
        controller->addToConnectionHeader("Authorization", "opening-" + std::to_string(delegate.openings));
    };
    // The header calls come before the connect, so the notice runs before the transport is told to
    // connect.
    auto const opening = [](int n, std::string const& url) {
        return std::vector<std::string>{"clear headers", "header Authorization=opening-" + std::to_string(n),
                                        "connect " + url};
    };
    std::vector<std::string> expected;
    auto const expect = [&](std::vector<std::string> const& calls) {
        expected.insert(expected.end(), calls.begin(), calls.end());
    };

    connectTo("wss://primary"); // the first opening
    expect(opening(1, "wss://primary"));
    lose(); // the controller's own retry, after the back-off
    ASSERT_EQ(secondsUntilNextConnect(), 5);
    expect(opening(2, "wss://primary"));
    connection->reportConnected();
    runDue();
    // The dropped start adds no call. The restart adds a disconnect with empty details.
    controller->requestStart("wss://ignored"); // dropped while connected: no opening, no notice
    controller->requestRestart();
    runDue();
    expect({"disconnect "});
    lose();
    // The loss after the restart waits the second base, 7 s, since the earlier loss already took
    // the first.
    ASSERT_EQ(secondsUntilNextConnect(), 7);
    expect(opening(3, "wss://primary"));
    controller->setWebsiteUrls("wss://secondary", "wss://fallback");
    // No report of connected came after the third opening, so this loss happens while connecting.
    // Its retry waits the third base, 9 s.
    lose(); // a loss while connecting: the retry goes to the secondary address
    ASSERT_EQ(secondsUntilNextConnect(), 9);
    expect(opening(4, "wss://secondary"));
    lose(Reason::QuitRequested); // no retry, so no opening
    EXPECT_EQ(secondsUntilNextConnect(), -1);

    // The full call sequence, in order, across all four openings.
    EXPECT_EQ(connection->calls, expected);
    EXPECT_EQ(delegate.openings, 4);
}

TEST_F(ConnectionControllerTest, RetriesGoToTheSecondaryUrlUntilItFailsThenToTheFallback)
{
    controller->setWebsiteUrls("wss://secondary", "wss://fallback");
    connectTo("wss://primary");
    // Retries 0 to 5 wait less than the longest back-off; retries 6 to 10
    // count a failure each; the start after the fifth goes to the fallback.
    for (int loss = 0; loss < 12; ++loss) {
        lose();
        ASSERT_NE(secondsUntilNextConnect(), -1);
    }
    std::vector<std::string> urls;
    for (auto const& connect : connects)
        urls.push_back(connect.url);
    std::vector<std::string> expected{"wss://primary"};
    expected.insert(expected.end(), 10, "wss://secondary");
    expected.insert(expected.end(), 2, "wss://fallback");
    EXPECT_EQ(urls, expected);
    // The switch is logged once, though two connects went to the fallback.
    EXPECT_EQ(log.count("ConnectionController", "warning", "Secondary URL failure, using fallback URL instead"), 1u);

    // New URLs start the failure count over, but not the back-off: four
    // more long waits on the new secondary URL, then the new fallback.
    controller->setWebsiteUrls("wss://secondary-2", "wss://fallback-2");
    // Cleared so the urls list holds only connects after the new URLs; lose() reads the size
    // afresh.
    connects.clear();
    // The back-off stays at 60 s. The failure count restarts, so the fifth loss sends its retry to
    // the new fallback.
    for (int loss = 0; loss < 5; ++loss) {
        lose();
        EXPECT_EQ(secondsUntilNextConnect(), 60);
    }
    urls.clear();
    for (auto const& connect : connects)
        urls.push_back(connect.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"wss://secondary-2", "wss://secondary-2", "wss://secondary-2",
                                              "wss://secondary-2", "wss://fallback-2"}));
}

TEST_F(ConnectionControllerTest, TheSessionExpiryMarkLivesInTheParameterFileWhileDisconnected)
{
    controller->setTimeout(3min);
    connectTo("wss://primary");
    // No mark exists while connected.
    EXPECT_EQ(storedExpiry(), "<none>");

    // Read before the loss with no clock movement in between, so it is the loss's minute. The
    // stored value is that minute count plus 3.
    const auto firstLoss = wallMinutesNow();
    lose();
    EXPECT_EQ(storedExpiry(), std::to_string(firstLoss + 3));
    EXPECT_TRUE(log.has("ConnectionController", "info",
                        "Session is in a disconnected state, it will be expired in 3 minutes if it can not connect "
                        "successfully."));

    // Some 125 s after the first loss, still inside the three minutes. The second loss is not
    // expired, and it leaves the mark as it was.
    ASSERT_EQ(secondsUntilNextConnect(), 5);
    pass(120s);
    lose();
    EXPECT_FALSE(log.has("ConnectionController", "info", "Session is expired, could not connect in time."));
    EXPECT_EQ(storedExpiry(), std::to_string(firstLoss + 3)) << "the mark stays from the first loss";

    ASSERT_EQ(secondsUntilNextConnect(), 7);
    // Now about 252 s have passed since the first loss, beyond three minutes. The loss is expired,
    // but the transport's reason replaces the timeout.
    pass(120s);
    lose();
    EXPECT_TRUE(log.has("ConnectionController", "info", "Session is expired, could not connect in time."));
    EXPECT_TRUE(log.has("ConnectionController", "info",
                        "Disconnect reason is changed since the connection is disconnected from: "
                        "ConnectionControllerTimeout to: ReconnectNeeded, using the latest one."));
    EXPECT_EQ(delegate.last(), "disconnected reconnect ReconnectNeeded") << "the transport's reason wins";

    ASSERT_NE(secondsUntilNextConnect(), -1);
    connection->reportConnected();
    runDue();
    EXPECT_EQ(storedExpiry(), "<none>") << "a successful connect removes the mark";

    // A mark that is not a number has long expired.
    ASSERT_TRUE(params.setValue("SessionExpirationTime", "soon", false));
    log.clear();
    lose();
    EXPECT_TRUE(log.has("ConnectionController", "info", "Session is expired, could not connect in time."));
}

TEST_F(ConnectionControllerTest, AProxyAskingForCredentialsEndsTheAttemptWithoutRetry)
{
    controller->requestStart("wss://primary");
    runDue();
    // The delegate is asked during the report itself, without the queue. The transport's reason is
    // set to ProxyAuthenticationRequired.
    connection->reportProxyCredentialsNeeded("proxy.example:3128");
    EXPECT_EQ(delegate.heard, std::vector<std::string>{"proxy proxy.example:3128"}) << "asked at once";
    EXPECT_EQ(connection->reason, Reason::ProxyAuthenticationRequired);
    // The queued handling then settles the controller in Disconnected.
    runDue();
    EXPECT_EQ(controller->currentState(), State::Disconnected);

    // The transport's own report of the same attempt comes too late.
    connection->reportDisconnected();
    runDue();
    EXPECT_TRUE(log.has("ConnectionController", "warning", "drop event 'Disconnected' in 'Disconnected'"));
    EXPECT_EQ(connectsWithin(300s), 0u);
    EXPECT_EQ(delegate.heard, std::vector<std::string>{"proxy proxy.example:3128"}) << "no disconnect reported";

    // The credentials reach the transport at once, so they precede the queued connect.
    controller->setProxyUserPass(L"agent", L"secret");
    controller->requestStart("wss://primary");
    runDue();
    EXPECT_EQ(connection->calls.back(), "connect wss://primary");
    EXPECT_EQ(connection->calls[connection->calls.size() - 2], "proxy credentials agent");
}

TEST_F(ConnectionControllerTest, WhatThisControllerDoesNotOfferIsAnAssertionAndNothingElse)
{
    // Returns an empty string and logs an assert-category error. backoffOnNextConnection only
    // logs, leaving the next wait at the first base.
    EXPECT_EQ(controller->getStoredShadow(), "");
    controller->backoffOnNextConnection();
    EXPECT_TRUE(log.has("assert", "error", "getStoredShadow is not overridden in current connectioncontroller"));
    EXPECT_TRUE(
        log.has("assert", "error", "backoffOnNextConnection is not overridden in current connectioncontroller"));
    controller->requestStart("wss://primary");
    runDue();
    lose();
    EXPECT_EQ(secondsUntilNextConnect(), 5) << "the next back-off is unchanged";
}

TEST_F(ConnectionControllerTest, AStopEndsInStoppedAndIsFinal)
{
    struct Case {
        const char* name;
        std::function<void()> reach;
        // The transport's calls after the stop request, and whether the
        // transport must then report its disconnect.
        std::vector<std::string> calls;
        bool waitsForTransport;
    };
    // From Disconnected a stop calls nothing on the transport and ends at once. From Connecting or
    // Connected it sends disconnect "bye" and waits in Stopping.
    const Case cases[] = {
        {"disconnected", [] {}, {}, false},
        {"connecting", [&] { controller->requestStart("wss://a"); }, {"disconnect bye"}, true},
        {"connected", [&] { connectTo("wss://a"); }, {"disconnect bye"}, true},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        makeController();
        test.reach();
        runDue();
        connection->calls.clear();
        delegate.heard.clear();

        controller->requestStop("bye");
        runDue();
        EXPECT_EQ(connection->calls, test.calls);
        // The reason is set through setDisconnectReason, which the fake does not record in calls.
        // That is why the disconnected case has no calls yet still shows QuitRequested.
        EXPECT_EQ(connection->reason, Reason::QuitRequested);
        if (test.waitsForTransport) {
            EXPECT_EQ(controller->currentState(), State::Stopping);
            EXPECT_TRUE(delegate.heard.empty());
            connection->reportDisconnected();
            runDue();
        }
        EXPECT_EQ(controller->currentState(), State::Stopped);
        // The delegate hears NoReason as final, whatever reason the transport reported.
        EXPECT_EQ(delegate.heard, std::vector<std::string>{"disconnected final NoReason"});

        // After Stopped, start and restart are dropped, and no connect follows within 300 s.
        controller->requestStart("wss://a");
        controller->requestRestart();
        runDue();
        EXPECT_EQ(controller->currentState(), State::Stopped);
        EXPECT_TRUE(log.has("ConnectionController", "warning", "drop event 'Start' in 'Stopped'"));
        EXPECT_EQ(connectsWithin(300s), 0u);
    }
}

TEST_F(ConnectionControllerTest, ARestartClosesAndReconnectsAfterTheBackoff)
{
    connectTo("wss://primary");
    controller->requestRestart();
    runDue();
    // The restart's close carries empty details.
    EXPECT_EQ(connection->calls.back(), "disconnect ");
    EXPECT_EQ(controller->currentState(), State::Restarting);

    // Messages still arriving are passed on.
    connection->reportMessage("late");
    runDue();
    EXPECT_EQ(delegate.last(), "message late");
    lose();
    EXPECT_EQ(delegate.last(), "disconnected reconnect ReconnectNeeded");
    EXPECT_EQ(secondsUntilNextConnect(), 5);

    // A stop that comes while the connection closes for a restart is not
    // lost: the close ends the controller, and no retry follows.
    makeController();
    connectTo("wss://primary");
    controller->requestRestart();
    // Both are queued together. The stop finds the restart's close under way and waits for the
    // same report.
    controller->requestStop("bye");
    runDue();
    EXPECT_EQ(controller->currentState(), State::Stopping);
    lose();
    // That one report ends the controller in Stopped, with a final notice and no retry.
    EXPECT_EQ(controller->currentState(), State::Stopped);
    EXPECT_EQ(delegate.last(), "disconnected final NoReason");
    EXPECT_EQ(connectsWithin(300s), 0u);

    // A restart while disconnected closes what is not open and waits for the report.
    makeController();
    // Even with nothing open, the restart calls disconnect and waits for the transport's report
    // before going back to Disconnected.
    controller->requestRestart();
    runDue();
    EXPECT_EQ(connection->calls, std::vector<std::string>{"disconnect "});
    EXPECT_EQ(controller->currentState(), State::Restarting);
    lose();
    EXPECT_EQ(controller->currentState(), State::Disconnected);
    EXPECT_EQ(secondsUntilNextConnect(), 5);
}

TEST_F(ConnectionControllerTest, InterruptionsAndResumptionsReachTheDelegateThroughTheQueue)
{
    connectTo("wss://primary");
    delegate.heard.clear();
    // The controller is the transport's delegate. Its handlers post to the queue, so nothing is
    // heard until runDue.
    connection->getDelegate()->onConnectionInterrupted();
    connection->getDelegate()->onConnectionResumed();
    EXPECT_TRUE(delegate.heard.empty());
    runDue();
    EXPECT_EQ(delegate.heard, (std::vector<std::string>{"interrupted", "resumed"}));
    EXPECT_EQ(controller->currentState(), State::Connected);
    EXPECT_TRUE(log.has("ConnectionController", "info", "connection interrupted"));
}

TEST_F(ConnectionControllerTest, StopRunsQueuedRequestsWithdrawsTheRetryAndDestroysTheTransport)
{
    connectTo("wss://primary");
    // The loss leaves a retry due in 5 s, which stop must withdraw.
    lose();
    ASSERT_TRUE(log.has("ConnectionController", "info", "requestStart after 5 seconds"));
    Completions completions;
    controller->requestSendMessage({1}, completions.record());
    controller->requestSendZaravEvazUpdate({2}, "id", completions.record());
    // Queued before stop, yet the delegate never hears it, as the last notice check shows.
    connection->reportMessage("ignored once stopping");
    const auto connectsBefore = connects.size();
    const auto before = clock->now();

    // stop runs the queued message and quick-view requests: the message completion gets false, and
    // the quick-view one is not called. It destroys the transport without advancing the clock.
    EXPECT_TRUE(controller->stop());
    EXPECT_EQ(completions.results, std::vector<bool>{false}) << "the queued message request ran";
    EXPECT_EQ(connection, nullptr) << "the transport is destroyed";
    EXPECT_EQ(connects.size(), connectsBefore) << "the withdrawn retry opened nothing";
    EXPECT_LT(clock->now() - before, 1s) << "stop did not wait for the retry";
    EXPECT_EQ(delegate.last(), "disconnected reconnect ReconnectNeeded");
    EXPECT_TRUE(controller->isStopped());

    // A second stop returns false, and later requests open no connection.
    EXPECT_FALSE(controller->stop());
    controller->requestStart("wss://primary");
    controller->setProxyUserPass(L"agent", L"secret");
    controller->addToConnectionHeader("name", "value");
    EXPECT_EQ(connectsWithin(60s), 0u);
}

TEST_F(ConnectionControllerTest, StoppingClosesTheTransportAsItsLastWord)
{
    std::vector<std::string> callsAtTheEnd;
    // Replaced before connecting so that the calls are captured just before the transport dies.
    connection->onDestroyed = [&] {
        callsAtTheEnd = connection->calls;
        connection = nullptr;
    };
    connectTo("wss://primary");
    // The reset must stay in the body. onDestroyed writes the local callsAtTheEnd, which would be
    // gone by the time the fixture's destructor ran.
    controller.reset();
    ASSERT_FALSE(callsAtTheEnd.empty());
    EXPECT_EQ(callsAtTheEnd.back(), "disconnect ");
    // Only the connect was heard: the final close reaches the transport but produces no notice.
    EXPECT_EQ(delegate.heard, std::vector<std::string>{"connected :0 127.0.0.1"})
        << "the final close is not reported: the transport is detached first";
}
