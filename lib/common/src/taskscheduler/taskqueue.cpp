/*
 * Gives callers a handle on one named queue of a scheduler. Each method forwards to the scheduler
 * under the queue's name through a weak reference. Once the scheduler is gone, pushes return
 * kNoTaskId, hasTask and cancel return false, and flush and finish do nothing. Destroying the
 * handle finishes its queue.
 */
#include "common/taskscheduler/taskqueue.h"

#include <utility>

#include "common/util/assertion.h"

namespace common {

TaskQueue::TaskQueue(std::string name, std::weak_ptr<ITaskSchedulerController> scheduler,
                     std::unique_ptr<ILogger> logger)
    : scheduler_(std::move(scheduler)), name_(std::move(name)), logger_(std::move(logger))
{
    logger_->trace("create task queue: '%s'", name_.c_str());
}

TaskQueue::~TaskQueue()
{
    logger_->trace("destroy task queue: '%s'", name_.c_str());
    // With dropPending false, the scheduler's finish runs the queue's remaining tasks, forced,
    // before it removes the queue. The destructor blocks until they are done.
    finish(EMPTY_TASK, false);
}

std::string TaskQueue::getName() const
{
    return name_;
}

std::size_t TaskQueue::push(Task task, std::chrono::milliseconds const& delay, TaskPriority priority)
{
    BOOST_ASSERT_MSG(!_debugAssertOnNextPush, "unexpected task push");
    auto scheduler = scheduler_.lock();
    // kNoTaskId both when the scheduler is gone and when it refuses the push, for example for a
    // finishing queue.
    return scheduler ? scheduler->push(name_, std::move(task), delay, priority) : kNoTaskId;
}

std::size_t TaskQueue::push(Task task, TaskPriority priority)
{
    return push(std::move(task), std::chrono::milliseconds(0), priority);
}

void TaskQueue::flush(std::function<bool()> predicate, bool force)
{
    if (auto scheduler = scheduler_.lock())
        scheduler->flush(name_, std::move(predicate), force);
}

void TaskQueue::finish(Task last, bool dropPending)
{
    if (auto scheduler = scheduler_.lock())
        scheduler->finish(name_, std::move(last), dropPending);
}

bool TaskQueue::hasTask() const
{
    auto scheduler = scheduler_.lock();
    return scheduler && scheduler->hasTask(name_);
}

bool TaskQueue::cancel(std::size_t id)
{
    if (id == kNoTaskId)
        return false;
    auto scheduler = scheduler_.lock();
    return scheduler && scheduler->cancel(name_, id);
}

bool TaskQueue::noMoreTasks()
{
    // exchange returns the previous value, so only the first call returns false. From then on,
    // every push trips the assertion above.
    return _debugAssertOnNextPush.exchange(true);
}

} // namespace common
