// Local pointer movement: when the customer's own moves count as input.

#include "input/server/local_movement.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const QVXTimePoint kStart = QVXTimePoint(100s);

// Samples every `step` from `from` until `to` (both after kStart, the
// pointer one pixel further each time): the times that registered input.
std::vector<milliseconds> movement(milliseconds from, milliseconds to, milliseconds step)
{
    CQVXInjectedPoints injected;
    CQVXLocalMovement local({0, 0}, kStart);
    std::vector<milliseconds> registered;
    std::int32_t x = 0;
    for (milliseconds t = from; t <= to; t += step)
        if (local.Examine({++x, 0}, kStart + t, injected))
            registered.push_back(t);
    return registered;
}

TEST(LocalMovement, RegistersOnlySteadyMovementOfHalfASecond)
{
    struct Case {
        const char* what;
        milliseconds to;
        milliseconds step;
        std::vector<milliseconds> registered;
    };
    const Case cases[] = {
        // Examined at 1 s, 1.11 s, 1.22 s ... (every 100 ms at most): a run
        // from 1 s is 501 ms long at the sample of 1.55 s.
        {"0.6 s of moves every 10 ms", 1600ms, 10ms, {1550ms}},
        {"1.7 s of moves: again after each 501 ms and more", 2700ms, 10ms, {1550ms, 2210ms}},
        {"a nudge of 0.3 s", 1300ms, 10ms, {}},
        {"0.45 s", 1450ms, 10ms, {}},
        {"samples 400 ms apart", 5000ms, 400ms, {}},
        {"samples 300 ms apart still make a run", 2000ms, 300ms, {1600ms}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(movement(1000ms, c.to, c.step), c.registered) << c.what;
}

TEST(LocalMovement, APointerThatStaysPutIsNoSample)
{
    CQVXInjectedPoints injected;
    CQVXLocalMovement local({5, 5}, kStart);
    // The same position over and over never opens a run.
    for (milliseconds t = 1000ms; t < 3000ms; t += 10ms)
        EXPECT_FALSE(local.Examine({5, 5}, kStart + t, injected));
}

TEST(LocalMovement, ThePointsOfTheProgramsOwnMovesDoNotCount)
{
    CQVXInjectedPoints injected;
    CQVXLocalMovement local({0, 0}, kStart);
    bool registered = false;
    // The program moves the pointer along; the watch reports each position
    // (within a pixel) without the own-event ring having claimed it.
    for (milliseconds t = 1000ms; t <= 2000ms; t += 10ms) {
        std::int32_t const x = static_cast<std::int32_t>(t.count() / 10);
        injected.Add({x, 100}, kStart + t);
        registered = local.Examine({x + 1, 99}, kStart + t, injected) || registered;
    }
    EXPECT_FALSE(registered);
}

TEST(LocalMovement, InjectedPointsAreTakenUpToTheMatchAndStayBounded)
{
    CQVXInjectedPoints points;
    for (std::int32_t i = 0; i < 10000; ++i)
        points.Add({i, i}, kStart + milliseconds(i / 100));
    EXPECT_EQ(points.Size(), CQVXInjectedPoints::kMaxPoints);

    CQVXInjectedPoints ordered;
    for (std::int32_t x : {10, 20, 30})
        ordered.Add({x, 0}, kStart);
    EXPECT_TRUE(ordered.TakeMatch({21, 1}, kStart)); // takes 10 and 20
    EXPECT_EQ(ordered.Size(), 1u);
    EXPECT_FALSE(ordered.TakeMatch({50, 0}, kStart)); // takes the rest
    EXPECT_EQ(ordered.Size(), 0u);

    // None older than a second: the point (1, 1) is gone when it is seen.
    CQVXInjectedPoints aging;
    aging.Add({1, 1}, kStart);
    aging.Add({5, 5}, kStart + 600ms);
    EXPECT_EQ(aging.Size(), 2u);
    EXPECT_FALSE(aging.TakeMatch({1, 1}, kStart + 1500ms));
    EXPECT_EQ(aging.Size(), 0u);
}

} // namespace
