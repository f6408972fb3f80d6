#pragma once
// The launchctl command line:
//   launchctl bootstrap <domain-target> <plist-path>
//   launchctl bootout <domain-target>/<label>
//   launchctl enable <domain-target>/<label>
//   launchctl error <code>
// Domain targets are "system", "gui/<uid>" and "loginwindow". The exit code
// is 0 or one of errors.h; failures print "<Command> failed: <code>: <text>"
// (after a line with details, when there are any) on the error stream.
// `error` prints "<code>: <text>" and a line end on the output stream.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace launchd {

// Runs one command; `runnerProgram` is started when a bootstrap finds no
// job runner.
int runLaunchctl(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err,
    std::filesystem::path const& runnerProgram);

} // namespace launchd
