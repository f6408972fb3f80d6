/*
 * Keeps pushed tasks in order and runs them on the caller's thread, only from runAll, flush or
 * finish.
 */
#pragma once
// A task queue whose tasks run when the test says so, on the test's thread.

#include <deque>
#include <utility>

#include "common/taskscheduler/itask_queue.h"

class ManualTaskQueue final : public common::ITaskQueue {
public:
    // Runs every queued task, and those they queue.
    void runAll()
    {
        // The loop re-checks the queue on each pass, so tasks pushed by a running task also run in
        // the same call.
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            bool reschedule = false;
            task(reschedule, 0);
        }
    }

    std::string getName() const override { return "UiController"; }
    std::size_t push(common::Task task, std::chrono::milliseconds const&, TaskPriority) override
    {
        // After finish or noMoreTasks, no task is accepted.
        if (finished_)
            return common::kNoTaskId;
        tasks_.push_back(std::move(task));
        // The id is the queue length, so ids repeat as the queue drains.
        return tasks_.size();
    }
    std::size_t push(common::Task task, TaskPriority priority) override
    {
        return push(std::move(task), std::chrono::milliseconds(0), priority);
    }
    void flush(std::function<bool()>, bool) override { runAll(); }
    void finish(common::Task last, bool dropPending) override
    {
        if (dropPending)
            tasks_.clear();
        tasks_.push_back(std::move(last));
        runAll();
        finished_ = true;
    }
    bool hasTask() const override { return !tasks_.empty(); }
    bool cancel(std::size_t) override { return false; }
    // Returns whether the queue had already finished, and marks it finished.
    bool noMoreTasks() override { return std::exchange(finished_, true); }

private:
    std::deque<common::Task> tasks_;
    bool finished_ = false;
};
