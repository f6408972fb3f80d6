// The scheduler on the real main loop: the Qt event loop of this (main)
// thread, ticked by the real clock.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QTimer>
#include <gtest/gtest.h>

#include "common/taskscheduler/taskscheduler.h"
#include "scheduler_fixture.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

class MainLoopTest : public ::testing::Test, protected SchedulerFixture {
protected:
    // Ends the loop with kStuck unless the test ends it first.
    int runGuarded()
    {
        std::atomic<bool> done = false;
        std::thread guard([&] {
            for (auto until = Clock::now() + 30s; !done && Clock::now() < until;)
                std::this_thread::sleep_for(10ms);
            if (!done)
                scheduler->quit(kStuck);
        });
        const int code = scheduler->run({});
        done = true;
        guard.join();
        return code;
    }

    static constexpr int kStuck = 99;
    std::shared_ptr<common::TaskScheduler> scheduler = makeRealTimeScheduler();
    std::unique_ptr<common::ITaskQueue> queue = scheduler->getTaskQueue("Component");
};

// Times the calling thread has blocked (given up the processor by itself).
long voluntarySwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

} // namespace

TEST_F(MainLoopTest, TasksRunOnTheMainThreadUntilAQuit)
{
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 3; ++i)
        queue->push([&](bool&, std::size_t) { threads.push_back(std::this_thread::get_id()); });
    queue->push([&](bool&, std::size_t) { scheduler->quit(3); }, 30ms);

    EXPECT_EQ(scheduler->run({}), 3);
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

TEST_F(MainLoopTest, QuitFromAnotherThreadEndsTheLoopWithItsCode)
{
    // The task repeats until its queue goes with the fixture, after this
    // body has returned: it owns what it writes to.
    auto running = std::make_shared<std::atomic<bool>>(false);
    queue->push([running](bool& reschedule, std::size_t) { *running = true, reschedule = true; }, 10ms);
    std::thread quitter([&] {
        while (!*running)
            std::this_thread::sleep_for(1ms);
        scheduler->quit(5);
    });
    EXPECT_EQ(scheduler->run({}), 5);
    quitter.join();
}

TEST_F(MainLoopTest, AQuitBeforeRunEndsTheLoopAtOnce)
{
    scheduler->quit(9);
    EXPECT_EQ(scheduler->run({}), 9);
}

TEST_F(MainLoopTest, RemovingTheLastQueueEndsTheLoopWithZero)
{
    queue->push([&](bool&, std::size_t) { queue.reset(); });
    EXPECT_EQ(scheduler->run({}), 0);
}

TEST_F(MainLoopTest, ALaterQuitReplacesTheCodeBeforeTheLoopHasEnded)
{
    struct Case {
        int first;
        int second;
    };
    for (auto [first, second] : {Case{7, 0}, Case{0, 5}}) {
        auto extra = scheduler->getTaskQueue("Extra");
        queue->push([&, first = first, second = second](bool&, std::size_t) {
            scheduler->quit(first);
            scheduler->quit(second);
        });
        EXPECT_EQ(scheduler->run({}), second);
        extra->finish(common::EMPTY_TASK, true);
    }
}

TEST_F(MainLoopTest, AnIdleLoopSleepsUntilAPushFromAnotherThreadWakesIt)
{
    // Ticking every 10 ms, the main thread would block some 50 times in
    // half a second; asleep it blocks once and wakes for the push.
    std::thread pusher([&] {
        std::this_thread::sleep_for(500ms);
        queue->push([&](bool&, std::size_t) { scheduler->quit(1); });
    });
    const long before = voluntarySwitches();
    EXPECT_EQ(runGuarded(), 1);
    const long blocked = voluntarySwitches() - before;
    pusher.join();
    EXPECT_LT(blocked, 10);
}

TEST_F(MainLoopTest, OneDueTaskPerTickWhileWorkExists)
{
    // Ten due tasks need ten ticks: nine intervals from the first to the last.
    std::vector<Clock::time_point> runs;
    for (int i = 0; i < 10; ++i)
        queue->push([&](bool&, std::size_t) {
            runs.push_back(Clock::now());
            if (runs.size() == 10)
                scheduler->quit(2);
        });
    EXPECT_EQ(runGuarded(), 2);
    ASSERT_EQ(runs.size(), 10u);
    EXPECT_GE(runs.back() - runs.front(), 9 * 10ms - 1ms);
}

TEST_F(MainLoopTest, DelayedTasksFireOnTimeAfterAnIdleStretch)
{
    struct Case {
        bool fromMainThread; // pushed by a Qt timer of the main loop, outside any task
        std::chrono::milliseconds delay;
    };
    for (auto [fromMainThread, delay] : {Case{false, 50ms}, Case{false, 0ms}, Case{true, 50ms}, Case{true, 0ms}}) {
        Clock::time_point pushed{};
        Clock::time_point ran{};
        auto push = [&, delay = delay] {
            pushed = Clock::now();
            queue->push(
                [&](bool&, std::size_t) {
                    ran = Clock::now();
                    scheduler->quit(3);
                },
                delay);
        };
        std::thread pusher;
        if (fromMainThread)
            QTimer::singleShot(200, push);
        else
            pusher = std::thread([&] { std::this_thread::sleep_for(200ms), push(); });
        EXPECT_EQ(runGuarded(), 3);
        if (pusher.joinable())
            pusher.join();
        EXPECT_GE(ran - pushed, delay - 1ms) << (fromMainThread ? "main thread" : "other thread");
        EXPECT_LT(ran - pushed, delay + 5s) << (fromMainThread ? "main thread" : "other thread");
    }
}
