#pragma once
// The process's main-thread task scheduler.
//
// All queues' tasks wait in one list ordered by priority only (never by due
// time). Each tick of the main loop runs the first task of the list that is
// due within 1 ms, so at most one task runs per tick (100 a second at the
// usual 10 ms tick), a task that is not yet due never holds back a due
// one behind it, and a due task of low priority runs while a more urgent one
// waits for its time. No lock is held while a task runs: a task may push,
// cancel, flush, finish or quit.
//
// The main loop ticks only when a task is due: after each tick it sleeps until
// the earliest due time of the waiting tasks, or for good when none waits. A
// push, from any thread, wakes it when its task falls due before that time.
// Ticks are never closer than one interval: a tick comes when its task is due
// and the last tick is at least one interval ago, else when that interval is
// over.
//
// Calling order: create(); getTaskQueue() for each component; run(), which
// blocks; quit() from any thread; run() returns the code. Queues are made,
// used and destroyed on the main thread; any thread may push, cancel, count
// and make queues.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/taskscheduler/task_clock.h"

namespace osapi {
class IDesktopSession;
}

namespace common {

namespace events {
class IEventBus;
}

class TaskScheduler : public ITaskScheduler,
                      public ITaskSchedulerController,
                      public std::enable_shared_from_this<TaskScheduler> {
public:
    // One waiting task.
    struct TaskListItem {
        Task task;
        std::chrono::steady_clock::time_point due; // insertion plus interval
        std::chrono::milliseconds interval;        // the delay given at push; also the repeat interval
        std::string queue;                         // full queue name
        std::size_t id;
        ITaskQueue::TaskPriority priority;
    };

    // What tests replace; an empty member means the production part.
    struct Options {
        std::shared_ptr<ITaskClock> clock;                      // the steady clock
        std::shared_ptr<osapi::IDesktopSession> desktopSession; // the machine's desktop session
        events::IEventBus* eventBus = nullptr;                  // the process's event bus
    };

    // The main-loop scheduler of this platform (TaskSchedulerLinux). Every
    // role passes a tick of 10 ms and a logger named "TaskScheduler"; the
    // session id is not used here.
    static std::shared_ptr<TaskScheduler> create(std::chrono::milliseconds const& tick, SessionId const& session,
                                                 std::unique_ptr<ILogger> logger);
    static std::shared_ptr<TaskScheduler> create(std::chrono::milliseconds const& tick, SessionId const& session,
                                                 std::unique_ptr<ILogger> logger, Options options);

    // Forgets every queue and destroys the waiting tasks unrun.
    ~TaskScheduler() override;

    // ITaskScheduler (run and quit belong to the platform's main loop)
    std::unique_ptr<ITaskQueue> getTaskQueue(std::string const& name) override;
    void runTasksUntil(std::function<bool()> predicate) override;
    void runNextTask(std::string const& queue, bool force) override;
    std::size_t getTasksSize() const override;
    std::size_t getTasksSize(std::string const& queue) const override;

    // ITaskSchedulerController
    std::size_t push(std::string const& queue, Task task, std::chrono::milliseconds const& delay,
                     ITaskQueue::TaskPriority priority) override;
    void flush(std::string const& queue, std::function<bool()> predicate, bool force) override;
    void finish(std::string const& queue, Task last, bool dropPending) override;
    bool hasTask(std::string const& queue) const override;
    bool cancel(std::string const& queue, std::size_t id) override;

    // One step of the main loop: runNextTask("", false).
    void tick();

protected:
    TaskScheduler(std::chrono::milliseconds tick, std::unique_ptr<ILogger> logger, std::shared_ptr<ITaskClock> clock);

    std::chrono::milliseconds tickInterval() const { return tick_; }
    ILogger& logger() const { return *logger_; }

    // The main loop's pacing, for the platform's loop (main thread only).
    // loopStarted() and loopTick() say whether the loop should tick on; after
    // false it sleeps until wakeLoop(). loopEnded() goes back to no loop, in
    // which pushes wake nothing.
    bool loopStarted();
    bool loopTick();
    void loopEnded();
    // How long the loop waits before its next tick: until the earliest due
    // time of the waiting tasks, and at least the rest of the interval since
    // the last tick; zero when that time has come.
    std::chrono::nanoseconds untilNextTick() const;
    // A push found the loop asleep, or waiting for a tick later than its task
    // is due: the loop should ask untilNextTick() again. Called on the pushing
    // thread, with no lock held.
    virtual void wakeLoop() {}

private:
    enum class LoopState { None, Ticking, Asleep };

    std::size_t pushLocked(std::string const& queue, Task& task, std::chrono::milliseconds delay,
                           ITaskQueue::TaskPriority priority);
    // Moves the single item of `item` to where a push of its priority goes.
    void insertByPriority(std::list<TaskListItem>& item);
    // After a run: puts a task that asked to run again back in the list.
    // Both return whether the loop must be woken.
    bool rescheduleLocked(std::list<TaskListItem>& item, bool reschedule);
    // A task due at `due` came: whether the loop must be woken for it.
    bool wakeLocked(std::chrono::steady_clock::time_point due);
    // The tick a task due at `due` needs (none: the next the interval allows).
    std::chrono::steady_clock::time_point nextTickLocked(std::optional<std::chrono::steady_clock::time_point> due) const;
    std::optional<std::chrono::steady_clock::time_point> earliestDueLocked() const;
    // After a tick or at the loop's start: sleeps, or plans the next tick.
    // Whether a task waits.
    bool planLocked();

    std::unique_ptr<ILogger> logger_;
    const std::chrono::milliseconds tick_;
    const std::shared_ptr<ITaskClock> clock_;
    mutable std::mutex mutex_;
    std::list<TaskListItem> tasks_;
    std::set<std::string> queues_;
    std::size_t nextTaskId_ = 0;
    std::set<std::string> finishingQueues_;
    std::vector<std::size_t> cancelledWhileRunning_;
    std::size_t runningTaskId_ = kNoTaskId;
    LoopState loop_ = LoopState::None;
    std::optional<std::chrono::steady_clock::time_point> lastTick_;
    std::chrono::steady_clock::time_point plannedTick_{}; // while Ticking
};

} // namespace common
