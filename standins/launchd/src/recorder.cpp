/*
 * Stands in for launchctl. Each call's arguments can be appended as one escaped, tab-separated
 * line to the file named by HELMORA_LAUNCHCTL_RECORD, and the exit code comes from the next line
 * of the file named by HELMORA_LAUNCHCTL_EXIT_CODES. A first argument of "error" is passed on to
 * runLaunchctl instead.
 */
#include "launchd/recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "launchd/errors.h"
#include "launchd/launchctl.h"

namespace launchd {

namespace {

bool append(const char* file, std::string const& line, std::ostream& err)
{
    // O_APPEND makes each write land at the current end, so calls running at once do not overwrite
    // each other's lines.
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!ok)
        err << file << ": " << std::strerror(errno) << '\n';
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Takes the first line of the scripted exit codes; 0 when there is none.
int nextExitCode(const char* file, std::ostream& err)
{
    const int fd = ::open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Success;
    // Calls may run at the same time; each takes its own line.
    ::flock(fd, LOCK_EX);
    std::string content;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));

    int code = Success;
    const auto end = content.find('\n');
    const std::string line = content.substr(0, end);
    if (!line.empty()) {
        // The whole line must be a number: "3x" or " 3" is reported and gives Usage.
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), code);
        if (ec != std::errc() || ptr != line.data() + line.size()) {
            err << file << ": not an exit code: " << line << '\n';
            code = Usage;
        }
    }
    // For "3\n0\n" this returns 3 and writes back "0\n", so the next call gets 0.
    const std::string rest = end == std::string::npos ? std::string() : content.substr(end + 1);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, rest.data(), rest.size(), 0) < 0)
        err << file << ": " << std::strerror(errno) << '\n';
    ::close(fd);
    return code;
}

} // namespace

std::string recordLine(std::vector<std::string> const& arguments)
{
    std::string line;
    for (auto const& argument : arguments) {
        // Comparing addresses rather than values keeps a separator off only the first element,
        // even when later arguments are equal to it.
        if (&argument != &arguments.front())
            line += '\t';
        // Escaping the backslash too keeps the line unambiguous: the argument "a\tb" with a real
        // tab becomes a\\tb, which cannot be confused with two arguments.
        for (char c : argument) {
            if (c == '\t')
                line += "\\t";
            else if (c == '\n')
                line += "\\n";
            else if (c == '\\')
                line += "\\\\";
            else
                line += c;
        }
    }
    return line;
}

int runRecordingLaunchctl(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err)
{
    // A failed record stops the call with IoError before any exit code is consumed.
    if (const char* record = std::getenv("HELMORA_LAUNCHCTL_RECORD"); record && *record)
        if (!append(record, recordLine(arguments) + "\n", err))
            return IoError;
    if (!arguments.empty() && arguments.front() == "error")
        return runLaunchctl(arguments, out, err, {});
    const char* codes = std::getenv("HELMORA_LAUNCHCTL_EXIT_CODES");
    return codes && *codes ? nextExitCode(codes, err) : Success;
}

} // namespace launchd
