#pragma once
// A task queue that runs every task at once, on the thread that pushes it:
// an endpoint given one delivers its notifications on the transport's own
// thread, inside the transport's events.

#include <chrono>
#include <string>
#include <utility>

#include "common/taskscheduler/itask_queue.h"

class InlineTaskQueue final : public common::ITaskQueue {
public:
    std::string getName() const override { return "IpcController (inline)"; }
    std::size_t push(common::Task task, std::chrono::milliseconds const&, TaskPriority) override
    {
        bool again = false;
        task(again, 0);
        return 0;
    }
    std::size_t push(common::Task task, TaskPriority priority) override
    {
        return push(std::move(task), std::chrono::milliseconds(0), priority);
    }
    void flush(std::function<bool()>, bool) override {}
    void finish(common::Task last, bool) override
    {
        bool again = false;
        if (last)
            last(again, 0);
    }
    bool hasTask() const override { return false; }
    bool cancel(std::size_t) override { return false; }
    bool noMoreTasks() override { return false; }
};
