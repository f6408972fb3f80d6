#pragma once
// Where the job runner of the current system root keeps its files, how it is
// tuned, and the careful file writing it shares with launchctl.
//
// All files live in one folder, systemPath("/var/run/launchd"), owned by the
// runner's user and writable by nobody else:
//   launchd.sock  the control socket launchctl talks to
//   launchd.pid   locked by the running runner, holds its process id
//   jobs          one line per loaded job: "<domain>/<label>\t<pid or ->\t<state>\t<starts>"
//   launchd.log   the runner's log

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace launchd {

struct RunnerFiles {
    std::filesystem::path dir;
    std::filesystem::path socket;
    std::filesystem::path lock;
    std::filesystem::path jobs;
    std::filesystem::path log;
};

// The files of the runner that serves the system root of this process.
RunnerFiles runnerFiles();

// The process id of the runner of `files` (the one holding its lock), or 0
// when none runs.
pid_t runningRunnerPid(RunnerFiles const& files);

// Creates the folder when it is missing and checks that it is a real folder
// (no symlink), owned by the calling user and not writable by others.
bool prepareRunnerDir(std::filesystem::path const& dir, std::string& error);

struct RunnerTimings {
    // A KeepAlive job is not started more often than this
    // (HELMORA_LAUNCHD_THROTTLE_MS, default 10 s).
    std::chrono::milliseconds throttle{10000};
    // Time between SIGTERM and SIGKILL when a job is stopped
    // (HELMORA_LAUNCHD_EXIT_TIMEOUT_MS, default 20 s).
    std::chrono::milliseconds exitTimeout{20000};
    // How long a runner without jobs and clients waits before it ends.
    std::chrono::milliseconds idleLinger{1000};
};

RunnerTimings runnerTimingsFromEnvironment();

// Opens a file for appending without following a symlink (mode for a new
// file); -1 with errno on failure.
int openForAppend(std::filesystem::path const& file, unsigned mode);

// Replaces a file by writing a temporary beside it and renaming it; neither
// step follows a symlink.
bool replaceFile(std::filesystem::path const& file, std::string_view content, unsigned mode, std::string& error);

} // namespace launchd
