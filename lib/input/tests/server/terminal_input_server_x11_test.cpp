// The terminal input server on an X server of the test's own: the customer's
// input (XTest on a connection of the test's, which the program cannot tell
// from a device's) against the technician's requests, and the server's end.

#include "input/server/terminal_input_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures/child_process.h"
#include "osapi/key_poster.h"
#include "osapi/own_input_events.h"
#include "support/runtime_log.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTransportDown = 3, kTransportUp = 2;
constexpr std::uint32_t kNoScanCode = 111; // a transport code without a key: the host posts nothing

class ServerOnX : public ::testing::Test {
protected:
    ServerOnX() { start(); }

    void start()
    {
        server = IQVXTerminalInputServer::ForDisplay(xvfb.display());
        ASSERT_TRUE(server->Start());
    }

    // A request that is applied without posting anything.
    QVXRESULT probe() { return server->GenerateKeyboardEvent({kTransportDown, kNoScanCode, 0, 0, false}); }
    QVXRESULT move(std::int32_t x, std::int32_t y)
    {
        return server->GenerateMouseEvent({x, y, CQVXMouseEventArgs::maMove, CQVXMouseEventArgs::mbNone, false});
    }

    // Returns once the local-input watch has handled everything the server
    // handled before: it has claimed a key the program posts now.
    void waitForTheWatch()
    {
        auto const count = [] {
            auto const events = osapi::OwnInputEvents::instance().events();
            return std::count_if(events.begin(), events.end(), [](auto const& event) { return event.claimed; });
        };
        auto const before = count();
        ASSERT_TRUE(marker->postKey(marker->keycode("FK13"), true, 0));
        ASSERT_TRUE(marker->postKey(marker->keycode("FK13"), false, 0));
        ASSERT_TRUE(fixtures::eventually([&] { return count() >= before + 2; }));
    }

    // The customer moves the pointer every 10 ms for `duration`.
    void customerMoves(std::chrono::milliseconds duration, std::chrono::milliseconds step = 10ms)
    {
        auto const start = Clock::now();
        int x = 100;
        for (auto next = start; next - start <= duration; next += step) {
            std::this_thread::sleep_until(next);
            client.fakeMotion(x++, 200);
        }
    }

    input_test::RuntimeLog log;
    fixtures::PrivateXvfb xvfb{640, 480};
    fixtures::XClient client{xvfb.display()};
    std::unique_ptr<osapi::IKeyPoster> marker = osapi::createKeyPoster(xvfb.display());
    std::unique_ptr<IQVXTerminalInputServer> server;
};

TEST_F(ServerOnX, TheCustomerMovingThePointerSteadilyRefusesRequestsForAboutTwoSeconds)
{
    EXPECT_EQ(probe(), QVX_OK);
    customerMoves(600ms);
    auto const moved = Clock::now();
    ASSERT_TRUE(fixtures::eventually([&] { return probe() == QVX_E_TIS_LOCAL_INPUT; }, 1s));
    EXPECT_EQ(move(10, 10), QVX_E_TIS_LOCAL_INPUT);
    ASSERT_TRUE(fixtures::eventually([&] { return probe() == QVX_OK; }, 10s));
    auto const refusedFor = Clock::now() - moved;
    EXPECT_GE(refusedFor, 1s);
    EXPECT_LE(refusedFor, 4s);
    EXPECT_EQ(move(10, 10), QVX_OK);
}

TEST_F(ServerOnX, ANudgeOrSparseMovesDoNot)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds duration;
        std::chrono::milliseconds step;
    };
    const Case cases[] = {
        {"a nudge of 0.2 s", 200ms, 10ms},
        {"moves 400 ms apart for 2 s", 2000ms, 400ms},
    };
    for (auto const& c : cases) {
        customerMoves(c.duration, c.step);
        waitForTheWatch();
        EXPECT_EQ(probe(), QVX_OK) << c.what;
    }
}

TEST_F(ServerOnX, AKeyTheCustomerHoldsRefusesRequestsWhileItIsDown)
{
    client.fakeKey("LFSH", true);
    waitForTheWatch();
    EXPECT_EQ(probe(), QVX_E_TIS_LOCAL_INPUT);
    EXPECT_EQ(move(10, 10), QVX_E_TIS_LOCAL_INPUT);
    client.fakeKey("LFSH", false);
    waitForTheWatch();
    EXPECT_EQ(probe(), QVX_OK);
    EXPECT_EQ(move(10, 10), QVX_OK);
}

TEST_F(ServerOnX, TheProgramsOwnMovesAndKeysNeverRefuseRequests)
{
    // Moves for a second, with a key held now and then: all accepted.
    auto const start = Clock::now();
    int moves = 0;
    for (auto next = start; next - start <= 1s; next += 5ms) {
        std::this_thread::sleep_until(next);
        ASSERT_EQ(move(50 + moves % 300, 60 + moves % 200), QVX_OK) << moves;
        if (moves % 20 == 0) {
            ASSERT_EQ(server->GenerateKeyboardEvent({kTransportDown, 80, 0, 0, false}), QVX_OK) << moves; // left Shift
        }
        if (moves % 20 == 10) {
            ASSERT_EQ(server->GenerateKeyboardEvent({kTransportUp, 80, 0, 0, false}), QVX_OK) << moves;
        }
        ++moves;
    }
    waitForTheWatch();
    EXPECT_EQ(probe(), QVX_OK);
}

TEST_F(ServerOnX, ItsEndLeavesNoButtonOrKeyDown)
{
    ASSERT_EQ(server->GenerateMouseEvent({20, 20, CQVXMouseEventArgs::maButtonDown, CQVXMouseEventArgs::mbLeft, false}),
              QVX_OK);
    ASSERT_EQ(server->GenerateKeyboardEvent({kTransportDown, 65, 0, 0, false}), QVX_OK); // A
    ASSERT_TRUE(fixtures::eventually([&] { return client.pointerButtons() != 0 && !client.keysDown().empty(); }));
    server.reset();
    EXPECT_EQ(client.pointerButtons(), 0u);
    EXPECT_TRUE(client.keysDown().empty());
}

TEST_F(ServerOnX, ItEndsCleanlyWhileInputFlows)
{
    // The customer moves on a thread of the test's while the technician's
    // requests queue up and the server goes.
    std::atomic<bool> moving{true};
    std::thread customer([&] {
        fixtures::XClient mover(xvfb.display());
        for (int x = 0; moving; x = (x + 1) % 600)
            mover.fakeMotion(x, 100);
    });
    for (int round = 0; round < 3; ++round) {
        server->EnableOverrideFunction(false);
        for (int i = 0; i < 300; ++i) {
            move(i, i % 400);
            server->GenerateKeyboardEvent({kTransportDown, 65 + static_cast<std::uint32_t>(i % 20), 0, 0, false});
            if (i % 50 == 0)
                server->GenerateMouseEvent({i, 10, CQVXMouseEventArgs::maButtonDown, CQVXMouseEventArgs::mbRight, false});
        }
        server.reset();
        EXPECT_EQ(client.pointerButtons(), 0u) << round;
        EXPECT_TRUE(client.keysDown().empty()) << round;
        start();
    }
    moving = false;
    customer.join();
}

} // namespace
