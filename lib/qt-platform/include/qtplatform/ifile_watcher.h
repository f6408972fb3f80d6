#pragma once
// Watches one directory for regular files that appear in it.
//
// The owner gives the callback at creation and ends the watch by destroying
// the watcher. The callback runs on the owner's (main) thread, as a task,
// with the full paths of the regular files (symbolic links to one included)
// that appeared since the previous look; never with an empty set, and never
// after the watcher is gone. Files that are removed, modified or are
// directories are not reported.

#include <functional>
#include <set>

#include <boost/filesystem/path.hpp>

class IFileWatcher {
public:
    using Callback = std::function<void(std::set<boost::filesystem::path> newFiles)>;

    // Blocks until the Qt thread has let go of the watch.
    virtual ~IFileWatcher() = default;
};
