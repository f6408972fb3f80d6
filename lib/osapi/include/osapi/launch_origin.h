#pragma once
// Whether the running process is a daemon that the service manager started.
//
// It is when it runs as root (its real user id is 0) and its parent is the
// system's first process, or the job runner that stands in for the service
// manager under the system root: the process that holds the lock of the
// runner's pid file, systemPath(kJobRunnerLockFile), a regular file of root
// that nobody else may write. A copy started from a shell, by sudo or by
// another user is not.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace osapi {

// The job runner's pid file: its process id, locked (flock) for its life.
inline constexpr const char* kJobRunnerLockFile = "/var/run/launchd/launchd.pid";

// What the answer rests on.
struct LaunchFacts {
    std::uint32_t realUserId = 0;
    pid_t parentProcessId = 0;
    pid_t jobRunnerProcessId = 0; // 0: no job runner runs
};

// The rule above.
bool startedByLaunchdAsRoot(LaunchFacts const& facts);

class ILaunchOrigin {
public:
    virtual ~ILaunchOrigin() = default;
    virtual bool startedByLaunchdAsRoot() const = 0;
};

// This process, as the system tells now.
ILaunchOrigin const& systemLaunchOrigin();

// The process id a pid file's text names: decimal digits up to the first
// line end, a number above 0 that fits; else 0.
pid_t pidFileProcessId(std::string_view text);

// The process id a pid file names while a process holds its lock; 0 when
// nothing holds it, it cannot be read or it names no process id. A symbolic
// link is not followed.
pid_t lockHolderProcessId(std::filesystem::path const& pidFile);

// The job runner's process id (lockHolderProcessId), only when its pid file
// is root's and nobody else may write it; else 0.
pid_t rootJobRunnerProcessId();

} // namespace osapi
