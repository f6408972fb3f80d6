// The platform's factory of directory watchers.

#include "common/taskscheduler/itask_scheduler.h"
#include "filewatcher/file_watcher.h"
#include "qtcoreplatform/qt_core_platform_private.h"

// Each watcher gets a queue of its own from the scheduler, all under the same name, and its Qt
// watcher lives on the platform's application thread.
std::unique_ptr<IFileWatcher> QtCorePlatform::createFileWatcher(boost::filesystem::path const& directory,
                                                                IFileWatcher::Callback callback) const
{
    return std::make_unique<FileWatcher>(d_->applicationThread.thread(), directory, std::move(callback),
                                         d_->scheduler->getTaskQueue("QtCorePlatform::FileWatcher"));
}
