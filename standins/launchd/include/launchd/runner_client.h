#pragma once
// launchctl's side of the control socket.

#include <filesystem>
#include <optional>

#include "launchd/protocol.h"
#include "launchd/runner_files.h"

namespace launchd {

enum class StartRunner { No, IfNeeded };

// Sends one request to the runner of `files` and waits for its reply. With
// StartRunner::IfNeeded, `runnerProgram` is started when no runner listens;
// with StartRunner::No, nullopt means that no runner runs. A runner that can
// neither be reached nor started gives IoError with the reason.
std::optional<Reply> askRunner(Request const& request, RunnerFiles const& files, StartRunner start,
    std::filesystem::path const& runnerProgram);

} // namespace launchd
