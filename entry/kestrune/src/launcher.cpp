/*
 * Finds the path of the running executable, checks that the init program beside it is a regular
 * file without following links, and replaces the process with it through execv with an empty
 * argument vector. Each failure is formatted through log_error, handed to the caller's LogWriter,
 * and ends in a return of 1. writeToSystemLog is the writer main passes in.
 */
#include "kestrune/launcher.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/operations.hpp>

namespace kestrune {

void writeToSystemLog(std::string const& message)
{
    // setlogmask(0) reads the current mask without changing it. When LOG_ERR is masked out, the
    // call returns before syslog.
    if ((::setlogmask(0) & LOG_MASK(LOG_ERR)) == 0)
        return;
    ::syslog(LOG_ERR, "%s", message.c_str());
}

int launch(LogWriter logError)
{
    boost::dll::fs::error_code error;
    const auto executable = boost::dll::program_location(error);
    if (error) {
        log_error(logError, "Could not determine application path: {} ({})", error.value(), error.message());
        return 1;
    }
    return launchBeside(executable, logError);
}

int launchBeside(boost::filesystem::path const& executable, LogWriter logError)
{
    const auto init = executable.parent_path() / kInitProgramName;

    boost::system::error_code error;
    // symlink_status rather than status, so a link is seen as a link and refused instead of being
    // followed to its target.
    const auto status = boost::filesystem::symlink_status(init, error);
    if (error) {
        log_error(logError, "Could not stat {}: {} ({})", init.string(), error.value(), error.message());
        return 1;
    }
    if (status.type() != boost::filesystem::regular_file) {
        log_error(logError, "Init script is not a regular file: {}", init.string());
        return 1;
    }

    // No argument at all, not even the program's name.
    char* const noArguments[] = {nullptr};
    if (::execv(init.c_str(), noArguments) == -1) {
        // errno is copied at once, because formatting and logging may overwrite it.
        const int code = errno;
        log_error(logError, "Could not execute init script: {} ({})", code, std::system_category().message(code));
    }
    // Reached only if execv returned, which happens only on failure.
    return 1;
}

} // namespace kestrune
