/*
 * Adapts the C-style call to an authoriser: it copies the null-terminated argument array into
 * strings, turns a user name and optional password into administrator credentials and, when a pipe
 * is wanted, collects the tool's output in a string that is handed back as a readable in-memory
 * stream. The overload without an authoriser uses the system's.
 */
#include "privileges/privileged_execution.h"

#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "osapi/authorization.h"

namespace common::util {

namespace {

// A stream that reads `text`, held in memory only.
FILE* streamOf(std::string_view text)
{
    // MFD_CLOEXEC keeps the descriptor from passing to programs this process executes.
    const int fd = ::memfd_create("privileged-output", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put <= 0) {
            ::close(fd);
            return nullptr;
        }
        written += static_cast<std::size_t>(put);
    }
    // Rewinds so the reader starts at the first byte; if that or fdopen fails, no stream owns the
    // descriptor, so it is closed here.
    FILE* stream = ::lseek(fd, 0, SEEK_SET) == 0 ? ::fdopen(fd, "r") : nullptr;
    if (!stream)
        ::close(fd);
    return stream;
}

} // namespace

std::int32_t executeWithPrivileges(const char* userName, const char* password, const char* tool,
                                   char* const* arguments, FILE** pipe)
{
    return executeWithPrivileges(osapi::systemAuthoriser(), userName, password, tool, arguments, pipe);
}

std::int32_t executeWithPrivileges(osapi::IAuthoriser& authoriser, const char* userName, const char* password,
                                   const char* tool, char* const* arguments, FILE** pipe)
{
    // Cleared first so every failure path, the missing tool included, leaves *pipe null.
    if (pipe)
        *pipe = nullptr;
    if (!tool)
        return osapi::kAuthorizationToolExecuteFailure;

    std::vector<std::string> argumentList;
    // A null array counts as no arguments.
    for (char* const* argument = arguments; argument && *argument; ++argument)
        argumentList.emplace_back(*argument);

    osapi::PrivilegedRunOptions options;
    if (userName) {
        options.credentials = osapi::AdministratorCredentials{userName, std::nullopt};
        if (password)
            options.credentials->password = password;
    }
    std::string output;
    if (pipe)
        options.output = &output;

    const int status = authoriser.executeWithPrivileges(tool, argumentList, options);
    // A successful run whose output can't become a stream is reported as a tool execution failure,
    // with *pipe still null.
    if (pipe && status == osapi::kAuthorizationSuccess) {
        *pipe = streamOf(output);
        if (!*pipe)
            return osapi::kAuthorizationToolExecuteFailure;
    }
    return status;
}

} // namespace common::util
