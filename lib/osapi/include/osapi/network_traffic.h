#pragma once
// How many bytes each network interface has received and sent: the kernel's
// cumulative counters.
//
// The Linux source reads /proc/net/dev under its root: every interface of
// the process's network namespace, loopback included. A counter starts again
// from zero when its interface is made anew.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace osapi {

struct InterfaceTraffic {
    std::string name;
    std::uint64_t receivedBytes = 0;
    std::uint64_t sentBytes = 0;
};

class INetworkTraffic {
public:
    virtual ~INetworkTraffic() = default;

    // One entry per interface, in the kernel's order; nullopt when the
    // counters cannot be read.
    virtual std::optional<std::vector<InterfaceTraffic>> read() const = 0;
};

// The machine's, from /proc/net/dev.
INetworkTraffic const& systemNetworkTraffic();
// From <root>/proc/net/dev, for a folder tree that stands in for the machine's.
std::unique_ptr<INetworkTraffic> createNetworkTraffic(std::filesystem::path root);

} // namespace osapi
