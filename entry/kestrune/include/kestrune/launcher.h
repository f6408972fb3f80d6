#pragma once
// The launcher: the executable of the application bundle. It does one thing:
// it replaces itself with the product's init program, "HelmoraRemoteSupportInit",
// which lies in the same folder as the launcher. It reads no arguments, no
// environment and no configuration, writes nothing to the standard streams,
// and reports a failure only as one error entry of the system log, ending
// with exit code 1.
//
// The init program is started with an empty argument vector (not even its
// own name). Since Linux 5.18 the kernel then hands it argc 1 and an empty
// argv[0]; older kernels give argc 0.

#include <string>
#include <utility>

#include <boost/filesystem/path.hpp>
#include <fmt/core.h>

namespace kestrune {

inline constexpr const char* kInitProgramName = "HelmoraRemoteSupportInit";

// Where failures are reported: one message per call.
using LogWriter = void (*)(std::string const& message);

// Writes `message` as one error entry to the system log, as it stands (the
// text is the format's argument, never the format), unless the process's log
// mask leaves errors out.
void writeToSystemLog(std::string const& message);

// Formats the message with fmt ("{}" placeholders) and hands it to `write`.
template <class... Args>
void log_error(LogWriter write, fmt::format_string<Args...> format, Args&&... args)
{
    write(fmt::format(format, std::forward<Args>(args)...));
}

// The whole program: finds the running executable's path and goes on with
// launchBeside(). Returns 1 after reporting a failure; on success the process
// is the init program and this never returns.
int launch(LogWriter logError);

// From the executable's path on: the init program beside `executable` must be
// a regular file itself (a symbolic link is refused, wherever it points);
// then it replaces the process. Failures, each reported through `logError`:
//   "Could not stat <path>: <errno> (<message>)"      the entry is missing or unreadable
//   "Init script is not a regular file: <path>"      a link, a folder or any other kind
//   "Could not execute init script: <errno> (<message>)"  the exec was refused
int launchBeside(boost::filesystem::path const& executable, LogWriter logError);

} // namespace kestrune
