/*
 * Builds the support archive from the current folder. collect() checks the target folder and
 * starts a worker thread that runs collectFiles(). The worker lists files with getFileList() and
 * copies each into a fresh private staging folder with stageFile(), masking the secrets of
 * top-level JSON files. It then runs zip there through compressFiles() and writes the result into
 * the target with placeArchive(). The staging folder is then removed, and the archive path or the
 * error is pushed as a task onto the collector's queue; the destructor joins every worker that was
 * started.
 */
#include "filecollector/file_collector.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/process/start_dir.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "osapi/close_fds.h"
#include "osapi/file_identity.h"
#include "osapi/files.h"
#include "osapi/safe_pipe.h"
#include "service-runtime/params/secret_parameters.h"

namespace common {

namespace fs = std::filesystem;

namespace {

// Named by absolute path, so the search path plays no part in which program runs.
constexpr const char* kZip = "/usr/bin/zip";
// Parameter files are small; a bigger one is not one of them.
constexpr std::size_t kMaxParameterFileSize = 16 * 1024 * 1024;

// The errno of the call that just failed, in the system category; it must be read right after that
// call, before anything else can change errno.
std::error_code lastError()
{
    return {errno, std::system_category()};
}

// openat is retried while a signal interrupts it; O_NOFOLLOW makes a link as the last name fail
// with ELOOP, and O_CLOEXEC keeps the descriptor out of zip's process.
int openAt(int folder, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::openat(folder, name, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The regular file `relative` below the current folder, reached without
// following a symbolic link anywhere on the way.
osapi::Descriptor openRegularFile(fs::path const& relative, std::error_code& error)
{
    // Each folder on the way is opened relative to the one before, so a link among them fails its
    // open instead of being followed; e.g. "appdata/nested/x.log" opens ".", then "appdata", then
    // "nested", then the file.
    osapi::Descriptor folder(openAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY));
    const fs::path parent = relative.parent_path();
    for (auto const& part : parent) {
        if (!folder.valid())
            break;
        folder = osapi::Descriptor(openAt(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY));
    }
    // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the type check below refuses
    // it anyway.
    osapi::Descriptor file(folder.valid() ? openAt(folder.get(), relative.filename().c_str(), O_RDONLY | O_NONBLOCK) : -1);
    struct stat status {};
    // A failed open on the way leaves the file at -1, and errno carries the reason, e.g. ELOOP for
    // a link.
    if (!file.valid() || ::fstat(file.get(), &status) != 0) {
        error = lastError();
        return osapi::Descriptor();
    }
    // Folders, devices and other non-regular entries are refused, so only plain content is staged.
    if (!S_ISREG(status.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return osapi::Descriptor();
    }
    return file;
}

// Copies what `from` holds, from where it stands, to `to`.
std::error_code copyContent(int from, int to)
{
    for (;;) {
        // With a null offset sendfile reads from the source's own position and advances it, at
        // most 1 MiB per call; a return of 0 means the end was reached.
        const ssize_t sent = ::sendfile(to, from, nullptr, 1 << 20);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return lastError();
        if (sent == 0)
            return {};
    }
}

// A parameter file at the top of the working folder: its secrets are masked.
bool isParameterFile(fs::path const& relative)
{
    // Only a name without a folder counts: "params.json" is masked, "appdata/x.json" is copied as
    // it is.
    return !relative.has_parent_path() && relative.extension() == ".json";
}

// Copies `relative` from the current folder to the same place below
// `staging`, with the secrets of a parameter file masked.
std::error_code stageFile(fs::path const& relative, fs::path const& staging)
{
    std::error_code error;
    const osapi::Descriptor source = openRegularFile(relative, error);
    if (error)
        return error;
    const fs::path target = staging / relative;
    // For a top-level file the parent is the staging folder itself, which already exists.
    fs::create_directories(target.parent_path(), error);
    if (error)
        return error;
    if (isParameterFile(relative)) {
        // One byte more than the limit is read, so a longer file shows up: exactly 16 MiB passes,
        // 16 MiB + 1 gives file_too_large.
        const std::string text = osapi::readUpTo(source.get(), kMaxParameterFileSize + 1, error);
        if (error)
            return error;
        if (text.size() > kMaxParameterFileSize)
            return std::make_error_code(std::errc::file_too_large);
        return osapi::replaceFile(target, maskSecretParameters(text), 0600, ".tmp");
    }
    // O_EXCL refuses a name that already exists below the staging folder rather than writing
    // through it.
    const osapi::Descriptor copy(openAt(AT_FDCWD, target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!copy.valid())
        return lastError();
    return copyContent(source.get(), copy.get());
}

// A private folder of this process's user for the copies.
std::optional<fs::path> makeStagingFolder(std::error_code& error)
{
    // temp_directory_path honours TMPDIR; mkdtemp replaces the six X's and creates the folder with
    // mode 0700, so only this process's user can enter it.
    std::string name = (fs::temp_directory_path(error) / "helmora-support-XXXXXX").string();
    if (error)
        return std::nullopt;
    if (!::mkdtemp(name.data())) {
        error = lastError();
        return std::nullopt;
    }
    return fs::path(name);
}

// Replaces whatever is at `target` with `archive`, made with mode 0600 and
// handed to `owner`, without writing through a link at its name. For an
// owner the archive is placed with that user's rights: the system lets it
// go only where that user may write, so a folder of somebody else (or a link
// to one) is refused, as it would be to the user.
std::error_code placeArchive(fs::path const& archive, fs::path const& target, std::optional<osapi::FileOwner> owner)
{
    std::error_code error;
    // Read before any change of identity, because the staging folder is 0700 for this process's
    // user and the owner could not open the staged archive.
    const auto content = osapi::readFile(archive, error);
    if (error)
        return error;
    std::optional<osapi::ScopedFileIdentity> as;
    if (owner) {
        // The owner's identity is held by `as`, which lives until after replaceFile returns; if
        // switching fails, that error is returned before anything is written.
        as.emplace(osapi::FileIdentity{owner->uid, owner->gid, {}});
        if (as->error())
            return as->error();
    }
    return osapi::replaceFile(target,
                              std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), 0600,
                              ".tmp", osapi::FlushToDisk::No, owner);
}

} // namespace

// regex_match must match the whole relative path: the first pattern takes any top-level name
// ending in ".json" ("sub/other.json" has a slash, "params.json.bak" the wrong end), the others
// only the top folders "appdata" and "Logs".
FileCollector::FileCollector(std::unique_ptr<ITaskQueue> taskQueue)
    : taskQueue_(std::move(taskQueue)), logger_("FileCollector"),
      patterns_{std::regex(R"([^/\\]+\.json)"), std::regex("appdata"), std::regex("Logs")}
{
}

FileCollector::~FileCollector()
{
    // Every collection started by collect() is waited for, so no worker uses `this` after
    // destruction.
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
    logger_.debug("FileCollector is finished");
}

void FileCollector::collect(std::string const& targetFolder, Callback callback)
{
    collect(targetFolder, std::nullopt, std::move(callback));
}

void FileCollector::collect(std::string const& targetFolder, std::optional<osapi::FileOwner> owner, Callback callback)
{
    // Errors found here reach the callback on the calling thread, before collect() returns and
    // without a task.
    if (targetFolder.empty()) {
        logger_.debug("Target directory value is empty.");
        callback(std::make_error_code(std::errc::invalid_argument));
        return;
    }
    std::error_code error;
    // is_directory follows links, so a link to a folder passes here; whether the archive may go
    // there is decided when it is placed.
    if (!fs::is_directory(targetFolder, error)) {
        logger_.debug("Target directory not valid: {}", targetFolder);
        callback(std::make_error_code(std::errc::no_such_file_or_directory));
        return;
    }
    // The archive's place is fixed now, whatever the current folder later is.
    workers_.emplace_back([this, folder = fs::absolute(targetFolder), owner, callback = std::move(callback)] {
        collectFiles(folder, owner, callback);
    });
}

void FileCollector::collectFiles(fs::path const& targetFolder, std::optional<osapi::FileOwner> owner,
                                 Callback const& callback) const
{
    logger_.debug("Collecting support files.");
    // Local time to the second; two collections in the same second get the same name, and the
    // later archive replaces the earlier.
    const std::string name =
        fmt::format("{}_{:%Y%m%d-%H%M%S}.zip", "Helmora", fmt::localtime(std::time(nullptr)));
    std::string archivePath = (targetFolder / name).string();

    std::error_code error;
    // If no staging folder can be made, its error is the result and nothing is listed or
    // compressed.
    if (const auto staging = makeStagingFolder(error)) {
        std::vector<std::string> staged;
        for (auto const& file : getFileList()) {
            // A file that can't be staged (a link on its way, not regular, too large) is logged
            // and left out; the others still go in.
            if (const auto skipped = stageFile(file, *staging))
                logger_.debug("Not collected: {}: {}", file, fmt_ec{skipped});
            else
                staged.push_back(file);
        }
        const fs::path stagedArchive = *staging / name;
        // An empty staged list makes compressFiles return invalid_argument without starting zip.
        error = compressFiles(stagedArchive.string(), staged, *staging);
        std::error_code ignored;
        // An archive zip left behind is placed even after a zip error; an error while placing it
        // becomes the result.
        if (fs::exists(stagedArchive, ignored))
            if (const auto placed = placeArchive(stagedArchive, archivePath, owner))
                error = placed;
        // Removes the copies whatever happened, so nothing is left in the temporary folder.
        fs::remove_all(*staging, ignored);
    }

    if (error) {
        logger_.error("Error while collecting support files: {}", fmt_ec{error});
        std::error_code ignored;
        // The path stays the result only while a regular file, not a link, stands at it; e.g. zip
        // exits non-zero but its archive was placed, so the caller gets the path and the error is
        // only logged.
        if (!fs::exists(archivePath, ignored) || !fs::is_regular_file(fs::symlink_status(archivePath, ignored)))
            archivePath.clear();
    } else {
        logger_.info("Support files collected to {}", archivePath);
    }
    taskQueue_->push([callback, archivePath, error](bool&, std::size_t) {
        if (!archivePath.empty())
            callback(archivePath);
        else
            callback(error);
    });
}

std::vector<std::string> FileCollector::getFileList() const
{
    std::vector<std::string> files;
    const auto matches = [this](std::string const& relative) {
        for (auto const& pattern : patterns_)
            if (std::regex_match(relative, pattern))
                return true;
        return false;
    };
    try {
        const fs::path root = fs::current_path();
        // The walk does not enter linked folders, which is recursive_directory_iterator's default,
        // and each path is matched relative to the current folder.
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path relative = it->path().lexically_relative(root);
            if (!matches(relative.string()))
                continue;
            // Links are never followed: what they point at is not ours to collect.
            const auto type = it->symlink_status().type();
            // A matching link such as "link.json" is neither regular nor a folder, so it is
            // skipped.
            if (type == fs::file_type::regular) {
                files.push_back(relative.string());
            } else if (type == fs::file_type::directory) {
                // A matching folder is listed whole here, keeping regular files at any depth.
                for (auto const& entry : fs::recursive_directory_iterator(it->path()))
                    if (entry.symlink_status().type() == fs::file_type::regular)
                        files.push_back(entry.path().lexically_relative(root).string());
                // Keeps the outer walk from entering the same folder again, which would list its
                // files twice.
                it.disable_recursion_pending();
            }
        }
    } catch (fs::filesystem_error const& failure) {
        // A failing folder ends the whole walk; the files found so far are still returned.
        logger_.debug("Exception while getting file list: {}", fmt_ec{failure.code()});
    }
    return files;
}

std::error_code FileCollector::compressFiles(std::string const& archivePath, std::vector<std::string> const& files,
                                             fs::path const& folder) const
{
    if (files.empty()) {
        logger_.debug("No files to compress");
        return std::make_error_code(std::errc::invalid_argument);
    }
    // Every name starts with "./" or "/", so zip never reads one as an option.
    const auto operand = [](std::string const& path) {
        // e.g. "-q.json" becomes "./-q.json".
        return fs::path(path).is_absolute() ? path : "./" + path;
    };
    // -r recurses into folder operands and -1 asks for the fastest compression.
    std::vector<std::string> arguments{"-r", "-1", operand(archivePath)};
    for (auto const& file : files)
        arguments.push_back(operand(file));

    namespace bp = boost::process;
    process::SafePipe errorPipe;
    std::error_code error;
    // zip starts in `folder`, so the relative names resolve there; its error output goes to the
    // pipe, and its input and output to null.
    bp::child zip(bp::exe = kZip, bp::args = arguments, bp::std_in < bp::null, bp::std_out > bp::null,
                  bp::std_err > errorPipe, bp::start_dir = folder.string(), process::CloseFds{}, error);
    if (error) {
        logger_.debug("Failed to start process");
        return error;
    }
    std::string errorText;
    // Collects zip's error text and waits for its exit code; an error in this step is returned as
    // it is.
    const int exitCode = process::communicate(zip, errorPipe, errorText, error);
    // Only a non-zero exit code is a failure; a run that merely warned and exited with 0 succeeds.
    if (!error && exitCode != 0) {
        logger_.debug("Compressing files failed: {} ({})", errorText, exitCode);
        return std::make_error_code(std::errc::io_error);
    }
    return error;
}

} // namespace common
