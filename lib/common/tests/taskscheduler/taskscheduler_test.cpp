/*
 * Tests the task queues against a scheduler whose clock moves only by hand. Each test pushes tasks
 * that record a label into `ran`, then calls tick(), flush() or runTasksUntil() itself, and checks
 * order, timing, ids and counts. One due task runs per tick, chosen by priority and then push
 * order. Queues made inside a test are finished with dropPending set before the body ends, so
 * their leftover tasks are dropped rather than run.
 */
#include "common/taskscheduler/taskscheduler.h"

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "scheduler_fixture.h"

using namespace std::chrono_literals;
using common::ITaskQueue;
using common::kNoTaskId;
using Priority = common::ITaskQueue::TaskPriority;

namespace {

// Schedulers whose time moves only when the test says; tick() is driven by
// hand, so no main loop runs here.
class TaskSchedulerTest : public ::testing::Test, protected SchedulerFixture {
protected:
    // A task that appends `label` to `ran` (and does not repeat).
    common::Task record(std::string label)
    {
        // Captures `this` rather than `ran` itself, so a task run later, even from the queue's
        // destructor, still appends to the fixture's vector. It never sets the reschedule flag, so
        // it runs once.
        return [this, label = std::move(label)](bool&, std::size_t) { ran.push_back(label); };
    }

    std::vector<std::string> ran; // outlives the queue, whose destruction runs what is left
    // Declared after `ran` and before `queue`, so the scheduler is built before the queue it hands
    // out and is destroyed after it.
    std::shared_ptr<common::TaskScheduler> scheduler = makeScheduler();
    std::unique_ptr<ITaskQueue> queue = scheduler->getTaskQueue("Component");
};

} // namespace

// getTasksSize counts all three pushes before any tick. Each tick then removes exactly one due
// task. A tick with nothing left runs nothing and does not fail.
TEST_F(TaskSchedulerTest, EachTickRunsOneDueTaskInPushOrder)
{
    for (auto label : {"a", "b", "c"})
        queue->push(record(label));
    EXPECT_EQ(scheduler->getTasksSize(), 3u);

    scheduler->tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    scheduler->tick();
    scheduler->tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    scheduler->tick(); // nothing left
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_FALSE(queue->hasTask());
}

// The priorities are cast from int: 2 and 1 rank above the ordinary 0, and -1 below it. Equal
// priorities keep their push order, as urgent1 before urgent2 and normal1 before normal2 show.
TEST_F(TaskSchedulerTest, TasksAreOrderedByPriorityThenPushOrder)
{
    const std::vector<std::pair<std::string, int>> pushes = {
        {"normal1", 0}, {"urgent1", 2}, {"one", 1}, {"low", -1}, {"urgent2", 2}, {"normal2", 0},
    };
    for (auto const& [label, priority] : pushes)
        queue->push(record(label), static_cast<Priority>(priority));

    while (queue->hasTask())
        scheduler->tick();
    // A negative priority goes in front of the first less urgent task, so
    // behind the ordinary ones pushed before it, but not behind later ones.
    EXPECT_EQ(ran, (std::vector<std::string>{"urgent1", "urgent2", "one", "normal1", "low", "normal2"}));
}

// The urgent task is pushed last, yet it is the only one the first tick runs, so priority beats
// ten tasks that were due earlier.
TEST_F(TaskSchedulerTest, AnUrgentTaskOvertakesTenDueOrdinaryTasks)
{
    for (int i = 0; i < 10; ++i)
        queue->push(record("ordinary"));
    queue->push(record("urgent"), Priority::Urgent);
    scheduler->tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"urgent"}));
}

// Each case pushes with a 1 ms delay, advances the manual clock by `elapsed` and ticks once. An
// advance of even 1 ns runs the task, so a task due within the next millisecond counts as due;
// with no advance it keeps waiting. The clock is not reset between cases, so each push is timed
// from the new now.
TEST_F(TaskSchedulerTest, ATaskRunsWhenItFallsDueWithinOneMillisecond)
{
    struct Case {
        std::chrono::nanoseconds elapsed; // after pushing with a delay of 1 ms
        bool runs;
    };
    for (auto [elapsed, runs] : {Case{0ns, false}, Case{1ns, true}, Case{500us, true}, Case{1ms, true}}) {
        const auto id = queue->push(record("late"), 1ms);
        clock->advance(elapsed);
        scheduler->tick();
        EXPECT_EQ(ran.size(), runs ? 1u : 0u) << elapsed.count() << " ns";
        // Removes the task if it is still waiting, so the next case starts with an empty queue.
        queue->cancel(id);
        ran.clear();
    }
}

// An urgent task that is not due yet does not block a due ordinary one. The first tick runs `due`,
// the second finds nothing due, and after 100 ms the urgent task runs.
TEST_F(TaskSchedulerTest, ATaskNotYetDueHoldsNothingBack)
{
    queue->push(record("urgent later"), 100ms, Priority::Urgent);
    queue->push(record("due"));
    scheduler->tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"due"}));
    scheduler->tick();
    EXPECT_EQ(ran.size(), 1u);

    clock->advance(100ms);
    scheduler->tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"due", "urgent later"}));
}

TEST_F(TaskSchedulerTest, ARepeatingTaskKeepsItsIdAndRunsOneIntervalAfterEachRun)
{
    std::vector<std::size_t> ids;
    const auto id = queue->push(
        [&](bool& reschedule, std::size_t taskId) {
            ids.push_back(taskId);
            reschedule = ids.size() < 3;
        },
        50ms);

    // With a 50 ms delay and 10 ms steps, the task runs at 50, 100 and 150 ms. On the third run
    // ids.size() reaches 3, so reschedule becomes false and nothing is left by 200 ms. Every run
    // sees the id that push returned.
    for (int step = 0; step < 20; ++step) { // 200 ms in 10 ms steps
        clock->advance(10ms);
        scheduler->tick();
    }
    EXPECT_EQ(ids, (std::vector<std::size_t>{id, id, id}));
    EXPECT_FALSE(queue->hasTask());

    // The interval counts from the end of a run.
    ids.clear();
    queue->push([&](bool& reschedule, std::size_t taskId) { ids.push_back(taskId), reschedule = true; }, 50ms);
    clock->advance(50ms);
    scheduler->tick();
    // The first run is at 50 ms, so the second is due at 100 ms. At 99 ms the count stays at 1;
    // one more millisecond makes it 2.
    clock->advance(49ms);
    scheduler->tick();
    EXPECT_EQ(ids.size(), 1u);
    clock->advance(1ms);
    scheduler->tick();
    EXPECT_EQ(ids.size(), 2u);
    queue->finish(common::EMPTY_TASK, true); // before `ids` goes
}

// Cancelling the running task by its own id returns false, because the task is not waiting. The
// reschedule it asks for afterwards is still refused, so nothing is left after the tick.
TEST_F(TaskSchedulerTest, CancelWhileRunningRefusesTheRescheduleOnly)
{
    int runs = 0;
    bool cancelled = true;
    queue->push([&](bool& reschedule, std::size_t taskId) {
        ++runs;
        cancelled = queue->cancel(taskId);
        reschedule = true;
    });
    scheduler->tick();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(cancelled);
    EXPECT_FALSE(queue->hasTask());

    // The refusal is used up: the next run may repeat.
    queue->push([&](bool& reschedule, std::size_t) { reschedule = ++runs < 3; });
    // This task repeats while runs stays below 3. Runs goes to 2 and then 3, so two ticks are
    // enough.
    scheduler->tick();
    scheduler->tick();
    EXPECT_EQ(runs, 3);
}

// cancel removes only a task that waits in its own queue. The other queue and kNoTaskId both give
// false, the right queue gives true once, and a second cancel of the same id finds nothing.
TEST_F(TaskSchedulerTest, CancelRemovesAWaitingTaskOfThatQueueOnly)
{
    auto other = scheduler->getTaskQueue("Other");
    const auto id = queue->push(record("cancelled"), 10s);
    EXPECT_FALSE(other->cancel(id));
    EXPECT_FALSE(queue->cancel(kNoTaskId));
    EXPECT_TRUE(queue->cancel(id));
    EXPECT_FALSE(queue->cancel(id));
    EXPECT_EQ(scheduler->getTasksSize(), 0u);
    other->finish(common::EMPTY_TASK, true);
}

// Without a name, getTasksSize counts every queue, waiting delayed tasks included. With a name it
// counts that queue alone, and it must be the full name getName returns, not the one passed to
// getTaskQueue.
TEST_F(TaskSchedulerTest, CountsAreKeptPerQueue)
{
    auto other = scheduler->getTaskQueue("Other");
    queue->push(record("a"));
    queue->push(record("b"), 1s);
    other->push(record("c"));
    EXPECT_EQ(scheduler->getTasksSize(), 3u);
    EXPECT_EQ(scheduler->getTasksSize(queue->getName()), 2u);
    EXPECT_EQ(scheduler->getTasksSize(other->getName()), 1u);
    EXPECT_EQ(scheduler->getTasksSize("Component"), 0u); // the full name counts
    other->finish(common::EMPTY_TASK, true);
}

// Two queues asked for with the same name get different full names. Each is the given name, a
// space, and ten letters or digits in parentheses.
TEST_F(TaskSchedulerTest, EveryRequestGivesADistinctQueueWithARandomSuffix)
{
    auto first = scheduler->getTaskQueue("IpcController");
    auto second = scheduler->getTaskQueue("IpcController");
    const std::regex fullName(R"(IpcController \([0-9a-zA-Z]{10}\))");
    EXPECT_TRUE(std::regex_match(first->getName(), fullName)) << first->getName();
    EXPECT_TRUE(std::regex_match(second->getName(), fullName)) << second->getName();
    EXPECT_NE(first->getName(), second->getName());
}

TEST_F(TaskSchedulerTest, APushToAnUnknownQueueIsRefused)
{
    auto task = std::make_shared<int>(0);
    // The fixture's queue was asked for as "Component", but its full name carries a suffix.
    // Pushing by the bare name therefore finds no queue and gives kNoTaskId.
    EXPECT_EQ(scheduler->push("Component", [task](bool&, std::size_t) {}, 0ms, Priority::Normal), kNoTaskId);
    EXPECT_EQ(task.use_count(), 1); // dropped unrun
}

TEST_F(TaskSchedulerTest, DestroyingAQueueRunsItsTasksAtOnceOneTickApart)
{
    queue->push(record("in ten minutes"), 10min);
    queue->push(record("now"));
    const auto before = clock->now();
    // Both tasks run during the reset in push order, ignoring the ten-minute delay; 30 ms is three
    // 10 ms ticks.
    queue.reset();
    EXPECT_EQ(ran, (std::vector<std::string>{"in ten minutes", "now"}));
    // Each task, and then the final empty task, is followed by one tick.
    EXPECT_EQ(clock->now() - before, 30ms);
    EXPECT_EQ(scheduler->getTasksSize(), 0u);
}

// Even with nothing pending, destroying the queue ticks once for the final empty task: 10 ms on
// the clock.
TEST_F(TaskSchedulerTest, DestroyingAnEmptyQueueTakesOneTick)
{
    const auto before = clock->now();
    queue.reset();
    EXPECT_EQ(clock->now() - before, 10ms);
}

TEST_F(TaskSchedulerTest, FinishingWithDropPendingRunsOnlyTheLastTask)
{
    auto other = scheduler->getTaskQueue("Other");
    other->push(record("other"));
    queue->push(record("pending"), 10min);
    queue->push(record("pending too"));
    // With dropPending set, both pending tasks are discarded, the delayed one and the due one, and
    // only the task given to finish runs. The other queue's task is untouched, so the scheduler
    // holds one task afterwards.
    queue->finish(record("last"), true);
    EXPECT_EQ(ran, (std::vector<std::string>{"last"}));
    EXPECT_EQ(scheduler->getTasksSize(), 1u);

    // The queue is forgotten: pushes are refused from now on.
    EXPECT_EQ(queue->push(record("late")), kNoTaskId);
    other->finish(common::EMPTY_TASK, true);
}

TEST_F(TaskSchedulerTest, AFinishingQueueRefusesPushesAndRepeats)
{
    fixtures::LogCapture log;
    std::size_t pushedWhileFinishing = 0;
    int repeats = 0;
    queue->push([&](bool& reschedule, std::size_t) {
        ++repeats;
        reschedule = true;
    });
    // With dropPending false, the waiting task still runs. The repeating task runs once and its
    // reschedule is refused with a warning. The final task's own push is refused with kNoTaskId
    // while the queue is finishing.
    queue->finish([&](bool&, std::size_t) { pushedWhileFinishing = queue->push(record("refused")); }, false);
    EXPECT_EQ(pushedWhileFinishing, kNoTaskId);
    EXPECT_EQ(repeats, 1);
    EXPECT_TRUE(log.has("TaskScheduler", "warning",
                        "Taskqueue is in releasing state, task wont be rescheduled: '" + queue->getName() + "'"));
}

TEST_F(TaskSchedulerTest, ATaskThatDestroysItsOwnQueueIsNotRescheduled)
{
    fixtures::LogCapture log;
    auto other = scheduler->getTaskQueue("Other"); // keeps the scheduler from quitting
    // The name is copied first, because `queue` is null once the task has reset it.
    const auto name = queue->getName();
    int runs = 0;
    queue->push([&](bool& reschedule, std::size_t) {
        ++runs;
        queue.reset();
        reschedule = true;
    });
    // The task destroys its queue while running and still asks to repeat. The scheduler finds the
    // queue gone, logs a warning and drops the task.
    scheduler->tick();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scheduler->getTasksSize(), 0u);
    EXPECT_TRUE(log.has("TaskScheduler", "warning", "Task won't be re-scheduled, target queue not found: '" + name + "'"));
    other->finish(common::EMPTY_TASK, true);
}

TEST_F(TaskSchedulerTest, FlushRunsOnlyItsQueueWhileThePredicateHolds)
{
    auto other = scheduler->getTaskQueue("Other");
    other->push(record("other"));
    for (auto label : {"a", "b", "c"})
        queue->push(record(label), 1s);

    // With force set, tasks run before they are due. The three 1 s tasks run in order until the
    // predicate fails at two labels, and the other queue's task never runs.
    queue->flush([&] { return ran.size() < 2; }, true);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

    // Without force only due tasks run: this flush waits (on the manual clock)
    // one tick at a time until "c" falls due.
    queue->flush([&] { return queue->hasTask(); }, false);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    // `c` was due 1 s after the start, so the manual clock must be past 1 s. Only flush's own
    // ticks can have moved it that far here.
    EXPECT_GE(clock->now().time_since_epoch(), 1s);
    EXPECT_TRUE(other->hasTask());
    other->finish(common::EMPTY_TASK, true);
}

TEST_F(TaskSchedulerTest, RunTasksUntilRunsDueTasksOfEveryQueue)
{
    auto other = scheduler->getTaskQueue("Other");
    queue->push(record("a"));
    other->push(record("b"), 30ms);
    // runTasksUntil takes due tasks from every queue. It runs `a` at once and `b` from the other
    // queue once its 30 ms delay has passed, and stops when two have run.
    scheduler->runTasksUntil([&] { return ran.size() < 2; });
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    other->finish(common::EMPTY_TASK, true);
}

TEST_F(TaskSchedulerTest, NoMoreTasksMakesAPushAssertButStillPushes)
{
    fixtures::LogCapture log;
    // The first call returns false and the second true, so each call reports whether the flag was
    // already set.
    EXPECT_FALSE(queue->noMoreTasks());
    EXPECT_TRUE(queue->noMoreTasks());
    // A later push still gets an id and runs on the next tick; the assertion only logs an error.
    EXPECT_NE(queue->push(record("late")), kNoTaskId);
    EXPECT_TRUE(log.has("assert", "error", "with message: \"unexpected task push\""));
    scheduler->tick();
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(TaskSchedulerTest, AQueueOutlivingItsSchedulerDoesNothing)
{
    auto task = std::make_shared<int>(0);
    queue->push([task](bool&, std::size_t) { ADD_FAILURE() << "ran after the scheduler was gone"; }, 1s);
    // Resetting the scheduler destroys the waiting task without running it, as the use count of
    // its capture shows.
    scheduler.reset(); // the waiting task is destroyed unrun
    EXPECT_EQ(task.use_count(), 1);

    // From now on the queue refuses pushes, has no tasks and cancels nothing. Its own destruction
    // runs nothing either.
    EXPECT_EQ(queue->push(record("x")), kNoTaskId);
    EXPECT_FALSE(queue->hasTask());
    EXPECT_FALSE(queue->cancel(0));
    queue->flush([] { return true; }, true); // returns at once
    queue.reset();
    EXPECT_TRUE(ran.empty());
}

TEST_F(TaskSchedulerTest, IdsAreDistinctAcrossQueues)
{
    auto other = scheduler->getTaskQueue("Other");
    const auto a = queue->push(record("a"));
    const auto b = other->push(record("b"));
    const auto c = queue->push(record("c"));
    // Ids differ across queues as well as between pushes to the same queue.
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    other->finish(common::EMPTY_TASK, true);
}
