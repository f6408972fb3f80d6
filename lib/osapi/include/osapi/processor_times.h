#pragma once
// How much time the machine's processors have spent working and idling since
// boot: the kernel's cumulative counters, in clock ticks, summed over all
// processors.
//
// The Linux source reads the "cpu" line of /proc/stat under its root. The
// kernel's categories are folded into four: user, nice, system (with the time
// spent in interrupts and the time a hypervisor took from the machine) and
// idle (with the time spent waiting for input and output). Guest time is
// already part of user and nice and is not counted twice. The processor
// count is the number of "cpu<N>" lines.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace osapi {

struct ProcessorTimes {
    std::uint64_t user = 0;
    std::uint64_t nice = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
    // Processors online: every tick of wall time adds this many ticks.
    std::uint32_t processorCount = 0;

    std::uint64_t total() const { return user + nice + system + idle; }
};

class IProcessorTimes {
public:
    virtual ~IProcessorTimes() = default;

    // The counters now; nullopt when they cannot be read.
    virtual std::optional<ProcessorTimes> read() const = 0;
};

// The machine's, from /proc/stat.
IProcessorTimes const& systemProcessorTimes();
// From <root>/proc/stat, for a folder tree that stands in for the machine's.
std::unique_ptr<IProcessorTimes> createProcessorTimes(std::filesystem::path root);

} // namespace osapi
