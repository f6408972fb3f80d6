#pragma once
// A scheduler that runs everything on another one but keeps the quit codes it
// is given instead of ending that one's loop: for tests of an application
// object whose last task quits the process.

#include <memory>
#include <string>
#include <vector>

#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"

namespace servicetest {

class RecordingScheduler final : public common::ITaskScheduler {
public:
    explicit RecordingScheduler(common::ITaskScheduler& inner) : inner_(inner) {}

    std::unique_ptr<common::ITaskQueue> getTaskQueue(std::string const& name) override
    {
        return inner_.getTaskQueue(name);
    }
    int run(std::vector<std::string> const& args) override { return inner_.run(args); }
    void quit(int code) override { quitCodes.push_back(code); }
    void runTasksUntil(std::function<bool()> predicate) override { inner_.runTasksUntil(std::move(predicate)); }
    void runNextTask(std::string const& queue, bool force) override { inner_.runNextTask(queue, force); }
    std::size_t getTasksSize() const override { return inner_.getTasksSize(); }
    std::size_t getTasksSize(std::string const& queue) const override { return inner_.getTasksSize(queue); }

    std::vector<int> quitCodes;

private:
    common::ITaskScheduler& inner_;
};

} // namespace servicetest
