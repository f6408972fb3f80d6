#pragma once
// Unpacking an archive without blocking the main thread: each unzip() runs
// the archive's listing check and the unzip tool (archive/zip.h) on a worker
// thread of its own and hands the outcome to the controller's task queue.
// The agent unpacks the sibling product's installer this way.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/logging/ilogger.h"

namespace common {
class ITaskQueue;
}

namespace corvale::unattended {

class IUnzipController {
public:
    virtual ~IUnzipController() {}

    // Unpacks `source` into `target`, replacing what is there under the same
    // names; `done` runs once, as a task of the controller's queue, with
    // true when the tool ended with 0.
    virtual void unzip(boost::filesystem::path const& source, boost::filesystem::path const& target,
                       std::function<void(bool)>&& done) = 0;
};

class UnzipController final : public IUnzipController {
public:
    explicit UnzipController(std::unique_ptr<common::ITaskQueue> taskQueue);
    // Waits for every worker (a tool still running holds the caller until it
    // ends); whether results not yet run still run is up to the queue, which
    // goes after them.
    ~UnzipController() override;

    void unzip(boost::filesystem::path const& source, boost::filesystem::path const& target,
               std::function<void(bool)>&& done) override;

private:
    common::FmtLogger logger_;
    std::unique_ptr<common::ITaskQueue> taskQueue_;
    // One per call, joined only by the destructor.
    std::vector<std::unique_ptr<std::thread>> workers_;
};

} // namespace corvale::unattended
