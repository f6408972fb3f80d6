#pragma once
// How much memory the machine has and how much of it is free.
//
// The Linux source reads /proc/meminfo under its root: MemTotal,
// MemAvailable (the memory that can be given to programs without swapping,
// page cache included; MemFree on kernels that do not tell), SwapTotal and
// SwapFree. Figures the file lacks are 0.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace osapi {

struct MemoryStatus {
    std::uint64_t totalPhysicalBytes = 0;
    std::uint64_t availablePhysicalBytes = 0;
    std::uint64_t totalSwapBytes = 0;
    std::uint64_t freeSwapBytes = 0;
};

class IMemoryStatus {
public:
    virtual ~IMemoryStatus() = default;

    // The figures now; nullopt when they cannot be read.
    virtual std::optional<MemoryStatus> read() const = 0;
};

// The machine's, from /proc/meminfo.
IMemoryStatus const& systemMemoryStatus();
// From <root>/proc/meminfo, for a folder tree that stands in for the machine's.
std::unique_ptr<IMemoryStatus> createMemoryStatus(std::filesystem::path root);

} // namespace osapi
