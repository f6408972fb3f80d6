#pragma once
// Task queues: how a component runs its work on the process's main thread.
//
// A component never holds the scheduler. It receives an owned queue named
// after itself and pushes tasks onto it: deferred work with a delay, periodic
// work as a task that asks to run again, and results from other threads as
// tasks pushed from those threads. All queues of a process are views of one
// scheduler (taskscheduler.h), which runs at most one due task per tick on the
// main thread, most urgent first.
//
// Destroying a queue runs its remaining tasks at once, whatever their delays,
// before the destructor returns. An owner whose pending tasks must not run at
// teardown calls finish(EMPTY_TASK, true) in its own destructor first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace common {

// A piece of work. It sets `reschedule` to true to run again one interval
// (the delay it was pushed with) after this run; `id` is its task id, the same
// on every run.
using Task = std::function<void(bool& reschedule, std::size_t id)>;

// The id of no task, and what a refused push returns.
inline constexpr std::size_t kNoTaskId = std::numeric_limits<std::size_t>::max();

// Ignores its arguments and does nothing.
extern const Task EMPTY_TASK;

class ITaskQueue {
public:
    // A larger value is more urgent; tasks of equal priority keep the order in
    // which they were pushed.
    enum class TaskPriority : std::int32_t {
        Normal = 0,
        Urgent = 2,
    };

    virtual ~ITaskQueue() = default;

    // The full name: the requested name and a random suffix, "Name (x1y2z3...)".
    virtual std::string getName() const = 0;

    // Queues `task` to run `delay` from now. Returns its id, or kNoTaskId when
    // the queue is finishing or gone (the task is then dropped unrun).
    virtual std::size_t push(Task task, std::chrono::milliseconds const& delay,
                             TaskPriority priority = TaskPriority::Normal) = 0;
    virtual std::size_t push(Task task, TaskPriority priority = TaskPriority::Normal) = 0;

    // Runs this queue's tasks on the calling thread, one tick apart, while
    // `predicate` is true; `force` runs tasks that are not yet due.
    virtual void flush(std::function<bool()> predicate, bool force) = 0;

    // Drops the waiting tasks when `dropPending`, queues `last`, runs all that
    // is left (due or not) on the calling thread, and forgets the queue; later
    // pushes are refused. Finishing the process's last queue quits the
    // scheduler with 0.
    virtual void finish(Task last = EMPTY_TASK, bool dropPending = false) = 0;

    virtual bool hasTask() const = 0;

    // Removes a waiting task. A task that is running cannot be removed (false),
    // but its request to run again is then refused.
    virtual bool cancel(std::size_t id) = 0;

    // From now on every push raises a (non-fatal) assertion; for owners that
    // expect no more work. Returns the previous setting.
    virtual bool noMoreTasks() = 0;
};

} // namespace common
