/*
 * Reads the figures benchmarks report from the kernel: CPU clocks through clock_gettime, wake-ups
 * through getrusage or the voluntary_ctxt_switches lines of /proc task status files, and resident
 * memory from the VmRSS line and the per-mapping Rss lines of /proc smaps. A figure that cannot be
 * read comes back as zero rather than as an error, so a process that has already exited reports 0.
 * The percentile works on its own copy of the values, so reordering them leaves the caller's
 * vector untouched.
 */
#include "bench/measure.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace bench {

namespace {

std::chrono::nanoseconds readClock(clockid_t clock)
{
    timespec now{};
    // On failure the result is zero rather than whatever `now` partly holds.
    if (::clock_gettime(clock, &now) != 0)
        return std::chrono::nanoseconds::zero();
    // Whole seconds plus the nanosecond remainder: 2 s and 500000000 ns give 2500000000 ns.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

std::chrono::nanoseconds processCpu()
{
    return readClock(CLOCK_PROCESS_CPUTIME_ID);
}

std::chrono::nanoseconds processCpu(pid_t pid)
{
    clockid_t clock{};
    // clock_getcpuclockid fails for a process that no longer exists, which gives the zero the
    // header promises.
    if (::clock_getcpuclockid(pid, &clock) != 0)
        return std::chrono::nanoseconds::zero();
    return readClock(clock);
}

long threadWakeups()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    // ru_nvcsw counts voluntary context switches: each time the thread blocked and later ran
    // again.
    return usage.ru_nvcsw;
}

long threadWakeups(pid_t thread)
{
    // Only threads of this process are found under /proc/self/task. A missing file leaves the
    // stream failed, so the loop ends at once and the result is 0.
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return 0;
}

namespace {

// The number after `key` in a /proc status file; nullopt when missing.
std::optional<long> statusField(std::filesystem::path const& file, std::string const& key)
{
    std::ifstream status(file);
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return std::nullopt;
}

} // namespace

long processWakeups(pid_t pid)
{
    long total = 0;
    std::error_code error;
    // The error_code overload turns a missing task folder into an empty loop and a total of 0
    // instead of an exception. A thread that exits between listing and reading adds 0.
    for (auto const& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        total += statusField(task.path() / "status", "voluntary_ctxt_switches:").value_or(0);
    return total;
}

double residentMiB(pid_t pid)
{
    auto const kib = statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
    // VmRSS is in KiB: 2048 gives 2.0 MiB.
    return kib ? static_cast<double>(*kib) / 1024.0 : 0.0;
}

ResidentParts residentParts(pid_t pid, std::vector<std::string> const& fileGroups)
{
    ResidentParts parts;
    for (auto const& group : fileGroups)
        parts.files.emplace_back(group, 0.0);
    // The catch-all goes last; the search below stops before it, so a path that no group matches
    // lands here.
    parts.files.emplace_back("other files", 0.0);
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string mapping;
    bool sharedMemory = false;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's first line: "start-end perms offset device inode [path]".
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, mapping);
            // The fourth permission character 's' marks a shared mapping. Only System V segments,
            // memfd and /dev/shm count as shared memory; shared mapped files still go to the file
            // groups.
            sharedMemory = perms.size() > 3 && perms[3] == 's' &&
                           (mapping.rfind("/SYSV", 0) == 0 || mapping.rfind("/memfd:", 0) == 0 ||
                            mapping.rfind("/dev/shm/", 0) == 0);
            continue;
        }
        if (line.rfind("Rss:", 0) != 0)
            continue;
        // Skips "Rss:"; the value is in KiB.
        double const mib = static_cast<double>(std::stol(line.substr(4))) / 1024.0;
        if (sharedMemory)
            parts.shared += mib;
        else if (mapping.empty() || mapping.front() == '[')
            parts.anonymous += mib; // [heap], [stack], [vdso] and nameless mappings
        else {
            auto group = std::find_if(parts.files.begin(), parts.files.end() - 1, [&](auto const& entry) {
                return mapping.find(entry.first) != std::string::npos;
            });
            group->second += mib;
        }
    }
    return parts;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    // The rank is the nearest one, found by rounding: with 5 values and a fraction of 0.9, 0.9 × 4
    // = 3.6 rounds to 4, the largest value.
    auto const rank = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
    // nth_element puts only the element at `rank` where a full sort would, which is enough to read
    // it.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    return values[rank];
}

} // namespace bench
