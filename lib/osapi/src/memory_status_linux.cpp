/*
 * Reads memory figures from a meminfo file located under a chosen root. The shared instance uses
 * the real system root, while createMemoryStatus can point at another tree. Each read parses the
 * whole file again.
 */
#include "osapi/memory_status.h"

#include <limits>
#include <sstream>
#include <string>

#include "system_text.h"

namespace osapi {

namespace {

class LinuxMemoryStatus final : public IMemoryStatus {
public:
    explicit LinuxMemoryStatus(std::filesystem::path root) : meminfo_(underRoot(root, "/proc/meminfo")) {}

    std::optional<MemoryStatus> read() const override
    {
        const auto text = readSystemText(meminfo_);
        if (!text)
            return std::nullopt;
        // Kept optional so that a missing MemAvailable line can be told apart from one that reads
        // zero.
        std::optional<std::uint64_t> available;
        std::uint64_t free = 0;
        MemoryStatus status;
        std::istringstream lines(*text);
        std::string key;
        std::uint64_t kibibytes = 0;
        // "MemTotal:       24682152 kB"
        while (lines >> key >> kibibytes) {
            // Figures arrive in KiB, so 24682152 kB becomes 25274523648 bytes.
            const std::uint64_t bytes = kibibytes * 1024;
            if (key == "MemTotal:")
                status.totalPhysicalBytes = bytes;
            else if (key == "MemAvailable:")
                available = bytes;
            else if (key == "MemFree:")
                free = bytes;
            else if (key == "SwapTotal:")
                status.totalSwapBytes = bytes;
            else if (key == "SwapFree:")
                status.freeSwapBytes = bytes;
            // Skips the unit and anything else left on the line. A value that fails to parse stops
            // the loop, and later fields keep their initial values.
            lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        // Without a MemAvailable line, MemFree stands in.
        status.availablePhysicalBytes = available.value_or(free);
        return status;
    }

private:
    std::filesystem::path meminfo_;
};

} // namespace

IMemoryStatus const& systemMemoryStatus()
{
    static const LinuxMemoryStatus status("/");
    return status;
}

std::unique_ptr<IMemoryStatus> createMemoryStatus(std::filesystem::path root)
{
    return std::make_unique<LinuxMemoryStatus>(std::move(root));
}

} // namespace osapi
