#pragma once
// A job as a launchd property-list file describes it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace launchd {

struct JobSpec {
    std::string label;                      // "Label"
    std::vector<std::string> arguments;     // "ProgramArguments": the program, then its arguments
    std::string workingDirectory;           // "WorkingDirectory"; empty: "/"
    bool keepAlive = false;                 // "KeepAlive": start again whenever it ends
    bool runAtLoad = false;                 // "RunAtLoad": start on bootstrap
    std::vector<std::string> sessionTypes;  // "LimitLoadToSessionType"; empty: any session

    bool operator==(JobSpec const&) const = default;
};

// A job, or the exit code (errors.h) and a readable reason why there is none.
struct JobResult {
    int code = 0;
    std::string message;
    JobSpec job;
};

// Reads a property-list file. Other keys than the ones above are ignored.
JobResult readJobFile(std::filesystem::path const& file);
JobResult jobFromPlist(std::string_view xml);

// Checks what a job must hold to be started; code 0 when it is complete.
JobResult validateJob(JobSpec job);

// Whether the job may be loaded in a domain of the given session type.
bool allowsSessionType(JobSpec const& job, std::string_view sessionType);

} // namespace launchd
