#pragma once
// The removal of what an update left behind: the folder "old" in the
// installation's root (the folder that holds the bundle), where the update
// put the bundle it replaced.
//
// The agent queues it at its start: it runs `delay` later; a folder that is
// not there ends it; one that cannot be removed is tried again `delay` after
// each failure, `attempts` times in all. Log lines, as "updaterCleanup":
//   info    "Updater old directory removed."
//   warning "Could not remove updater old directory. <error>"
//   debug   "Could not remove updater old directory, retrying later."
//   warning "Could not remove updater old directory, max retries reached."
// Nothing under the folder is followed through a symbolic link.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <system_error>

namespace common {
class ITaskQueue;
}

namespace corvale::unattended {

struct OldFolderRemoval {
    // "<install root>/old"
    std::filesystem::path folder;
    std::chrono::milliseconds delay{10000};
    int attempts = 6;
    // Removes a folder with what it holds; tests replace it. Empty: the real one.
    std::function<std::error_code(std::filesystem::path const&)> remove;
};

// The folder an update leaves in `installRoot`.
std::filesystem::path updaterOldFolder(std::filesystem::path const& installRoot);

// Queues the removal on `queue` (the agent's own queue); the task's id.
std::size_t scheduleOldFolderRemoval(common::ITaskQueue& queue, OldFolderRemoval removal);

} // namespace corvale::unattended
