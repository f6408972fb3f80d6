// The scheduler on the real main loop: the Qt event loop of this (main)
// thread, ticked by the real clock.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/taskscheduler/taskscheduler.h"
#include "scheduler_fixture.h"

using namespace std::chrono_literals;

namespace {

class MainLoopTest : public ::testing::Test, protected SchedulerFixture {
protected:
    std::shared_ptr<common::TaskScheduler> scheduler = makeRealTimeScheduler();
    std::unique_ptr<common::ITaskQueue> queue = scheduler->getTaskQueue("Component");
};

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
    std::atomic<bool> running = false;
    queue->push([&](bool& reschedule, std::size_t) { running = true, reschedule = true; }, 10ms);
    std::thread quitter([&] {
        while (!running)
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
