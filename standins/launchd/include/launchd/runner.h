#pragma once
// The job runner, which stands in for launchd itself.
//
// launchctl starts one runner per system root when none runs; it serves the
// control socket (runner_files.h) and keeps the bootstrapped jobs:
// - a job starts on bootstrap when it has RunAtLoad or KeepAlive, with its
//   ProgramArguments (searched in PATH like execvp) in its WorkingDirectory
//   ("/" when absent), in a session of its own, with /dev/null as its
//   standard streams. Jobs of "gui/<uid>" run as that user when the runner
//   is root and the user is another one; otherwise every job runs as the
//   runner's own user.
// - a KeepAlive job that ends is started again, not more often than the
//   throttle allows; whatever is left of its process group is killed first.
// - bootout sends SIGTERM to the job's process group, SIGKILL after the exit
//   timeout, and answers once the job has ended.
// - only root, the runner's own user, or (for a root runner) the user of a
//   "gui/<uid>" domain may change that domain.
// The runner ends by itself when it has had no job and no client for a
// moment; SIGTERM or SIGINT stop every job first, then end it.

#include "launchd/runner_files.h"

namespace launchd {

// Exit codes of the runner process.
enum RunnerExit : int {
    RunnerDone = 0,
    RunnerFailed = 1,          // the folder, the lock or the socket could not be set up
    RunnerAlreadyRunning = 3,  // another runner holds the lock
};

// Runs the runner in this process until it ends; returns its exit code.
int runJobRunner(RunnerFiles const& files, RunnerTimings const& timings);

} // namespace launchd
