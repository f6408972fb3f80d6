/*
 * Gathers one snapshot of the machine into a SystemParameters report: operating environment, user,
 * memory, addresses, applications, processes, volumes, devices and browsers. Fetch calls each Get
 * method in turn. Most of them read one of the injected Sources, so a test can pass its own
 * Sources, while the shorter constructors use thisMachine. Raw values become wide strings, and a
 * source that yields nothing leaves its field empty or zero. The Windows folder, the system folder
 * and the services list always come back empty here.
 */
#include "systeminfo/system_information.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "common/logging/ilogger.h"
#include "service-runtime/network/address_info.h"
#include "common/util/encoding.h"
#include "osapi/desktop_applications.h"
#include "osapi/hardware_devices.h"
#include "osapi/machine_description.h"
#include "osapi/machine_identity.h"
#include "osapi/memory_status.h"
#include "osapi/mounted_volumes.h"
#include "osapi/network_identity.h"
#include "osapi/process_table.h"
#include "osapi/running_applications.h"
#include "osapi/user_database.h"
#include "osapi/user_locale.h"
#include "qt-platform-core/qt_utils.h"
#include "systeminfo/cpu_features.h"

namespace platform {

namespace {

using common::util::toWideString;

// The report lists this many of the user's groups at most.
constexpr std::size_t kMaximumGroups = 17;
// A locale identifier travels through a buffer of this size, terminator included.
constexpr std::size_t kLocaleBufferSize = 16;

// The report's name of a processor architecture, from the kernel's.
std::wstring architectureName(std::string_view machine)
{
    // Kernel machine names that have a report name. The map is built on the first call and reused
    // after.
    static const std::map<std::string_view, const wchar_t*> kNames = {
        {"x86_64", L"x86_64"},      {"amd64", L"x86_64"},      {"i386", L"x86"},       {"i486", L"x86"},
        {"i586", L"x86"},           {"i686", L"x86"},          {"aarch64", L"ARM64"},  {"arm64", L"ARM64"},
        {"ppc", L"PowerPC"},        {"ppc64", L"PowerPC_64"},  {"ppc64le", L"PowerPC_64"},
        {"sparc", L"SPARC"},        {"sparc64", L"SPARC"},     {"m68k", L"MC680x0"},   {"parisc", L"HPPA"},
        {"parisc64", L"HPPA"},
    };
    // Exact names are tried first. For example, "i686" gives L"x86" and "amd64" gives L"x86_64".
    if (const auto found = kNames.find(machine); found != kNames.end())
        return found->second;
    // Any other name starting with "arm" falls back to the generic ARM. A name that is neither
    // listed nor ARM yields an empty string.
    if (machine.substr(0, 3) == "arm") // armv7l, armv6l, ...
        return L"ARM";
    return {};
}

// The brand string without its padding: NULs at the end, blanks around.
std::string brandName(std::string const& brand)
{
    // find gives npos when there is no NUL, and min with size then keeps the whole string. For
    // example, "  Intel CPU \0\0" is cut to "  Intel CPU ", and the trimming below gives "Intel
    // CPU". Only spaces are trimmed.
    std::string_view name(brand.data(), std::min(brand.size(), brand.find('\0')));
    while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return std::string(name);
}

// Takes the text after the last slash. A path with no slash, such as "relative" or "", gives an
// empty name rather than the whole path, and so does a trailing slash.
std::wstring fileNameOf(std::string const& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::wstring() : toWideString(path.substr(slash + 1));
}

BrowserInfo browserOf(osapi::DesktopApplication const& application)
{
    // Without a name, the desktop file id names it.
    std::string name = application.name;
    // rfind gives npos when the id lacks ".desktop", and substr(0, npos) then keeps the whole id.
    // For example, "firefox.desktop" gives "firefox".
    if (name.empty())
        name = application.id.substr(0, application.id.rfind(".desktop"));
    return {toWideString(name), toWideString(application.entry.string()), std::string()};
}

} // namespace

// Each source here reads the running machine.
SystemInformation::Sources SystemInformation::Sources::thisMachine()
{
    return {osapi::systemMachineDescription(), osapi::systemProcessTable(),         osapi::systemMemoryStatus(),
            osapi::systemMountedVolumes(),     osapi::systemHardwareDevices(),      osapi::systemRunningApplications(),
            osapi::systemDesktopApplications(), osapi::systemNetworkIdentity(),     osapi::systemMachineIdentity()};
}

// The delegating chain ends at the Sources constructor, so all three constructors share one path.
// Only the last one lets a caller supply sources.
SystemInformation::SystemInformation() : SystemInformation(common::ILogger::create("SystemInformation")) {}

SystemInformation::SystemInformation(std::unique_ptr<common::ILogger> logger)
    : SystemInformation(std::move(logger), Sources::thisMachine())
{
}

SystemInformation::SystemInformation(std::unique_ptr<common::ILogger> logger, Sources const& sources)
    : logger_(std::move(logger)), sources_(sources)
{
}

SystemInformation::~SystemInformation() = default;

// No section is cached, so each comes from a slightly different moment. A fresh AddressInfo is
// built for the IP list, for the MAC list and for the environment section.
SystemParameters SystemInformation::Fetch()
{
    SystemParameters report;
    report.operatingEnvironment = GetOperatingEnvironmentData();
    report.user = GetUserInfo();
    report.memoryUsage = GetMemoryUsage();
    report.IPAddresses = common::AddressInfo(sources_.network, sources_.machineIdentity).getIpAddresses();
    report.macAddresses = GetMACAddresses();
    report.runningApplications = GetRunningApplications();
    report.processes = GetProcesses();
    report.services = GetServices();
    report.startupApplications = GetStartupApplications();
    report.installedApplications = GetInstalledApplications();
    report.logicalDrives = GetLogicalDrives();
    report.devices = GetDevices();
    report.defaultBrowser = GetDefaultBrowser();
    report.browsers = GetBrowsers();
    return report;
}

OperatingEnvironment SystemInformation::GetOperatingEnvironmentData()
{
    // Host name and firmware serial come from AddressInfo over the network and machine-identity
    // sources. The other fields come from the machine description.
    const common::AddressInfo addresses(sources_.network, sources_.machineIdentity);
    OperatingEnvironment environment;
    environment.osName = GetOSName();
    environment.osVersion = GetOSVersion();
    environment.computerName = toWideString(addresses.getHostName());
    environment.systemModel = GetSystemModel();
    environment.systemManufacturer = GetSystemManufacturer();
    environment.processor = GetProcessor();
    environment.biosVersion = GetBIOSVersion();
    environment.biosSerialNumber = toWideString(addresses.getBiosSerialNumber());
    environment.windowsDirectory = GetWindowsFolder();
    environment.systemDirectory = GetSystemFolder();
    environment.lastBootTime = GetLastBootTime();
    return environment;
}

UserInfo SystemInformation::GetUserInfo()
{
    // User name, groups, locale and time zone come from process-wide calls, not from sources_.
    // Injected Sources therefore do not control this section.
    return {GetCurrentUserName(), GetUserGroups(), GetUserLocale(), toWideString(QtUtils::getTimeZone())};
}

MemoryUsage SystemInformation::GetMemoryUsage()
{
    // The memory status is read four times, once per figure, so the figures can come from
    // different readings. A failed reading makes only that figure 0.
    return {GetTotalPhysicalMemoryInBytes(), GetFreePhysicalMemoryInBytes(), GetTotalVirtualMemoryInBytes(),
            GetFreeVirtualMemoryInBytes()};
}

std::wstring SystemInformation::GetOSName()
{
    return toWideString(sources_.machine.operatingSystemName());
}

std::wstring SystemInformation::GetOSVersion()
{
    return toWideString(sources_.machine.operatingSystemVersion());
}

std::wstring SystemInformation::GetSystemModel()
{
    return toWideString(sources_.machine.systemModel());
}

std::wstring SystemInformation::GetSystemManufacturer()
{
    return toWideString(sources_.machine.systemManufacturer());
}

std::wstring SystemInformation::GetBIOSVersion()
{
    return toWideString(sources_.machine.firmwareVersion());
}

// Always empty.
std::wstring SystemInformation::GetWindowsFolder()
{
    return {};
}

// Always empty.
std::wstring SystemInformation::GetSystemFolder()
{
    return {};
}

std::wstring SystemInformation::GetUserLocale()
{
    const auto identifier = osapi::userLocaleIdentifier();
    // The identifier plus its terminator must fit kLocaleBufferSize, so 16 characters or more give
    // an empty locale. For example, "en_US.UTF-8" (11 characters) passes.
    if (identifier.size() >= kLocaleBufferSize)
        return {};
    return toWideString(identifier);
}

std::wstring SystemInformation::GetCurrentUserName()
{
    // Looks up the effective user id, while GetUserGroups uses the real one. An id with no user
    // entry gives an empty name.
    const auto user = osapi::lookupUser(::geteuid());
    return user ? toWideString(user->name) : std::wstring();
}

ProcessorInfo SystemInformation::GetProcessor()
{
    // Brand, core counts and feature names come from CPUFeatures. Architecture and clock come from
    // the machine description.
    const CPUFeatures features;
    ProcessorInfo processor;
    processor.name = toWideString(brandName(features.brand));
    processor.architecture = architectureName(sources_.machine.architecture());
    processor.clockFrequency = sources_.machine.processorFrequency();
    processor.coreCount = features.physicalCount;
    processor.logicalProcessorCount = features.logicalCount;
    processor.features = features.featureNames();
    return processor;
}

std::uint64_t SystemInformation::GetUptime() const
{
    // An empty reading is logged and taken as zero uptime.
    const auto uptime = sources_.machine.timeSinceBoot();
    if (!uptime) {
        logger_->error("Unable to read the time since boot");
        return 0;
    }
    // Truncated to whole seconds, then scaled to milliseconds. For example, 90.7 s gives 90000.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*uptime).count()) * 1000;
}

TimePoint SystemInformation::GetLastBootTime()
{
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    // Now minus the uptime. When the uptime reads 0, the boot time equals now.
    return now - std::chrono::milliseconds(GetUptime());
}

std::vector<std::wstring> SystemInformation::GetUserGroups()
{
    // Uses the real user id. When that id has no user entry, the groups of this process are used
    // instead.
    const auto user = osapi::lookupUser(::getuid());
    auto ids = user ? osapi::groupsOf(*user) : osapi::processGroups();
    // The list is cut before names are looked up, so ids beyond the first 17 are dropped. Ids with
    // no name can leave fewer than 17 names.
    if (ids.size() > kMaximumGroups)
        ids.resize(kMaximumGroups);
    std::vector<std::wstring> names;
    for (const gid_t id : ids)
        if (const auto name = osapi::groupName(id))
            names.push_back(toWideString(*name));
    return names;
}

std::uint64_t SystemInformation::GetTotalPhysicalMemoryInBytes()
{
    const auto memory = sources_.memory.read();
    return memory ? memory->totalPhysicalBytes : 0;
}

std::uint64_t SystemInformation::GetFreePhysicalMemoryInBytes()
{
    const auto memory = sources_.memory.read();
    return memory ? memory->availablePhysicalBytes : 0;
}

std::uint64_t SystemInformation::GetTotalVirtualMemoryInBytes()
{
    const auto memory = sources_.memory.read();
    // Virtual memory is physical memory plus swap. For example, 8 GiB of RAM and 2 GiB of swap
    // give 10 GiB.
    return memory ? memory->totalPhysicalBytes + memory->totalSwapBytes : 0;
}

std::uint64_t SystemInformation::GetFreeVirtualMemoryInBytes()
{
    const auto memory = sources_.memory.read();
    // Free virtual memory adds available physical memory, not free physical memory, to free swap.
    return memory ? memory->availablePhysicalBytes + memory->freeSwapBytes : 0;
}

std::vector<MACAddressInfo> SystemInformation::GetMACAddresses()
{
    std::vector<MACAddressInfo> addresses;
    for (auto const& address : common::AddressInfo(sources_.network, sources_.machineIdentity).getMacAddresses())
        addresses.push_back({MACAddress{address}, std::wstring()});
    return addresses;
}

std::vector<WindowInfo> SystemInformation::GetRunningApplications()
{
    std::vector<WindowInfo> applications;
    for (auto const& window : sources_.runningApplications.clientWindows()) {
        // A window without a positive pid gets an empty path, and the process table is not asked.
        const auto path = window.pid > 0 ? sources_.processes.executablePath(window.pid) : std::string();
        applications.push_back({toWideString(window.title), toWideString(window.className),
                                static_cast<std::uint64_t>(window.pid), toWideString(path)});
    }
    return applications;
}

std::vector<ProcessInfo> SystemInformation::GetProcesses()
{
    std::vector<ProcessInfo> processes;
    const auto entries = sources_.processes.processes();
    // A failed process-table reading gives an empty list.
    if (!entries)
        return processes;
    processes.reserve(entries->size());
    for (auto const& entry : *entries)
        processes.push_back({static_cast<std::uint64_t>(entry.pid), fileNameOf(entry.executablePath),
                             toWideString(entry.executablePath), entry.residentBytes, entry.virtualBytes});
    return processes;
}

std::vector<ServiceInfo> SystemInformation::GetServices()
{
    return {};
}

std::vector<StartupInfo> SystemInformation::GetStartupApplications()
{
    std::vector<StartupInfo> items;
    for (auto const& item : sources_.desktopApplications.startupItems())
        items.push_back({toWideString(item.name), toWideString(item.description), toWideString(item.entry.string()),
                         StartupType{0}});
    return items;
}

std::vector<InstalledApplicationInfo> SystemInformation::GetInstalledApplications()
{
    std::vector<InstalledApplicationInfo> applications;
    for (auto const& application : sources_.desktopApplications.installedApplications())
        applications.push_back({toWideString(application.name), std::wstring(), std::string(),
                                toWideString(application.entry.string()), 0});
    return applications;
}

std::vector<VolumeInfo> SystemInformation::GetLogicalDrives()
{
    std::vector<VolumeInfo> drives;
    for (auto const& volume : sources_.volumes.volumes())
        drives.push_back({toWideString(volume.device), std::wstring(), std::wstring(), toWideString(volume.mountPoint),
                          toWideString(volume.fileSystem), volume.totalBytes, volume.freeBytes});
    return drives;
}

std::vector<DeviceInfo> SystemInformation::GetDevices()
{
    std::vector<DeviceInfo> devices;
    for (auto const& device : sources_.devices.devices())
        devices.push_back({toWideString(device.name), toWideString(device.type)});
    return devices;
}

BrowserInfo SystemInformation::GetDefaultBrowser()
{
    const auto browser = sources_.desktopApplications.defaultWebBrowser();
    // With no default browser, a default-constructed BrowserInfo is returned.
    return browser ? browserOf(*browser) : BrowserInfo();
}

std::vector<BrowserInfo> SystemInformation::GetBrowsers()
{
    std::vector<BrowserInfo> browsers;
    for (auto const& application : sources_.desktopApplications.webBrowsers())
        browsers.push_back(browserOf(application));
    return browsers;
}

} // namespace platform
