// How the main loop is paced: it ticks while a task waits, sleeps while none
// does, and a push wakes it. The loop is driven by hand on a manual clock.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/taskscheduler/taskscheduler.h"

using namespace std::chrono_literals;

namespace {

// The scheduler as a platform's loop sees it, with the wakes counted.
class HandDrivenLoop final : public common::TaskScheduler {
public:
    explicit HandDrivenLoop(std::shared_ptr<common::ITaskClock> clock)
        : TaskScheduler(10ms, common::ILogger::create("TaskScheduler"), std::move(clock))
    {
    }

    int run(std::vector<std::string> const&) override { return 0; }
    void quit(int) override {}

    using TaskScheduler::loopEnded;
    using TaskScheduler::loopStarted;
    using TaskScheduler::loopTick;
    using TaskScheduler::untilNextTick;

    std::atomic<int> wakes{0};

private:
    void wakeLoop() override { ++wakes; }
};

class LoopPacingTest : public ::testing::Test {
protected:
    common::Task record(std::string label)
    {
        return [this, label = std::move(label)](bool&, std::size_t) { ran.push_back(label); };
    }

    std::vector<std::string> ran;
    std::shared_ptr<common::ManualTaskClock> clock = std::make_shared<common::ManualTaskClock>();
    std::shared_ptr<HandDrivenLoop> loop = std::make_shared<HandDrivenLoop>(clock);
    std::unique_ptr<common::ITaskQueue> queue = loop->getTaskQueue("Component");
};

} // namespace

TEST_F(LoopPacingTest, TheLoopSleepsWhileNoTaskWaitsAndTheFirstPushWakesIt)
{
    EXPECT_FALSE(loop->loopStarted());
    queue->push(record("a"));
    queue->push(record("b"));
    EXPECT_EQ(loop->wakes, 1); // only the push that found it asleep

    EXPECT_TRUE(loop->loopTick());
    EXPECT_FALSE(loop->loopTick()); // "b" ran and nothing is left
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

    std::thread([&] { queue->push(record("from another thread")); }).join();
    EXPECT_EQ(loop->wakes, 2);
    EXPECT_FALSE(loop->loopTick());
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(LoopPacingTest, OneDueTaskPerTickWhileWorkExists)
{
    for (auto label : {"a", "b", "c"})
        queue->push(record(label));
    ASSERT_TRUE(loop->loopStarted());
    EXPECT_EQ(loop->wakes, 0); // no loop was asleep when they came

    EXPECT_TRUE(loop->loopTick());
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(loop->loopTick());
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(loop->loopTick());
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(LoopPacingTest, AWaitingDelayedTaskKeepsTheLoopTickingUntilItRunsOnTime)
{
    struct Case {
        std::chrono::milliseconds idle; // asleep this long before the push
        std::chrono::milliseconds delay;
    };
    EXPECT_FALSE(loop->loopStarted());
    for (auto [idle, delay] : {Case{0ms, 50ms}, Case{3ms, 25ms}, Case{10min, 50ms}, Case{10min, 0ms}}) {
        EXPECT_FALSE(loop->loopTick()); // asleep
        clock->advance(idle);
        const auto pushed = clock->now();
        queue->push(record("delayed"), delay);

        // Tick as a 10 ms timer would, from the first tick the pacing allows.
        clock->advance(loop->untilNextTick());
        for (;;) {
            const bool ticking = loop->loopTick();
            if (!ran.empty()) {
                EXPECT_FALSE(ticking); // nothing left to wait for
                break;
            }
            ASSERT_TRUE(ticking) << "asleep with a task waiting";
            clock->advance(10ms);
        }
        const auto ranAfter = clock->now() - pushed;
        EXPECT_GE(ranAfter, delay - 1ms) << "idle " << idle.count() << " ms, delay " << delay.count() << " ms";
        EXPECT_LT(ranAfter, std::max<std::chrono::nanoseconds>(delay, 10ms) + 10ms)
            << "idle " << idle.count() << " ms, delay " << delay.count() << " ms";
        ran.clear();
    }
}

TEST_F(LoopPacingTest, TicksAreNeverCloserThanOneInterval)
{
    struct Case {
        std::chrono::nanoseconds sinceLastTick; // when the push wakes the loop
        std::chrono::nanoseconds wait;          // before the first tick
    };
    EXPECT_FALSE(loop->loopStarted());
    EXPECT_EQ(loop->untilNextTick(), 0ns); // no tick yet
    for (auto [since, wait] : {Case{0ns, 10ms}, Case{3ms, 7ms}, Case{9'999'999ns, 1ns}, Case{10ms, 0ns}, Case{1h, 0ns}}) {
        EXPECT_FALSE(loop->loopTick());
        clock->advance(since);
        queue->push(record("woken"));
        EXPECT_EQ(loop->untilNextTick(), wait) << since.count() << " ns after the last tick";
        clock->advance(loop->untilNextTick());
        EXPECT_FALSE(loop->loopTick());
    }
    EXPECT_EQ(ran.size(), 5u);
}

TEST_F(LoopPacingTest, WithoutALoopPushesWakeNothing)
{
    queue->push(record("before the loop"));
    EXPECT_TRUE(loop->loopStarted());
    EXPECT_FALSE(loop->loopTick());
    loop->loopEnded();
    queue->push(record("after the loop"));
    EXPECT_EQ(loop->wakes, 0);
    // A loop that starts again ticks at once for what waits.
    EXPECT_TRUE(loop->loopStarted());
}
