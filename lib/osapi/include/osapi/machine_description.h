#pragma once
// What the machine is: its operating system, its maker and model, its
// firmware, its processor architecture and clock, and how long it has run.
//
// The Linux source reads, under its root:
//  - the operating system from /etc/os-release (else /usr/lib/os-release) and
//    the kernel from uname: the name is PRETTY_NAME, else NAME and VERSION,
//    else the kernel's name; the version is VERSION_ID followed by the
//    kernel's name and release in brackets ("12 (Linux 6.1.0-18-amd64)");
//  - model, maker and firmware version from /sys/class/dmi/id (product_name,
//    sys_vendor, bios_version); empty where the machine has no such table;
//  - the architecture as uname's machine field ("x86_64", "aarch64");
//  - the clock frequency from
//    /sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq, else the first
//    "cpu MHz" of /proc/cpuinfo; 0 when neither tells;
//  - the time since boot from CLOCK_BOOTTIME, which goes on counting while the
//    machine sleeps (the clock, unlike the files, is always the machine's).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace osapi {

class IMachineDescription {
public:
    virtual ~IMachineDescription() = default;

    // All texts UTF-8; empty when the system does not tell.
    virtual std::string operatingSystemName() const = 0;
    virtual std::string operatingSystemVersion() const = 0;
    virtual std::string systemModel() const = 0;
    virtual std::string systemManufacturer() const = 0;
    virtual std::string firmwareVersion() const = 0;
    virtual std::string architecture() const = 0;
    // Hertz; 0 when unknown.
    virtual std::uint64_t processorFrequency() const = 0;
    // nullopt when the clock cannot be read.
    virtual std::optional<std::chrono::microseconds> timeSinceBoot() const = 0;
};

// The machine's.
IMachineDescription const& systemMachineDescription();
// Its files under `root`, for a folder tree that stands in for the machine's.
std::unique_ptr<IMachineDescription> createMachineDescription(std::filesystem::path root);

} // namespace osapi
