#pragma once
// The scheduler behind the task queues (itask_queue.h), as its owner and as
// the queues see it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/taskscheduler/itask_queue.h"

namespace common {

// What the process's main function uses.
class ITaskScheduler {
public:
    virtual ~ITaskScheduler() = default;

    // A new queue for a component; two requests for one name give two queues.
    virtual std::unique_ptr<ITaskQueue> getTaskQueue(std::string const& name) = 0;

    // Runs the main loop on the calling (main) thread until quit() and returns
    // the code of the last quit() before the loop ended. The arguments are
    // not used.
    virtual int run(std::vector<std::string> const& args) = 0;
    // Ends run() with `code`; any thread may call it, also before run().
    virtual void quit(int code) = 0;

    // Runs the due tasks of every queue on the calling thread, one tick
    // apart, while `predicate` is true.
    virtual void runTasksUntil(std::function<bool()> predicate) = 0;
    // Runs the first task (in priority order) that is due within 1 ms, or
    // any first task when `force`, of `queue` or of any queue when empty.
    virtual void runNextTask(std::string const& queue, bool force) = 0;

    virtual std::size_t getTasksSize() const = 0;
    virtual std::size_t getTasksSize(std::string const& queue) const = 0;
};

// What the queues forward to, with their full names.
class ITaskSchedulerController {
public:
    virtual ~ITaskSchedulerController() = default;

    virtual std::size_t push(std::string const& queue, Task task, std::chrono::milliseconds const& delay,
                             ITaskQueue::TaskPriority priority) = 0;
    virtual void flush(std::string const& queue, std::function<bool()> predicate, bool force) = 0;
    virtual void finish(std::string const& queue, Task last, bool dropPending) = 0;
    virtual bool hasTask(std::string const& queue) const = 0;
    virtual bool cancel(std::string const& queue, std::size_t id) = 0;
};

} // namespace common
