/*
 * Hands an application bundle to root when the process was started by launchd as root. A thread
 * starts in the constructor, waits for the configured time or until finish is called, and then
 * changes the owner of the bundle and each entry below it to uid 0, keeping the group. finish only
 * cuts the wait short: the ownership pass still runs, and finish, which the destructor also calls,
 * blocks until that pass is done.
 */
#include "unattended/startup/bundle_ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/logging/ilogger.h"
#include "osapi/launch_origin.h"

namespace corvale::unattended {

namespace fs = std::filesystem;

// lstat and lchown act on a link itself, not on its target; both calls retry on EINTR. An entry
// already owned by uid 0 is left alone, and a gid of -1 keeps the group. Failures are only logged.
void giveToRoot(fs::path const& path, common::ILogger& logger)
{
    struct stat status {};
    int result;
    do
        result = ::lstat(path.c_str(), &status);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        logger.error("Unable to stat %s", path.c_str());
        return;
    }
    if (status.st_uid == 0)
        return;
    do
        result = ::lchown(path.c_str(), 0, static_cast<gid_t>(-1));
    while (result != 0 && errno == EINTR);
    if (result != 0)
        logger.error("Unable to set ownership to root for %s", path.c_str());
}

namespace {

// Every entry below `folder`, each before what it holds. A link is an entry
// of its own: the walk never goes through one.
void giveEntriesToRoot(fs::path const& folder, common::ILogger& logger)
{
    std::error_code error;
    // If the folder cannot be opened, the loop never runs and the error is logged below.
    fs::directory_iterator entry(folder, error);
    for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
        giveToRoot(entry->path(), logger);
        std::error_code typeError;
        // symlink_status keeps a link to a directory from being walked into; if the type cannot be
        // read, the entry is not descended.
        if (entry->symlink_status(typeError).type() == fs::file_type::directory)
            giveEntriesToRoot(entry->path(), logger);
    }
    if (error)
        logger.error("Unable to walk %s: %s", folder.c_str(), error.message().c_str());
}

} // namespace

// The bundle itself goes first, and its contents follow only when it is a real directory rather
// than a link.
void giveBundleToRoot(fs::path const& bundle, common::ILogger& logger)
{
    giveToRoot(bundle, logger);
    std::error_code error;
    if (fs::symlink_status(bundle, error).type() == fs::file_type::directory)
        giveEntriesToRoot(bundle, logger);
}

std::unique_ptr<BundleOwnershipHandover> BundleOwnershipHandover::startIfDaemon(osapi::ILaunchOrigin const& origin,
                                                                                Settings settings)
{
    // Any start other than by launchd as root gets a null pointer and no thread.
    if (!origin.startedByLaunchdAsRoot())
        return nullptr;
    return std::make_unique<BundleOwnershipHandover>(std::move(settings));
}

BundleOwnershipHandover::BundleOwnershipHandover(Settings settings)
    : thread_([this, settings = std::move(settings)] { run(settings); })
{
}

BundleOwnershipHandover::~BundleOwnershipHandover()
{
    finish();
}

void BundleOwnershipHandover::finish()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    // After a join the thread is no longer joinable, so calling finish a second time, or again
    // from the destructor, does not join twice.
    if (thread_.joinable())
        thread_.join();
}

void BundleOwnershipHandover::run(Settings settings)
{
    {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and a finish that came before the wait began.
        wake_.wait_for(lock, settings.wait, [this] { return finishing_; });
    }
    const auto logger = common::ILogger::create("UnattendedMain");
    // Only a bundle named kAgentBundleName is handed over; for any other name the thread returns
    // without changes.
    if (settings.bundle.filename() != kAgentBundleName)
        return;
    giveBundleToRoot(settings.bundle, *logger);
}

} // namespace corvale::unattended
