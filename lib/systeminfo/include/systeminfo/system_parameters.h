#pragma once
// The system-information report and the performance records, and the JSON
// form they travel in.
//
// The report (SystemParameters) describes the machine to the technician; the
// performance records are what the samplers measure between two polls. Every
// record is written by the persistence family (persistence/json_persistence.h)
// as a compact JSON object whose members carry the field names, in the order
// the fields are declared here. Records that embed these records write them
// the same way, so each has one JSON form everywhere:
//   - wide text as UTF-8 (code points above U+10FFFF and surrogates dropped),
//     text as it is;
//   - unsigned numbers as JSON integers over their whole range;
//   - a double as a JSON number; a NaN or an infinity fails the whole write,
//     which then leaves its output untouched;
//   - a vector as an array (an empty one as []);
//   - a time point as "YYYY-MM-DDTHH:MM:SS" in UTC, cut to whole seconds;
//   - a MACAddress as 12 lower-case hexadecimal digits without separators;
//   - ServiceType, ServiceState and ServiceStartType by name ("Unknown" for a
//     value outside their tables, 0 included), StartupType as its number.
// In SystemParameters a group that is absent produces no member at all; a
// present group is always written, also when it is empty.
//
// The records are only ever written: nothing reads them back.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional/optional.hpp>
#include <rapidjson/fwd.h>

#include "persistence/persist.h"

namespace platform {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

struct ProcessorInfo {
    std::wstring name;         // brand string
    std::wstring architecture; // "x86_64", "ARM64", ...
    std::uint64_t clockFrequency = 0; // hertz; 0 when unknown
    std::uint32_t coreCount = 0;      // physical cores
    std::uint32_t logicalProcessorCount = 0;
    std::vector<std::string> features; // instruction-set extensions by name

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("name", name) & persistence::member("architecture", architecture)
            & persistence::member("clockFrequency", clockFrequency) & persistence::member("coreCount", coreCount)
            & persistence::member("logicalProcessorCount", logicalProcessorCount)
            & persistence::member("features", features);
    }
};

struct OperatingEnvironment {
    std::wstring osName;    // product name and version of the operating system
    std::wstring osVersion; // version and build
    std::wstring computerName;
    std::wstring systemModel;
    std::wstring systemManufacturer;
    ProcessorInfo processor;
    std::wstring biosVersion;
    std::wstring biosSerialNumber; // the platform serial number
    std::wstring windowsDirectory; // empty: the system has none
    std::wstring systemDirectory;  // empty: the system has none
    TimePoint lastBootTime{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("osName", osName) & persistence::member("osVersion", osVersion)
            & persistence::member("computerName", computerName) & persistence::member("systemModel", systemModel)
            & persistence::member("systemManufacturer", systemManufacturer)
            & persistence::member("processor", processor) & persistence::member("biosVersion", biosVersion)
            & persistence::member("biosSerialNumber", biosSerialNumber)
            & persistence::member("windowsDirectory", windowsDirectory)
            & persistence::member("systemDirectory", systemDirectory)
            & persistence::member("lastBootTime", lastBootTime);
    }
};

struct UserInfo {
    std::wstring userName;
    std::vector<std::wstring> userGroups;
    std::wstring locale;   // locale identifier, "de_CH"
    std::wstring timeZone; // display name of the time zone

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("userName", userName) & persistence::member("userGroups", userGroups)
            & persistence::member("locale", locale) & persistence::member("timeZone", timeZone);
    }
};

// Bytes each.
struct MemoryUsage {
    std::uint64_t totalPhysicalMemory = 0;
    std::uint64_t freePhysicalMemory = 0;
    std::uint64_t totalVirtualMemory = 0;
    std::uint64_t freeVirtualMemory = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("totalPhysicalMemory", totalPhysicalMemory)
            & persistence::member("freePhysicalMemory", freePhysicalMemory)
            & persistence::member("totalVirtualMemory", totalVirtualMemory)
            & persistence::member("freeVirtualMemory", freeVirtualMemory);
    }
};

// A hardware address, six bytes in transmission order.
struct MACAddress {
    std::array<std::uint8_t, 6> bytes{};

    // Sets `value` to the address's 12 lower-case hexadecimal digits; always true.
    bool ToJSON(rapidjson::Value& value, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator) const;
};

struct MACAddressInfo {
    MACAddress address;
    std::wstring description;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("address", address) & persistence::member("description", description);
    }
};

struct WindowInfo {
    std::wstring windowTitle;
    std::wstring className;
    std::uint64_t pid = 0;
    std::wstring location; // executable path

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("windowTitle", windowTitle) & persistence::member("className", className)
            & persistence::member("pid", pid) & persistence::member("location", location);
    }
};

struct ProcessInfo {
    std::uint64_t pid = 0;
    std::wstring fileName; // last component of the executable path
    std::wstring location; // executable path
    std::uint64_t physicalMemoryUsage = 0; // bytes
    std::uint64_t virtualMemoryUsage = 0;  // bytes

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("pid", pid) & persistence::member("fileName", fileName)
            & persistence::member("location", location)
            & persistence::member("physicalMemoryUsage", physicalMemoryUsage)
            & persistence::member("virtualMemoryUsage", virtualMemoryUsage);
    }
};

enum class ServiceType : std::uint32_t { FileSystemDriver = 1, KernelDriver, OwnProcess, SharedProcess };
enum class ServiceState : std::uint32_t { ContinuePending = 1, Pausing, Paused, Running, Starting, Stopping, Stopped };
enum class ServiceStartType : std::uint32_t { AutoStart = 1, BootStart, DemandStart, Disabled, SystemStart };
enum class StartupType : std::int32_t {};

struct ServiceInfo {
    std::wstring displayName;
    std::wstring serviceName;
    ServiceType serviceType{};
    std::wstring serviceLocation;
    ServiceState currentState{};
    ServiceStartType startType{};

    // Writes the enumerations by name; always true.
    bool ToJSON(rapidjson::Value& value, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator) const;
};

struct StartupInfo {
    std::wstring name;
    std::wstring description;
    std::wstring location;
    StartupType type{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("name", name) & persistence::member("description", description)
            & persistence::member("location", location) & persistence::member("type", type);
    }
};

struct InstalledApplicationInfo {
    std::wstring name;
    std::wstring publisher;
    std::string version;
    std::wstring location;
    std::uint64_t estimatedSize = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("name", name) & persistence::member("publisher", publisher)
            & persistence::member("version", version) & persistence::member("location", location)
            & persistence::member("estimatedSize", estimatedSize);
    }
};

struct VolumeInfo {
    std::wstring name; // what is mounted
    std::wstring type;
    std::wstring driveLetter; // empty: the system has none
    std::wstring mountPoint;
    std::wstring fileSystem;
    std::uint64_t totalSpace = 0; // bytes
    std::uint64_t freeSpace = 0;  // bytes

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("name", name) & persistence::member("type", type)
            & persistence::member("driveLetter", driveLetter) & persistence::member("mountPoint", mountPoint)
            & persistence::member("fileSystem", fileSystem) & persistence::member("totalSpace", totalSpace)
            & persistence::member("freeSpace", freeSpace);
    }
};

struct DeviceInfo {
    std::wstring name;
    std::wstring type; // the kind of device, "SPUSBDataType"

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("name", name) & persistence::member("type", type);
    }
};

struct BrowserInfo {
    std::wstring name;
    std::wstring location;
    std::string version;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("name", name) & persistence::member("location", location)
            & persistence::member("version", version);
    }
};

// The report. A default-made one has every group absent.
struct SystemParameters {
    boost::optional<OperatingEnvironment> operatingEnvironment;
    boost::optional<UserInfo> user; // the user the process runs as
    boost::optional<MemoryUsage> memoryUsage;
    boost::optional<std::vector<std::string>> IPAddresses; // IPv4, dotted
    boost::optional<std::vector<MACAddressInfo>> macAddresses;
    boost::optional<std::vector<WindowInfo>> runningApplications;
    boost::optional<std::vector<ProcessInfo>> processes;
    boost::optional<std::vector<ServiceInfo>> services;
    boost::optional<std::vector<StartupInfo>> startupApplications;
    boost::optional<std::vector<InstalledApplicationInfo>> installedApplications;
    boost::optional<std::vector<VolumeInfo>> logicalDrives;
    boost::optional<std::vector<DeviceInfo>> devices;
    boost::optional<BrowserInfo> defaultBrowser;
    boost::optional<std::vector<BrowserInfo>> browsers;

    // Writes the present groups only.
    template <class Archive>
    void Persist(Archive& archive)
    {
        present(archive, "operatingEnvironment", operatingEnvironment);
        present(archive, "user", user);
        present(archive, "memoryUsage", memoryUsage);
        present(archive, "IPAddresses", IPAddresses);
        present(archive, "macAddresses", macAddresses);
        present(archive, "runningApplications", runningApplications);
        present(archive, "processes", processes);
        present(archive, "services", services);
        present(archive, "startupApplications", startupApplications);
        present(archive, "installedApplications", installedApplications);
        present(archive, "logicalDrives", logicalDrives);
        present(archive, "devices", devices);
        present(archive, "defaultBrowser", defaultBrowser);
        present(archive, "browsers", browsers);
    }

private:
    template <class Archive, class T, std::size_t N>
    static void present(Archive& archive, const char (&name)[N], boost::optional<T>& group)
    {
        if (group)
            archive & persistence::member(name, *group);
    }
};

// Network throughput since the previous poll.
struct TrafficInfo {
    std::uint64_t bytesSentPerSecond = 0;
    std::uint64_t bytesReceivedPerSecond = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("bytesSentPerSecond", bytesSentPerSecond)
            & persistence::member("bytesReceivedPerSecond", bytesReceivedPerSecond);
    }
};

// One process's figures since the previous poll.
struct ProcessPerformanceInfo {
    std::string name; // file name of its executable
    std::uint64_t pid = 0;
    double processorUsage = 0; // percent of one processor, one decimal; above 100 on several
    std::uint64_t physicalMemoryUsage = 0; // bytes
    std::uint64_t virtualMemoryUsage = 0;  // bytes

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("name", name) & persistence::member("pid", pid)
            & persistence::member("processorUsage", processorUsage)
            & persistence::member("physicalMemoryUsage", physicalMemoryUsage)
            & persistence::member("virtualMemoryUsage", virtualMemoryUsage);
    }
};

// The whole machine's processor load since the previous detailed reading,
// percent with one decimal.
struct DetailedProcessorUsage {
    double cpuUsageTotal = 0;
    double cpuUsageIdle = 0;
    double cpuUsageSystem = 0;
    double cpuUsageUser = 0; // nice time included

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("cpuUsageTotal", cpuUsageTotal)
            & persistence::member("cpuUsageIdle", cpuUsageIdle)
            & persistence::member("cpuUsageSystem", cpuUsageSystem)
            & persistence::member("cpuUsageUser", cpuUsageUser);
    }
};

} // namespace platform
