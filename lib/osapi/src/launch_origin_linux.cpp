/*
 * Decides whether this process was started as root by the job runner. It does so when the real
 * user is 0 and the parent is either pid 1 or the pid written in the job runner's lock file. A pid
 * from a pid file counts only while some process holds an exclusive flock on that file. The lock
 * file itself must be owned by root and not writable by group or others.
 */
#include "osapi/launch_origin.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "osapi/files.h"
#include "osapi/system_root.h"

namespace osapi {

namespace {

// A pid file holds a decimal number and perhaps a line end.
constexpr std::size_t kPidFileLimit = 64;

class SystemLaunchOrigin final : public ILaunchOrigin {
public:
    bool startedByLaunchdAsRoot() const override
    {
        // Only root's start asks the job runner about itself.
        if (::getuid() != 0)
            return false;
        // `rootJobRunnerProcessId` returns 0 when it cannot tell, and 0 never matches a parent
        // pid.
        return osapi::startedByLaunchdAsRoot({::getuid(), ::getppid(), rootJobRunnerProcessId()});
    }
};

// If a shared lock can be taken, nobody holds the exclusive one, so the probe is released and 0
// returned. Otherwise up to 64 bytes are read as the holder's pid.
pid_t lockHolder(int descriptor)
{
    // The holder keeps an exclusive lock: a shared one cannot be had.
    if (::flock(descriptor, LOCK_SH | LOCK_NB) == 0) {
        ::flock(descriptor, LOCK_UN);
        return 0;
    }
    std::error_code error;
    const std::string text = readUpTo(descriptor, kPidFileLimit, error);
    return error ? 0 : pidFileProcessId(text);
}

} // namespace

// Parses up to the first line end: "123\n" gives 123, while "12a", "-5", "0" and "" give 0.
pid_t pidFileProcessId(std::string_view text)
{
    const auto end = std::min(text.find_first_of("\r\n"), text.size());
    pid_t pid = 0;
    const auto [rest, status] = std::from_chars(text.data(), text.data() + end, pid);
    if (status != std::errc() || rest != text.data() + end || pid <= 0)
        return 0;
    return pid;
}

bool startedByLaunchdAsRoot(LaunchFacts const& facts)
{
    if (facts.realUserId != 0)
        return false;
    if (facts.parentProcessId == 1)
        return true;
    return facts.jobRunnerProcessId > 0 && facts.parentProcessId == facts.jobRunnerProcessId;
}

ILaunchOrigin const& systemLaunchOrigin()
{
    static const SystemLaunchOrigin origin;
    return origin;
}

pid_t lockHolderProcessId(std::filesystem::path const& pidFile)
{
    std::error_code error;
    const Descriptor file = openRegularFile(pidFile, O_RDONLY | O_NOFOLLOW, error);
    return file.valid() ? lockHolder(file.get()) : 0;
}

pid_t rootJobRunnerProcessId()
{
    std::error_code error;
    const Descriptor file = openRegularFile(systemPath(kJobRunnerLockFile), O_RDONLY | O_NOFOLLOW, error);
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0)
        return 0;
    // A lock file that is not owned by root, or that group or others could write, is not believed,
    // and 0 is returned.
    if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return 0;
    return lockHolder(file.get());
}

} // namespace osapi
