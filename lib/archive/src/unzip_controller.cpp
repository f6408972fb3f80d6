/*
 * Runs each unpack on its own thread and passes the result back as a task on the owned queue.
 */
#include "archive/unzip_controller.h"

#include <string>
#include <system_error>

#include "archive/program.h"
#include "archive/zip.h"
#include "common/taskscheduler/itask_queue.h"

namespace corvale::unattended {

UnzipController::UnzipController(std::unique_ptr<common::ITaskQueue> taskQueue)
    : logger_("UnzipController"), taskQueue_(std::move(taskQueue))
{
}

UnzipController::~UnzipController()
{
    // Joining here keeps logger_ and taskQueue_, which every worker captures through this, alive
    // until the last worker ends.
    for (auto& worker : workers_) {
        if (worker->joinable()) {
            worker->join();
            logger_.debug("Unzip controller is finished");
        }
    }
}

void UnzipController::unzip(boost::filesystem::path const& source, boost::filesystem::path const& target,
                            std::function<void(bool)>&& done)
{
    std::filesystem::path const archive(source.native());
    std::filesystem::path const folder(target.native());
    workers_.push_back(std::make_unique<std::thread>([this, archive, folder, done = std::move(done)]() mutable {
        std::error_code error;
        auto const code = archive::unpack(archive, folder, error);
        // An empty optional never equals 0, so an archive that was refused or could not be run
        // counts as a failure, just like a nonzero exit code.
        bool const ok = code == 0;
        if (!ok)
            logger_.error("Failed to unzip with arguments {}, error: {}",
                          "'" + archive.string() + "' -d '" + folder.string() + "'",
                          code ? std::to_string(*code) : error.message());
        // One result whatever happened, also when the tool could not be
        // waited for.
        taskQueue_->push([ok, done = std::move(done)](bool&, std::size_t) { done(ok); },
                         std::chrono::milliseconds(0));
    }));
}

} // namespace corvale::unattended
