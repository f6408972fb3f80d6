#pragma once
// The machine's processes with their memory and processor time.
//
// The Linux source lists the numeric folders of /proc under its root and
// reads, for each process, its "stat" file (processor time, start time,
// virtual size and resident pages) and the link "exe" (the executable). A
// process that ends while it is being read is left out. The link can be read
// only for processes this user may trace (its own, or every one for root);
// for the others, and for kernel threads, the path stays empty.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace osapi {

struct ProcessEntry {
    pid_t pid = 0;
    // When the process started, in clock ticks since boot: with the pid, it
    // tells a process from a later one that reuses its pid.
    std::uint64_t startTime = 0;
    std::string executablePath; // absolute; empty when it cannot be read
    std::uint64_t residentBytes = 0;
    std::uint64_t virtualBytes = 0;
    // User and system time of all its threads, those that ended included.
    std::chrono::microseconds processorTime{0};
};

class IProcessTable {
public:
    virtual ~IProcessTable() = default;

    // Every process, in ascending pid order; nullopt when the table cannot be
    // read at all.
    virtual std::optional<std::vector<ProcessEntry>> processes() const = 0;

    // The executable of one process; empty when it cannot be read.
    virtual std::string executablePath(pid_t pid) const = 0;
};

// The machine's, from /proc.
IProcessTable const& systemProcessTable();
// From <root>/proc, for a folder tree that stands in for the machine's.
std::unique_ptr<IProcessTable> createProcessTable(std::filesystem::path root);

} // namespace osapi
