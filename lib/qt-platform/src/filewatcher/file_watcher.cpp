/*
 * Watches one directory for new regular files. The constructor takes a first look on the calling
 * thread, then hands a Qt file-system watcher to the Qt thread, whose directoryChanged signal runs
 * onDirectoryChanged there. Each change reads the directory again, posts the paths missing from
 * the previous look to the owner's task queue, where the callback runs, and keeps the new look.
 * The destructor cuts the signal, gets the Qt watcher deleted on its own thread, and only then
 * finishes the task queue.
 */
#include "filewatcher/file_watcher.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include <QFileSystemWatcher>
#include <QThread>

#include "common/taskscheduler/itask_queue.h"
#include "qtcoreplatform/logging_categories.h"

FileWatcher::FileWatcher(QThread* qtThread, boost::filesystem::path const& directory, Callback callback,
                         std::unique_ptr<common::ITaskQueue> taskQueue)
    : snapshot_(getDirectoryContents(directory)),
      watcher_(new QFileSystemWatcher(QStringList{QString::fromStdString(directory.string())})),
      callback_(std::move(callback)),
      taskQueue_(std::move(taskQueue))
{
    // The Qt watcher is made without a parent on the calling thread, so it can be moved, and its
    // signals are then emitted on the Qt thread.
    watcher_->moveToThread(qtThread);
    // A direct connection with the watcher as context runs the lambda inside the signal on the Qt
    // thread, so snapshot_ is only touched there after construction.
    QObject::connect(
        watcher_, &QFileSystemWatcher::directoryChanged, watcher_,
        [this](QString const& path) { onDirectoryChanged(path); }, Qt::DirectConnection);
}

FileWatcher::~FileWatcher()
{
    // Cut before anything else, so no change that starts later calls onDirectoryChanged, whose
    // lambda holds this, while the object is going away.
    watcher_->disconnect();
    if (QThread::currentThread() == watcher_->thread() || watcher_->thread()->isFinished()) {
        delete watcher_; // on its thread, or after it: nothing else runs there
    } else {
        // Once this returns, a change being handled has been handled and no
        // other can start. The Qt watcher goes at the Qt thread's next turn.
        QFileSystemWatcher* const watcher = watcher_;
        // A blocking queued call would deadlock on the Qt thread itself, which the branch above
        // rules out.
        if (!QMetaObject::invokeMethod(watcher, [watcher] { watcher->deleteLater(); }, Qt::BlockingQueuedConnection))
            qCCritical(FileWatcherLog) << "failed to call deleteLater";
    }
    // Finished last, once the Qt watcher can no longer push tasks that capture this.
    taskQueue_->finish(common::EMPTY_TASK, true);
}

std::set<boost::filesystem::path> FileWatcher::getDirectoryContents(boost::filesystem::path const& directory)
{
    std::set<boost::filesystem::path> files;
    try {
        // The iterator's constructor throws for a missing or unreadable directory, which then
        // gives an empty set.
        for (boost::filesystem::directory_iterator entry(directory), end; entry != end; ++entry) {
            // Follows a symbolic link; a dangling one is no regular file.
            if (boost::filesystem::is_regular_file(entry->status()))
                files.insert(entry->path());
        }
    } catch (std::exception const& exception) {
        qCWarning(FileWatcherLog).nospace() << "Could not get contents of directory '"
                                            << QString::fromStdString(directory.string())
                                            << "', exception=" << exception.what();
    }
    return files;
}

void FileWatcher::onDirectoryChanged(QString const& path)
{
    try {
        auto current = getDirectoryContents(boost::filesystem::path(path.toStdString()));
        std::set<boost::filesystem::path> added;
        // Both sets are ordered by path, as set_difference needs; only paths missing from the
        // previous look count, so a removed file or one rewritten in place reports nothing.
        // Example: previous {a, b} and current {b, c} give added {c}.
        std::set_difference(current.begin(), current.end(), snapshot_.begin(), snapshot_.end(),
                            std::inserter(added, added.end()));
        if (!added.empty())
            taskQueue_->push([this, added = std::move(added)](bool&, std::size_t) mutable {
                callback_(std::move(added));
            });
        // Replaced even when nothing was added, so a removal is forgotten and a file that comes
        // back is reported again.
        snapshot_ = std::move(current);
    } catch (std::exception const& exception) {
        // After an exception snapshot_ stays as it was, so the next change is compared with the
        // older look.
        qCWarning(FileWatcherLog) << "Processing directory change under " << path
                                  << " throws exception=" << exception.what();
    }
}
