#pragma once
// The queue the scheduler hands out (ITaskQueue, itask_queue.h). It forwards
// every operation to its scheduler under its full name; once the scheduler is
// gone, pushes return kNoTaskId, hasTask() and cancel() false, and flush()
// and finish() do nothing.

#include <atomic>
#include <memory>
#include <string>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_scheduler.h"

namespace common {

class TaskQueue final : public ITaskQueue {
public:
    TaskQueue(std::string name, std::weak_ptr<ITaskSchedulerController> scheduler, std::unique_ptr<ILogger> logger);
    // Finishes the queue: its remaining tasks run before this returns.
    ~TaskQueue() override;

    std::string getName() const override;
    std::size_t push(Task task, std::chrono::milliseconds const& delay, TaskPriority priority) override;
    std::size_t push(Task task, TaskPriority priority) override;
    void flush(std::function<bool()> predicate, bool force) override;
    void finish(Task last, bool dropPending) override;
    bool hasTask() const override;
    bool cancel(std::size_t id) override;
    bool noMoreTasks() override;

private:
    std::atomic<bool> _debugAssertOnNextPush{false};
    std::weak_ptr<ITaskSchedulerController> scheduler_;
    std::string name_;
    std::unique_ptr<ILogger> logger_;
};

} // namespace common
