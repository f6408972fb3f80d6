/*
 * Locates the runner's files and checks the folder that holds them. The socket, job list and log
 * sit beside the lock file, so finding the lock's folder finds them all. prepareRunnerDir is meant
 * to run before anything is opened there, because it refuses a folder that another user owns or
 * that others can write. Timings are read from the environment, with the defaults of RunnerTimings
 * as fallback.
 */
#include "launchd/runner_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "osapi/files.h"
#include "osapi/launch_origin.h"
#include "osapi/system_root.h"

namespace launchd {

namespace {

// An unset, empty or negative value, or one that is not wholly a decimal number, gives the
// fallback. from_chars refuses a leading sign or space and any out-of-range value, and ptr != end
// refuses trailing text, so "250" gives 250 ms but "250ms" gives the fallback.
std::chrono::milliseconds millisecondsFromEnvironment(const char* name, std::chrono::milliseconds fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    long long value = 0;
    const auto end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value < 0)
        return fallback;
    return std::chrono::milliseconds(value);
}

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string systemError(std::string const& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

RunnerFiles runnerFiles()
{
    RunnerFiles files;
    // The agent asks whether this runner started it by the same file.
    files.lock = osapi::systemPath(osapi::kJobRunnerLockFile);
    files.dir = files.lock.parent_path();
    files.socket = files.dir / "launchd.sock";
    files.jobs = files.dir / "jobs";
    files.log = files.dir / "launchd.log";
    return files;
}

pid_t runningRunnerPid(RunnerFiles const& files)
{
    // The runner holds an exclusive lock for its life.
    return osapi::lockHolderProcessId(files.lock);
}

bool prepareRunnerDir(std::filesystem::path const& dir, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) {
        error = dir.parent_path().string() + ": " + ec.message();
        return false;
    }
    // EEXIST is accepted, so a folder that already exists still goes through the checks below.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        error = systemError(dir.string());
        return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a symbolic link standing where the folder should be fails
    // the S_ISDIR test.
    if (::lstat(dir.c_str(), &st) != 0) {
        error = systemError(dir.string());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = dir.string() + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = dir.string() + " belongs to another user or is writable by others";
        return false;
    }
    return true;
}

RunnerTimings runnerTimingsFromEnvironment()
{
    RunnerTimings timings;
    timings.throttle = millisecondsFromEnvironment("HELMORA_LAUNCHD_THROTTLE_MS", timings.throttle);
    timings.exitTimeout = millisecondsFromEnvironment("HELMORA_LAUNCHD_EXIT_TIMEOUT_MS", timings.exitTimeout);
    return timings;
}

int openForAppend(std::filesystem::path const& file, unsigned mode)
{
    // O_NOFOLLOW makes a link at the last path component fail, and O_CLOEXEC keeps the descriptor
    // out of programs started with exec. It returns -1 with errno set on failure.
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool replaceFile(std::filesystem::path const& file, std::string_view content, unsigned mode, std::string& error)
{
    if (const auto failure = osapi::replaceFile(file, content, mode, ".new")) {
        error = file.string() + ": " + failure.message();
        return false;
    }
    return true;
}

} // namespace launchd
