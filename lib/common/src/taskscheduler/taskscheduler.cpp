/*
 * Keeps one list of timed tasks from many named queues and runs them. A platform loop drives it
 * through loopStarted, loopTick and loopEnded, while flush, runTasksUntil and finish drive it from
 * the caller's thread. Tasks are inserted by priority, and the earliest due time anywhere in the
 * list decides when the next tick is planned. All shared state sits under mutex_, and tasks run
 * outside it so they may push, cancel or finish. A push or reschedule that needs an earlier tick
 * than the one planned asks the platform to wake through wakeLoop.
 */
#include "common/taskscheduler/taskscheduler.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/taskscheduler/taskqueue.h"
#include "common/util/identifiers.h"

namespace common {

namespace {

// A task that falls due this little after the clock was read still runs.
constexpr std::chrono::nanoseconds kDueTolerance{999'999};

// A larger numeric value is more urgent. Equal priorities are not, so a new task lands behind its
// equals.
bool isMoreUrgent(ITaskQueue::TaskPriority a, ITaskQueue::TaskPriority b)
{
    return static_cast<std::int32_t>(a) > static_cast<std::int32_t>(b);
}

} // namespace

// Does nothing and leaves reschedule false. TaskQueue's destructor passes it to finish as the last
// task.
const Task EMPTY_TASK = [](bool&, std::size_t) {};

// Falls back to a logger named TaskScheduler and to the shared steady clock when the caller passes
// none.
TaskScheduler::TaskScheduler(std::chrono::milliseconds tick, std::unique_ptr<ILogger> logger,
                             std::shared_ptr<ITaskClock> clock)
    : logger_(logger ? std::move(logger) : ILogger::create("TaskScheduler")), tick_(tick), clock_(clock ? std::move(clock) : ITaskClock::steady())
{
}

TaskScheduler::~TaskScheduler()
{
    std::list<TaskListItem> dropped;
    {
        std::lock_guard lock(mutex_);
        // Clearing queues_ first makes pushLocked refuse any push made while the dropped tasks are
        // destroyed.
        queues_.clear();
        dropped.swap(tasks_);
    }
    // Destroyed outside the lock: a task's captures may call back into us.
}

std::unique_ptr<ITaskQueue> TaskScheduler::getTaskQueue(std::string const& name)
{
    // The random 10-character suffix gives two queues asked for under the same name distinct keys.
    auto fullName = fmt::format("{} ({})", name, util::generateNanoId(10));
    {
        std::lock_guard lock(mutex_);
        queues_.insert(fullName);
    }
    // The handle holds only a weak reference and does not keep the scheduler alive. weak_from_this
    // needs the scheduler to be owned by a shared_ptr, as create provides.
    return std::make_unique<TaskQueue>(std::move(fullName), std::weak_ptr<ITaskSchedulerController>(weak_from_this()),
                                       ILogger::create("TaskQueue"));
}

std::size_t TaskScheduler::push(std::string const& queue, Task task, std::chrono::milliseconds const& delay,
                                ITaskQueue::TaskPriority priority)
{
    std::size_t id;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // pushLocked takes the task by reference and moves it out only when it accepts it.
        id = pushLocked(queue, task, delay, priority);
        wake = id != kNoTaskId && wakeLocked(clock_->now() + delay);
    }
    if (wake)
        wakeLoop();
    return id; // a refused task is destroyed here, outside the lock
}

std::size_t TaskScheduler::pushLocked(std::string const& queue, Task& task, std::chrono::milliseconds delay,
                                      ITaskQueue::TaskPriority priority)
{
    // Refused when the queue was never made, is already removed or is finishing. This is why
    // finish pushes its last task before marking the queue finishing.
    if (!queues_.contains(queue) || finishingQueues_.contains(queue))
        return kNoTaskId;

    // Ids wrap around. When the counter reaches kNoTaskId that value is skipped, the task gets 0
    // and the counter restarts at 1.
    std::size_t id = nextTaskId_++;
    if (id == kNoTaskId) {
        id = 0;
        nextTaskId_ = 1;
    }
    // A one-element list lets insertByPriority splice the task into tasks_ without copying it.
    std::list<TaskListItem> item;
    // The delay is kept as the interval used if the task later asks to be rescheduled.
    item.push_back({std::move(task), clock_->now() + delay, delay, queue, id, priority});
    insertByPriority(item);
    return id;
}

// Returns true when the caller must call wakeLoop, and it records the new planned tick itself. For
// example, planned tick at 100 ms: a push due at 20 ms wakes and plans about 20 ms, while a second
// push due at 60 ms does not wake again. With no loop running nothing is planned.
bool TaskScheduler::wakeLocked(std::chrono::steady_clock::time_point due)
{
    if (loop_ == LoopState::None)
        return false;
    // The loop is asleep, or waits for a tick later than this task needs.
    const auto tick = nextTickLocked(due);
    if (loop_ == LoopState::Ticking && plannedTick_ <= tick)
        return false;
    loop_ = LoopState::Ticking;
    plannedTick_ = tick;
    return true;
}

// The earliest permitted tick is the due time minus the tolerance, but no sooner than tick_ after
// the last tick. For example, with tick_ 50 ms, last tick at 1000 ms and a task due at 1010 ms,
// the tick is at 1050 ms. With no due time and no tick yet the result is time_point::min, meaning
// at once.
std::chrono::steady_clock::time_point
TaskScheduler::nextTickLocked(std::optional<std::chrono::steady_clock::time_point> due) const
{
    // A task due within the tolerance runs at this tick, so the tick may come
    // that much before it.
    auto tick = due ? *due - std::chrono::duration_cast<std::chrono::steady_clock::duration>(kDueTolerance)
                    : std::chrono::steady_clock::time_point::min();
    if (lastTick_)
        tick = std::max(tick, *lastTick_ + tick_);
    return tick;
}

// A linear scan is needed: tasks_ is ordered by priority, not by due time, so the front need not
// be the earliest.
std::optional<std::chrono::steady_clock::time_point> TaskScheduler::earliestDueLocked() const
{
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (auto const& task : tasks_)
        if (!earliest || task.due < *earliest)
            earliest = task.due;
    return earliest;
}

// With nothing queued the loop is Asleep and its timer should stay idle. Otherwise it plans the
// next tick, and the return value tells the platform loop whether to arm its timer.
bool TaskScheduler::planLocked()
{
    const auto due = earliestDueLocked();
    if (!due) {
        loop_ = LoopState::Asleep;
        return false;
    }
    loop_ = LoopState::Ticking;
    plannedTick_ = nextTickLocked(due);
    return true;
}

// Normal tasks are appended without a search. Any other priority goes before the first task with a
// lower value, so it follows all tasks of equal or higher value. For example, with values [3, 3,
// 1], a new 2 lands between the second 3 and the 1.
void TaskScheduler::insertByPriority(std::list<TaskListItem>& item)
{
    const auto priority = item.front().priority;
    auto position = tasks_.end();
    if (priority != ITaskQueue::TaskPriority::Normal)
        position = std::find_if(tasks_.begin(), tasks_.end(),
                                [priority](TaskListItem const& other) { return isMoreUrgent(priority, other.priority); });
    tasks_.splice(position, item);
}

// Runs one task per call: the first in list order that is due (any task when forced) and belongs
// to `queue` (any queue when empty). Time is read once before locking. If nothing qualifies, it
// returns without running.
void TaskScheduler::runNextTask(std::string const& queue, bool force)
{
    const auto now = clock_->now();
    std::list<TaskListItem> item;
    {
        std::lock_guard lock(mutex_);
        const auto next = std::find_if(tasks_.begin(), tasks_.end(), [&](TaskListItem const& candidate) {
            // A task counts as due up to 999999 ns before its due time, so one due 0.5 ms from now
            // runs at this call.
            return (force || now - candidate.due >= -kDueTolerance) && (queue.empty() || candidate.queue == queue);
        });
        if (next == tasks_.end())
            return;
        item.splice(item.end(), tasks_, next);

        if (!queues_.contains(item.front().queue)) {
            logger_->log(LogLevel::warning, fmt::format("Task '{}' will be dropped, target queue not found: '{}'",
                                                        item.front().id, item.front().queue));
            return; // `item` is destroyed unrun after the lock is released
        }
        // Recorded so that a cancel arriving during the run can mark the task instead of finding
        // nothing.
        runningTaskId_ = item.front().id;
    }

    auto& task = item.front();
    bool reschedule = false;
    // The task sets `reschedule` to ask for another run after its interval. It runs without
    // mutex_, so it may call back into the scheduler.
    task.task(reschedule, task.id);

    // Outside the main loop (a flush) the loop may be asleep meanwhile.
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        wake = rescheduleLocked(item, reschedule);
    }
    if (wake)
        wakeLoop();
}

// Clears the running marks after every run, so a cancel during a run only affects that run.
// Returns whether the loop must be woken. A task that is not requeued stays in `item` and is
// destroyed by the caller after the lock is released.
bool TaskScheduler::rescheduleLocked(std::list<TaskListItem>& item, bool reschedule)
{
    auto& task = item.front();
    runningTaskId_ = kNoTaskId;
    const bool cancelled =
        std::find(cancelledWhileRunning_.begin(), cancelledWhileRunning_.end(), task.id) != cancelledWhileRunning_.end();
    cancelledWhileRunning_.clear();
    if (!reschedule)
        return false;

    if (cancelled) {
        logger_->trace("Task won't be re-scheduled, it was cancelled. Queue: '%s', id: %lu", task.queue.c_str(),
                       static_cast<unsigned long>(task.id));
    } else if (finishingQueues_.contains(task.queue)) {
        logger_->warning("Taskqueue is in releasing state, task wont be rescheduled: '%s'", task.queue.c_str());
    } else if (!queues_.contains(task.queue)) {
        logger_->warning("Task won't be re-scheduled, target queue not found: '%s'", task.queue.c_str());
    } else {
        // The interval counts from the end of this run: a 100 ms task that ran for 30 ms next
        // falls due 100 ms after it returned.
        task.due = clock_->now() + task.interval;
        const auto due = task.due;
        insertByPriority(item);
        return wakeLocked(due);
    }
    return false;
}

// Runs at most one due task from any queue.
void TaskScheduler::tick()
{
    runNextTask({}, false);
}

// Called by the platform loop before it starts. A true result means arm the timer for
// untilNextTick.
bool TaskScheduler::loopStarted()
{
    std::lock_guard lock(mutex_);
    return planLocked();
}

// lastTick_ is stamped before the task runs, so the next tick comes at least tick_ after this one
// started. A true result means re-arm the timer.
bool TaskScheduler::loopTick()
{
    {
        std::lock_guard lock(mutex_);
        lastTick_ = clock_->now();
    }
    tick();
    std::lock_guard lock(mutex_);
    if (loop_ == LoopState::None)
        return false; // the loop ended inside the task
    // Pushes from here on wake the loop when they need an earlier tick.
    return planLocked();
}

// Back to None, so later pushes no longer ask for a wake.
void TaskScheduler::loopEnded()
{
    std::lock_guard lock(mutex_);
    loop_ = LoopState::None;
}

// Recomputed from the list rather than read from plannedTick_. It is clamped to zero when the tick
// is already due.
std::chrono::nanoseconds TaskScheduler::untilNextTick() const
{
    std::lock_guard lock(mutex_);
    const auto tick = nextTickLocked(earliestDueLocked());
    const auto now = clock_->now();
    if (tick <= now)
        return std::chrono::nanoseconds::zero();
    return tick - now;
}

// Each round checks the predicate, runs at most one task of `queue`, then sleeps tick_ on the
// scheduler's clock. A null predicate returns at once. Without force, a round with nothing due
// only sleeps.
void TaskScheduler::flush(std::string const& queue, std::function<bool()> predicate, bool force)
{
    for (;;) {
        if (!predicate || !predicate()) {
            logger_->trace("tasks done");
            return;
        }
        logger_->trace("%s task to run:", queue.c_str());
        runNextTask(queue, force);
        if (tick_.count() > 0)
            clock_->sleepFor(tick_);
    }
}

void TaskScheduler::runTasksUntil(std::function<bool()> predicate)
{
    // Drives every queue from the caller's thread and runs only due tasks, until the predicate
    // turns false.
    flush({}, std::move(predicate), false);
}

// The order matters. The last task is pushed before the queue is marked finishing, because
// pushLocked refuses finishing queues; after that, new pushes and reschedules for it are refused.
// Then flush runs everything left, forced, on this thread, and the queue is removed. Removing the
// last queue quits the loop with code 0. With an empty name and dropPending, the tasks of every
// queue are dropped.
void TaskScheduler::finish(std::string const& queue, Task last, bool dropPending)
{
    logger_->debug("Finish called on messagequeue: %s", queue.c_str());
    std::list<TaskListItem> dropped;
    {
        std::lock_guard lock(mutex_);
        if (dropPending) {
            logger_->log(LogLevel::debug, fmt::format("Drop all tasks on messagequeue: {}", queue));
            for (auto it = tasks_.begin(); it != tasks_.end();) {
                auto current = it++;
                if (queue.empty() || current->queue == queue)
                    dropped.splice(dropped.end(), tasks_, current);
            }
        }
        pushLocked(queue, last, std::chrono::milliseconds(0), ITaskQueue::TaskPriority::Normal);
        finishingQueues_.insert(queue);
    }
    // Dropped tasks are destroyed here, after the lock is released.
    dropped.clear();

    // hasTask counts every task still listed for the queue, so this loops until none is left,
    // whatever its due time.
    flush(queue, [this, &queue] { return hasTask(queue); }, true);

    {
        std::lock_guard lock(mutex_);
        queues_.erase(queue);
        finishingQueues_.erase(queue);
        if (queues_.empty())
            quit(0);
    }
    logger_->debug("Finished messagequeue: %s", queue.c_str());
}

// Returns true only when a waiting task was removed. A running task can't be stopped, but it is
// recorded so rescheduleLocked does not requeue it.
bool TaskScheduler::cancel(std::string const& queue, std::size_t id)
{
    if (id == kNoTaskId)
        return false;
    // Declared before the lock guard, so a removed task is destroyed after the lock is released.
    std::list<TaskListItem> removed;
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(tasks_.begin(), tasks_.end(), [&](TaskListItem const& item) {
        return item.id == id && item.queue == queue;
    });
    if (found != tasks_.end()) {
        removed.splice(removed.end(), tasks_, found);
        logger_->trace("Task cancelled. Queue: '%s', id: %lu", queue.c_str(), static_cast<unsigned long>(id));
        return true;
    }
    if (id == runningTaskId_) {
        logger_->trace("Task cannot be cancelled, it's already running. Queue: '%s', id: %lu", queue.c_str(),
                       static_cast<unsigned long>(id));
        cancelledWhileRunning_.push_back(id);
        return false;
    }
    logger_->trace("Task cannot be cancelled, it was not found. Queue: '%s', id: %lu", queue.c_str(),
                   static_cast<unsigned long>(id));
    return false;
}

std::size_t TaskScheduler::getTasksSize() const
{
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

std::size_t TaskScheduler::getTasksSize(std::string const& queue) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(tasks_.begin(), tasks_.end(), [&](TaskListItem const& item) { return item.queue == queue; }));
}

// Serves as finish's flush predicate.
bool TaskScheduler::hasTask(std::string const& queue) const
{
    return getTasksSize(queue) > 0;
}

} // namespace common
