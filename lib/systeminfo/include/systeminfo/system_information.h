#pragma once
// Gathers the system-information report (systeminfo/system_parameters.h).
//
// Every call asks its sources afresh and blocks until they answer; nothing is
// kept between calls. No call reports a failure: a source that cannot answer
// gives empty text, 0 or an empty list.
//
// Where the report's facts come from (the services of lib/osapi):
//  - operating system, model, maker, firmware version, architecture, clock
//    frequency and time since boot: osapi/machine_description.h; host name
//    and serial number: common::AddressInfo;
//  - processor name, core counts and features: CPUFeatures (the brand string
//    with its padding taken off);
//  - user, groups and locale: osapi/user_database.h and osapi/user_locale.h;
//    the time zone's display name from the Qt platform;
//  - memory: osapi/memory_status.h. Total virtual memory is physical memory
//    plus swap; free virtual memory is the available physical memory plus
//    the free swap;
//  - IPv4 and hardware addresses: common::AddressInfo;
//  - running applications: the desktop's client windows
//    (osapi/running_applications.h), each with its process's executable;
//  - processes: osapi/process_table.h;
//  - startup items, installed applications and browsers: the desktop entries
//    (osapi/desktop_applications.h); the location is the entry file, and
//    publisher, version and size stay empty because desktop entries do not
//    carry them;
//  - mounted volumes: osapi/mounted_volumes.h; hardware devices:
//    osapi/hardware_devices.h.
// There are no services to list, and no Windows or system folders.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "systeminfo/system_parameters.h"

namespace common {
class ILogger;
} // namespace common

namespace osapi {
class IMachineDescription;
class IProcessTable;
class IMemoryStatus;
class IMountedVolumes;
class IHardwareDevices;
class IRunningApplications;
class IDesktopApplications;
class INetworkIdentity;
class IMachineIdentity;
} // namespace osapi

namespace platform {

class SystemInformation {
public:
    // Where the facts come from. Every source must outlive the object.
    struct Sources {
        osapi::IMachineDescription const& machine;
        osapi::IProcessTable const& processes;
        osapi::IMemoryStatus const& memory;
        osapi::IMountedVolumes const& volumes;
        osapi::IHardwareDevices const& devices;
        osapi::IRunningApplications const& runningApplications;
        osapi::IDesktopApplications const& desktopApplications;
        osapi::INetworkIdentity const& network;
        osapi::IMachineIdentity const& machineIdentity;

        // This machine's.
        static Sources thisMachine();
    };

    // This machine's, logging as "SystemInformation".
    SystemInformation();
    explicit SystemInformation(std::unique_ptr<common::ILogger> logger);
    SystemInformation(std::unique_ptr<common::ILogger> logger, Sources const& sources);
    virtual ~SystemInformation();
    SystemInformation(SystemInformation const&) = delete;
    SystemInformation& operator=(SystemInformation const&) = delete;

    // Every group present, in the report's order; no group keeps another
    // from being gathered.
    SystemParameters Fetch();

    OperatingEnvironment GetOperatingEnvironmentData();
    UserInfo GetUserInfo();
    MemoryUsage GetMemoryUsage();

    std::wstring GetOSName();
    std::wstring GetOSVersion();
    std::wstring GetSystemModel();
    std::wstring GetSystemManufacturer();
    std::wstring GetBIOSVersion();
    std::wstring GetWindowsFolder(); // always empty
    std::wstring GetSystemFolder();  // always empty
    std::wstring GetUserLocale();    // empty when the identifier is longer than 15 bytes
    std::wstring GetCurrentUserName(); // of the effective user; empty without a database entry
    ProcessorInfo GetProcessor();

    // Time since boot in milliseconds, whole seconds only; 0 when the clock
    // cannot be read.
    std::uint64_t GetUptime() const;
    // Now less the whole seconds of GetUptime; now when the clock cannot be read.
    TimePoint GetLastBootTime();

    // The names of the real user's groups, at most 17, in the database's order
    // (repeats kept, groups without a name left out).
    std::vector<std::wstring> GetUserGroups();

    std::uint64_t GetTotalPhysicalMemoryInBytes();
    std::uint64_t GetFreePhysicalMemoryInBytes();
    std::uint64_t GetTotalVirtualMemoryInBytes();
    std::uint64_t GetFreeVirtualMemoryInBytes();

    std::vector<MACAddressInfo> GetMACAddresses();
    std::vector<WindowInfo> GetRunningApplications();
    std::vector<ProcessInfo> GetProcesses();
    std::vector<ServiceInfo> GetServices(); // always empty
    std::vector<StartupInfo> GetStartupApplications();
    std::vector<InstalledApplicationInfo> GetInstalledApplications();
    virtual std::vector<VolumeInfo> GetLogicalDrives();
    std::vector<DeviceInfo> GetDevices();
    // An empty record when no application opens web pages.
    BrowserInfo GetDefaultBrowser();
    std::vector<BrowserInfo> GetBrowsers();

private:
    std::unique_ptr<common::ILogger> logger_;
    Sources sources_;
};

} // namespace platform
