#pragma once
// The platform's directory watcher (qtplatform/ifile_watcher.h).
//
// A Qt file-system watcher on the Qt thread tells when the directory
// changed; the watcher then compares the directory's regular files with the
// previous look (by path only) and posts the new ones to the owner's queue.
// It is not a Qt object itself. Logged to the Qt category "FileWatcher".

#include <memory>
#include <set>

#include <boost/filesystem/path.hpp>

#include "qtplatform/ifile_watcher.h"

class QFileSystemWatcher;
class QString;
class QThread;

namespace common {
class ITaskQueue;
}

class FileWatcher final : public IFileWatcher {
public:
    // Takes the first look on the calling thread.
    FileWatcher(QThread* qtThread, boost::filesystem::path const& directory, Callback callback,
                std::unique_ptr<common::ITaskQueue> taskQueue);
    // From a thread other than the Qt thread this waits for the Qt thread;
    // queued callbacks are dropped.
    ~FileWatcher() override;

    // The regular files in `directory` (not recursively; a symbolic link to
    // a regular file counts). What could be read when the directory cannot
    // be read through, with a warning.
    static std::set<boost::filesystem::path> getDirectoryContents(boost::filesystem::path const& directory);

private:
    // Qt thread.
    void onDirectoryChanged(QString const& path);

    std::set<boost::filesystem::path> snapshot_; // Qt thread, after construction
    QFileSystemWatcher* watcher_;
    Callback callback_;
    std::unique_ptr<common::ITaskQueue> taskQueue_;
};
