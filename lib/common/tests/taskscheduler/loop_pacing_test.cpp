// How the main loop is paced: it ticks when a task is due, sleeps until then
// or while none waits, and a push that needs an earlier tick wakes it. The loop is driven by hand on a manual clock.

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

TEST_F(LoopPacingTest, AWaitingDelayedTaskWakesTheLoopOnlyWhenItIsDue)
{
    struct Case {
        std::chrono::milliseconds idle; // asleep this long before the push
        std::chrono::milliseconds delay;
        int ticks; // the loop's wake-ups until the task ran
    };
    EXPECT_FALSE(loop->loopStarted());
    for (auto [idle, delay, ticks] : {Case{0ms, 50ms, 1}, Case{3ms, 25ms, 1}, Case{10min, 50ms, 1}, Case{10min, 0ms, 1},
                                      Case{0ms, 1min, 1}, Case{2s, 24h, 1}}) {
        EXPECT_FALSE(loop->loopTick()); // asleep
        clock->advance(idle);
        const auto pushed = clock->now();
        queue->push(record("delayed"), delay);

        // Tick when the pacing says, as the platform's timer does.
        int ticked = 0;
        for (;;) {
            clock->advance(loop->untilNextTick());
            ++ticked;
            const bool ticking = loop->loopTick();
            if (!ran.empty()) {
                EXPECT_FALSE(ticking); // nothing left to wait for
                break;
            }
            ASSERT_TRUE(ticking) << "asleep with a task waiting";
            ASSERT_LT(ticked, 100);
        }
        const auto ranAfter = clock->now() - pushed;
        const auto context = ::testing::Message() << "idle " << idle.count() << " ms, delay " << delay.count() << " ms";
        EXPECT_EQ(ticked, ticks) << context;
        EXPECT_GE(ranAfter, delay - 1ms) << context;
        EXPECT_LT(ranAfter, std::max<std::chrono::nanoseconds>(delay, 10ms) + 10ms) << context;
        ran.clear();
    }
}

TEST_F(LoopPacingTest, NoWakeUpWhileTheOnlyWaitingTaskIsDueInAMinute)
{
    EXPECT_FALSE(loop->loopStarted());
    queue->push(record("in a minute"), 1min);
    EXPECT_EQ(loop->wakes, 1);
    EXPECT_EQ(loop->untilNextTick(), 1min - 999'999ns);

    // The loop's timer, if it came early, finds nothing due and waits again
    // for the rest; nobody wakes it meanwhile.
    clock->advance(30s);
    EXPECT_TRUE(loop->loopTick());
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(loop->untilNextTick(), 30s - 999'999ns);
    std::thread([&] { queue->push(record("later still"), 1h); }).join();
    EXPECT_EQ(loop->wakes, 1);

    clock->advance(loop->untilNextTick());
    EXPECT_TRUE(loop->loopTick());
    EXPECT_EQ(ran, (std::vector<std::string>{"in a minute"}));
    EXPECT_EQ(loop->wakes, 1);
}

TEST_F(LoopPacingTest, APushDueBeforeThePlannedTickWakesTheLoopForAnEarlierOne)
{
    struct Case {
        std::chrono::milliseconds delay;
        bool wakes;
        std::chrono::nanoseconds wait; // then, before the next tick
    };
    for (auto [delay, wakes, wait] : {Case{0ms, true, 0ns}, Case{5s, true, 5s - 999'999ns},
                                      Case{2min, false, 1min - 999'999ns}}) {
        queue->push(record("in a minute"), 1min);
        EXPECT_TRUE(loop->loopStarted());
        const int before = loop->wakes;
        std::thread([&, delay = delay] { queue->push(record("sooner"), delay); }).join();
        EXPECT_EQ(loop->wakes - before, wakes ? 1 : 0) << delay.count() << " ms";
        EXPECT_EQ(loop->untilNextTick(), wait) << delay.count() << " ms";
        queue->finish(common::EMPTY_TASK, true);
        loop->loopEnded();
        queue = loop->getTaskQueue("Component");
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
