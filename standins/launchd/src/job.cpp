/*
 * Builds a JobSpec from a property-list document and checks that it can be started. readJobFile
 * reads the file with a size cap and hands the text to jobFromPlist. jobFromPlist parses the text,
 * copies the known keys with type checks, and passes the result to validateJob. Each step maps its
 * failure to an errors.h code with a readable message. allowsSessionType answers the
 * LimitLoadToSessionType check on its own.
 */
#include "launchd/job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "launchd/domain.h"
#include "launchd/errors.h"
#include "launchd/plist.h"

namespace launchd {

namespace {

// Property lists of jobs are small; anything bigger is not one of ours.
constexpr std::size_t maxPlistSize = 1 << 20;

// A result carrying only a code and a message; its job stays default-constructed.
JobResult failure(int code, std::string message)
{
    JobResult result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

// An absent key leaves out untouched and succeeds, so the JobSpec defaults stand. A key of another
// type fails with a message that names the key.
bool readString(PlistValue const& dict, std::string_view key, std::string& out, std::string& error)
{
    auto const* value = dict.find(key);
    if (!value)
        return true;
    if (value->type != PlistValue::Type::String) {
        error = std::string(key) + " is not a string";
        return false;
    }
    out = value->text;
    return true;
}

// Same contract as readString; only <true/> or <false/> count, so a string such as "YES" fails.
bool readBool(PlistValue const& dict, std::string_view key, bool& out, std::string& error)
{
    auto const* value = dict.find(key);
    if (!value)
        return true;
    if (value->type != PlistValue::Type::Boolean) {
        error = std::string(key) + " is not a boolean";
        return false;
    }
    out = value->boolean;
    return true;
}

// A list of strings; a single string counts as a list of one.
bool readStrings(PlistValue const& dict, std::string_view key, bool singleAllowed,
    std::vector<std::string>& out, std::string& error)
{
    auto const* value = dict.find(key);
    if (!value)
        return true;
    // With singleAllowed, <string>Aqua</string> becomes the list {"Aqua"}.
    if (singleAllowed && value->type == PlistValue::Type::String) {
        out = {value->text};
        return true;
    }
    // The message is set first, so every early return below carries it; it is cleared only once
    // every item proved to be a string. Items read before a non-string item stay in out.
    error = std::string(key) + " is not an array of strings";
    if (value->type != PlistValue::Type::Array)
        return false;
    for (auto const& item : value->items) {
        if (item.type != PlistValue::Type::String)
            return false;
        out.push_back(item.text);
    }
    error.clear();
    return true;
}

bool hasNul(std::string const& s)
{
    return s.find('\0') != std::string::npos;
}

} // namespace

JobResult jobFromPlist(std::string_view xml)
{
    auto parsed = parsePlist(xml);
    // Parser errors arrive as InvalidPlist (109) with the reader's line-prefixed message.
    if (!parsed.value)
        return failure(InvalidPlist, parsed.error);
    auto const& dict = *parsed.value;
    if (dict.type != PlistValue::Type::Dict)
        return failure(InvalidPlist, "the plist does not hold a dictionary");

    JobResult result;
    std::string error;
    // Type errors in Label and ProgramArguments get their own codes (110, 111); the remaining keys
    // all fail as InvalidPlist.
    if (!readString(dict, "Label", result.job.label, error))
        return failure(InvalidLabel, error);
    if (!readStrings(dict, "ProgramArguments", false, result.job.arguments, error))
        return failure(InvalidProgram, error);
    if (!readString(dict, "WorkingDirectory", result.job.workingDirectory, error)
        || !readBool(dict, "KeepAlive", result.job.keepAlive, error)
        || !readBool(dict, "RunAtLoad", result.job.runAtLoad, error)
        || !readStrings(dict, "LimitLoadToSessionType", true, result.job.sessionTypes, error))
        return failure(InvalidPlist, error);
    // Missing keys were accepted above; validateJob rejects a job whose Label or ProgramArguments
    // is absent.
    return validateJob(std::move(result.job));
}

JobResult readJobFile(std::filesystem::path const& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // ENOENT becomes NoSuchFile (2), EACCES becomes PermissionDenied (13), and any other errno
        // becomes IoError (5).
        const int code = err == ENOENT ? NoSuchFile : err == EACCES ? PermissionDenied : IoError;
        return failure(code, file.string() + ": " + std::strerror(err));
    }
    std::string content;
    char buffer[8192];
    ssize_t n = 0;
    // Reading stops once more than maxPlistSize bytes are gathered, so an oversized file is read
    // at most one buffer past the limit before it is rejected below.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && content.size() <= maxPlistSize)
        content.append(buffer, static_cast<std::size_t>(n));
    // errno is saved before close can change it; it is used only when the last read returned a
    // negative value.
    const int err = errno;
    ::close(fd);
    if (n < 0)
        return failure(IoError, file.string() + ": " + std::strerror(err));
    if (content.size() > maxPlistSize)
        return failure(InvalidPlist, file.string() + ": the file is too big for a plist");

    auto result = jobFromPlist(content);
    // Prefixes the path, so the detail line tells which file failed.
    if (result.code != Success)
        result.message = file.string() + ": " + result.message;
    return result;
}

JobResult validateJob(JobSpec job)
{
    if (!validLabel(job.label))
        return failure(InvalidLabel, "Label is missing or holds control characters");
    // The program name must be non-empty and no argument may hold a NUL byte; an empty list or
    // {""} fails.
    if (job.arguments.empty() || job.arguments.front().empty()
        || std::any_of(job.arguments.begin(), job.arguments.end(), hasNul))
        return failure(InvalidProgram, "ProgramArguments is missing or empty");
    // An empty WorkingDirectory passes here; job.h gives it the meaning "/".
    if (hasNul(job.workingDirectory))
        return failure(InvalidPlist, "WorkingDirectory is not a path");
    JobResult result;
    result.job = std::move(job);
    return result;
}

bool allowsSessionType(JobSpec const& job, std::string_view sessionType)
{
    // An empty list allows every session type. The match is exact and case-sensitive, so "aqua"
    // does not match "Aqua".
    return job.sessionTypes.empty()
        || std::find(job.sessionTypes.begin(), job.sessionTypes.end(), sessionType) != job.sessionTypes.end();
}

} // namespace launchd
