#pragma once
// Collecting the installation's support files into one zip archive that the
// customer can hand to support.
//
// The archive holds the JSON parameter files at the top of the working folder,
// with every secret parameter's value (the safe store's "Encrypted" and
// "Salt", tokens, passwords, keys: service-runtime/params/secret_parameters.h) masked,
// and every regular file below the folders "appdata" and "Logs". It is named
// "Helmora_<yyyymmdd>-<hhmmss>.zip" after the local time and placed in a
// folder the caller names, readable by its owner only (0600); a caller
// collecting for another user (the agent, for the customer who asked in the
// menu-bar process) makes that user its owner, and the archive is then
// placed with that user's rights: only into a folder the user may write, so
// a root caller never writes into somebody else's folder for the user.
//
// The files are copied into a private staging folder first (symbolic links
// are never followed: a link in "appdata", which every user may write, is
// not collected), and zip runs there; the finished archive replaces whatever
// was at its name, never writing through a link. The collection runs on a
// worker thread; its result comes back as a task on the collector's queue.
//
// Errors (generic category unless named):
//   22 (invalid argument)       the folder text is empty; nothing to collect
//   2  (no such file or folder) the folder is missing or not a folder
//   5  (input/output error)     zip ended with a non-zero exit code
//   the launch error (system category) when zip can't be started
//   the system's error when staging, reading zip's output or placing the
//   archive fails (13, permission denied: the owner may not write there)
// When zip failed but left an archive, that archive is placed and its path is
// the result. Nothing is retried.
//
// The file list and the staging depend on the process's current folder,
// which must be the working folder while a collection runs.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/system/result.hpp>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "osapi/files.h"

namespace common {

class FileCollector {
public:
    using Result = boost::system::result<std::string, std::error_code>;
    using Callback = std::function<void(Result const& result)>;

    explicit FileCollector(std::unique_ptr<ITaskQueue> taskQueue);
    // Waits for the collections still running.
    ~FileCollector();
    FileCollector(FileCollector const&) = delete;
    FileCollector& operator=(FileCollector const&) = delete;

    // Collects into `targetFolder`, the archive owned by this process's user
    // or by `owner`. An empty, missing or non-folder target is reported at
    // once, on the calling thread; otherwise the callback runs later as a task
    // on the queue with the archive's path or the error.
    void collect(std::string const& targetFolder, Callback callback);
    void collect(std::string const& targetFolder, std::optional<osapi::FileOwner> owner, Callback callback);

    // The files to collect, relative to the current folder, in the order the
    // folder walk meets them.
    std::vector<std::string> getFileList() const;

    // Runs zip in `folder` to put `files` (relative to it) into `archivePath`.
    std::error_code compressFiles(std::string const& archivePath, std::vector<std::string> const& files,
                                  std::filesystem::path const& folder) const;

private:
    void collectFiles(std::filesystem::path const& targetFolder, std::optional<osapi::FileOwner> owner,
                      Callback const& callback) const;

    std::unique_ptr<ITaskQueue> taskQueue_;
    FmtLogger logger_;
    std::vector<std::thread> workers_;
    std::vector<std::regex> patterns_;
};

} // namespace common
