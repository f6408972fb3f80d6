/*
 * Removes the updater's "old" folder below the install root as a delayed task on a queue. It
 * retries on failure until the attempt limit is reached and returns whatever the queue's push
 * returns.
 */
#include "unattended/startup/old_folder_removal.h"

#include <memory>
#include <utility>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"

namespace corvale::unattended {

namespace fs = std::filesystem;

namespace {

std::error_code removeFolder(fs::path const& folder)
{
    std::error_code error;
    fs::remove_all(folder, error);
    return error;
}

} // namespace

fs::path updaterOldFolder(fs::path const& installRoot)
{
    return installRoot / "old";
}

std::size_t scheduleOldFolderRemoval(common::ITaskQueue& queue, OldFolderRemoval removal)
{
    // Without a custom remover, the whole tree is deleted with remove_all.
    if (!removal.remove)
        removal.remove = removeFolder;
    // Shared by the reruns of the task, so failures are counted across reschedules.
    auto failures = std::make_shared<int>(0);
    auto logger = std::shared_ptr<common::ILogger>(common::ILogger::create("updaterCleanup"));
    return queue.push(
        [removal = std::move(removal), failures, logger](bool& reschedule, std::size_t) {
            // A link named "old" counts as there, and goes itself.
            std::error_code statusError;
            const auto status = fs::symlink_status(removal.folder, statusError);
            // A folder that is absent, or whose status cannot be read, ends the task with no
            // retry.
            if (statusError || !fs::exists(status))
                return;
            const std::error_code error = removal.remove(removal.folder);
            if (!error) {
                logger->info("Updater old directory removed.");
                return;
            }
            logger->warning("Could not remove updater old directory. %s", error.message().c_str());
            // With attempts 3, the first two failures reschedule (1 < 3, 2 < 3) and the third
            // stops (3 < 3 fails); with attempts 0 or 1 there is no retry.
            if (++*failures < removal.attempts) {
                logger->debug("Could not remove updater old directory, retrying later.");
                reschedule = true;
            } else {
                logger->warning("Could not remove updater old directory, max retries reached.");
            }
        },
        removal.delay);
}

} // namespace corvale::unattended
