/*
 * Checks that SystemInformation builds its report only from the sources it is given. A temporary
 * folder tree takes the place of /proc, /sys, /etc and the desktop folders, and fake objects
 * supply network interfaces, machine identity and open windows. The fixture test compares the
 * whole report's JSON with an exact string, after blanking the parts that depend on the host.
 * Other tests swap in a fake machine description to pin architecture names, uptime and boot time,
 * and check the locale length limit. A final test runs against the host itself and checks only
 * properties that must hold on any machine.
 */
#include "systeminfo/system_information.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "fixtures/temp_dir.h"
#include "machine_tree.h"
#include "osapi/desktop_applications.h"
#include "osapi/hardware_devices.h"
#include "osapi/machine_description.h"
#include "osapi/machine_identity.h"
#include "osapi/memory_status.h"
#include "osapi/mounted_volumes.h"
#include "osapi/network_identity.h"
#include "osapi/process_table.h"
#include "osapi/running_applications.h"
#include "persistence/json_persistence.h"
#include "systeminfo/cpu_features.h"

using namespace std::chrono_literals;

namespace {

class FakeNetworkIdentity final : public osapi::INetworkIdentity {
public:
    std::vector<osapi::InterfaceAddress> interfaceAddresses() const override
    {
        using Family = osapi::InterfaceAddress::Family;
        // The expected report lists only the IPv4 addresses of eth0 and wlan0, so the lo entries
        // are absent. It has a single MAC address, eth0's, written as twelve lowercase hex digits
        // with an empty description; the link addresses of lo and wlan0 do not appear.
        return {
            {"lo", true, Family::Link, {0, 0, 0, 0, 0, 0}, {}},
            {"lo", true, Family::IPv4, {}, {127, 0, 0, 1}},
            {"eth0", false, Family::Link, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {}},
            {"eth0", false, Family::IPv4, {}, {10, 0, 0, 5}},
            {"wlan0", false, Family::Link, {0, 0, 0, 0, 0, 0}, {}},
            {"wlan0", false, Family::IPv4, {}, {192, 168, 1, 7}},
        };
    }
    // Appears in the report as computerName.
    std::string hostName() const override { return "fixture-box"; }
};

class FakeMachineIdentity final : public osapi::IMachineIdentity {
public:
    // Appears in the report as biosSerialNumber.
    std::string platformSerialNumber() const override { return "SN123"; }
};

class FakeRunningApplications final : public osapi::IRunningApplications {
public:
    std::vector<osapi::ClientWindow> clientWindows() const override
    {
        // The first window's pid matches the stat and exe fixtures for process 100, so its
        // location becomes the exe link target. Pid 0 has no process entry and gets an empty
        // location.
        return {{"Editor — notes", "Editor", 100}, {"untitled", "", 0}};
    }
};

// A machine that is a folder tree, with fakes where no file stands in.
class FixtureMachine : public MachineTree {
public:
    // The folder arguments all point inside the root. Installed entries come from
    // usr/share/applications, autostart entries from etc/xdg/autostart, and the default handler
    // list from mimeapps.list in the config folder.
    explicit FixtureMachine(std::filesystem::path const& root)
        : MachineTree(root,
                      {root / "home/alice/.local/share", {root / "usr/share"}, root / "home/alice/.config",
                       {root / "etc/xdg"}},
                      running_, network_, identity_)
    {
    }

private:
    FakeRunningApplications running_;
    FakeNetworkIdentity network_;
    FakeMachineIdentity identity_;
};

std::string statLine(pid_t pid, int start, long vsize, long rss)
{
    // Field 22 is start, 23 is vsize and 24 is rss, as in /proc/<pid>/stat. Rss counts pages, so
    // the report's physical memory is rss times the page size, while vsize passes through as
    // bytes.
    return std::to_string(pid) + " (p) S 1 1 1 0 -1 0 0 0 0 0 10 10 0 0 20 0 1 0 " + std::to_string(start) + " "
           + std::to_string(vsize) + " " + std::to_string(rss) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

std::string jsonOf(auto const& value)
{
    std::string text;
    // A serialization failure is recorded as a test failure, but the text is still returned so the
    // comparison that follows also reports.
    EXPECT_TRUE(persistence::json_serialize(value, text));
    return text;
}

} // namespace

TEST(SystemInformation, AFixtureMachineGivesExactlyItsFacts)
{
    fixtures::TempDir root;
    fixtures::writeTree(root.path(), {
        {"etc/os-release", "PRETTY_NAME=\"Fixture Linux 1.0\"\nVERSION_ID=1.0\n"},
        {"sys/class/dmi/id/product_name", "Model 7\n"},
        {"sys/class/dmi/id/sys_vendor", "Maker\n"},
        {"sys/class/dmi/id/bios_version", "B1.2\n"},
        {"proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\nSwapTotal: 200 kB\nSwapFree: 50 kB\n"},
        {"proc/100/stat", statLine(100, 5, 8192, 2)},
        {"proc/200/stat", statLine(200, 6, 0, 0)},
        {"proc/self/mounts", "/dev/vda1 /fixture-volume ext4 rw 0 0\nserver:/x /mnt/x nfs rw 0 0\n"},
        {"sys/bus/usb/devices/1-1/product", "Keyboard\n"},
        {"usr/share/applications/editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\n"},
        {"usr/share/applications/browser.desktop", "[Desktop Entry]\nType=Application\nMimeType=x-scheme-handler/http;\n"},
        {"etc/xdg/autostart/agent.desktop", "[Desktop Entry]\nType=Application\nName=Agent\nComment=Runs\n"},
        {"home/alice/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=browser.desktop\n"},
    });
    // Process 100's exe link gives its location and file name in both processes and
    // runningApplications. Process 200 has no link, so its fields stay empty and zero.
    std::filesystem::create_symlink("/usr/bin/editor", root / "proc/100/exe");
    const FixtureMachine machine(root.path());
    platform::SystemInformation information(common::ILogger::create("SystemInformation"), machine.sources());

    auto report = information.Fetch();
    // Facts of the machine the test runs on, checked elsewhere.
    ASSERT_TRUE(report.operatingEnvironment && report.user);
    // Processor, boot time and user are blanked so the JSON no longer depends on the host. The
    // blanked boot time serializes as the epoch string seen in the expected text.
    report.operatingEnvironment->processor = {};
    report.operatingEnvironment->lastBootTime = {};
    report.user.reset();

    utsname uts{};
    ::uname(&uts);
    // Process 100's rss of 2 pages, converted to bytes.
    const auto page = std::to_string(::sysconf(_SC_PAGESIZE) * 2);
    const std::string at = root.path().string();
    // osVersion joins VERSION_ID from os-release with the kernel's uname name and release.
    const std::string osVersion = std::string("1.0 (") + uts.sysname + " " + uts.release + ")";
    // Meminfo values are kB times 1024. Total 1000 gives 1024000. Free physical comes from
    // MemAvailable (600 gives 614400), not MemFree. Total virtual is MemTotal plus SwapTotal (1200
    // gives 1228800). Free virtual is MemAvailable plus SwapFree (650 gives 665600). The browser
    // entry has no Name, so it shows an empty name among installed applications. As default
    // browser and in browsers, it is named after its file's stem.
    EXPECT_EQ(jsonOf(report),
              R"j({"operatingEnvironment":{"osName":"Fixture Linux 1.0","osVersion":")j" + osVersion
                  + R"j(","computerName":"fixture-box","systemModel":"Model 7",)j"
                  R"j("systemManufacturer":"Maker","processor":{"name":"","architecture":"","clockFrequency":0,)j"
                  R"j("coreCount":0,"logicalProcessorCount":0,"features":[]},"biosVersion":"B1.2",)j"
                  R"j("biosSerialNumber":"SN123","windowsDirectory":"","systemDirectory":"",)j"
                  R"j("lastBootTime":"1970-01-01T00:00:00"},)j"
                  R"j("memoryUsage":{"totalPhysicalMemory":1024000,"freePhysicalMemory":614400,)j"
                  R"j("totalVirtualMemory":1228800,"freeVirtualMemory":665600},)j"
                  R"j("IPAddresses":["10.0.0.5","192.168.1.7"],)j"
                  R"j("macAddresses":[{"address":"001a2b3c4d5e","description":""}],)j"
                  R"j("runningApplications":[{"windowTitle":"Editor — notes","className":"Editor","pid":100,)j"
                  R"j("location":"/usr/bin/editor"},{"windowTitle":"untitled","className":"","pid":0,"location":""}],)j"
                  R"j("processes":[{"pid":100,"fileName":"editor","location":"/usr/bin/editor","physicalMemoryUsage":)j"
                  + page + R"j(,"virtualMemoryUsage":8192},)j"
                  R"j({"pid":200,"fileName":"","location":"","physicalMemoryUsage":0,"virtualMemoryUsage":0}],)j"
                  R"j("services":[],)j"
                  R"j("startupApplications":[{"name":"Agent","description":"Runs","location":")j"
                  + at + R"j(/etc/xdg/autostart/agent.desktop","type":0}],)j"
                  R"j("installedApplications":[{"name":"","publisher":"","version":"","location":")j"
                  + at + R"j(/usr/share/applications/browser.desktop","estimatedSize":0},)j"
                  R"j({"name":"Editor","publisher":"","version":"","location":")j"
                  + at + R"j(/usr/share/applications/editor.desktop","estimatedSize":0}],)j"
                  R"j("logicalDrives":[{"name":"/dev/vda1","type":"","driveLetter":"","mountPoint":"/fixture-volume",)j"
                  R"j("fileSystem":"ext4","totalSpace":0,"freeSpace":0},{"name":"server:/x","type":"","driveLetter":"",)j"
                  R"j("mountPoint":"/mnt/x","fileSystem":"nfs","totalSpace":0,"freeSpace":0}],)j"
                  R"j("devices":[{"name":"Keyboard","type":"SPUSBDataType"}],)j"
                  R"j("defaultBrowser":{"name":"browser","location":")j"
                  + at + R"j(/usr/share/applications/browser.desktop","version":""},)j"
                  R"j("browsers":[{"name":"browser","location":")j"
                  + at + R"j(/usr/share/applications/browser.desktop","version":""}]})j");
}

TEST(SystemInformation, AnEmptyMachineStillGivesEveryGroup)
{
    fixtures::TempDir root;
    const FixtureMachine machine(root.path());
    platform::SystemInformation information(common::ILogger::create("SystemInformation"), machine.sources());
    // With an empty tree, every group is still present, filled with empty lists and zero or empty
    // fields.
    const auto report = information.Fetch();
    EXPECT_TRUE(report.operatingEnvironment && report.user && report.memoryUsage && report.IPAddresses
                && report.macAddresses && report.runningApplications && report.processes && report.services
                && report.startupApplications && report.installedApplications && report.logicalDrives
                && report.devices && report.defaultBrowser && report.browsers);
    EXPECT_TRUE(report.processes->empty());
    EXPECT_TRUE(report.devices->empty());
    EXPECT_EQ(jsonOf(*report.defaultBrowser), R"({"name":"","location":"","version":""})");
    EXPECT_TRUE(report.browsers->empty());
    EXPECT_EQ(jsonOf(*report.memoryUsage),
              R"({"totalPhysicalMemory":0,"freePhysicalMemory":0,"totalVirtualMemory":0,"freeVirtualMemory":0})");
}

namespace {

// A machine description whose architecture and clock the test sets.
class FakeMachineDescription final : public osapi::IMachineDescription {
public:
    // The text fields stay empty; only architecture, frequency and uptime matter to the tests
    // below.
    std::string operatingSystemName() const override { return {}; }
    std::string operatingSystemVersion() const override { return {}; }
    std::string systemModel() const override { return {}; }
    std::string systemManufacturer() const override { return {}; }
    std::string firmwareVersion() const override { return {}; }
    std::string architecture() const override { return machine; }
    std::uint64_t processorFrequency() const override { return 2400000000; }
    std::optional<std::chrono::microseconds> timeSinceBoot() const override { return uptime; }

    // Public, so a test can change them between SystemInformation instances.
    std::string machine;
    std::optional<std::chrono::microseconds> uptime;
};

struct Described {
    FakeMachineDescription description;
    // Root is declared before machine because machine's initializer reads root.path(), and members
    // are built in declaration order.
    fixtures::TempDir root;
    FixtureMachine machine{root.path()};

    // Builds a new instance on each call from the fake description and the tree's other sources,
    // so a change to the description shows up in the next instance.
    platform::SystemInformation information()
    {
        auto sources = machine.sources();
        return platform::SystemInformation(common::ILogger::create("SystemInformation"),
                                           {description, sources.processes, sources.memory, sources.volumes,
                                            sources.devices, sources.runningApplications, sources.desktopApplications,
                                            sources.network, sources.machineIdentity});
    }
};

} // namespace

TEST(SystemInformation, NamesTheArchitectureAsTheReportDoes)
{
    // Kernel machine names map to the report's names. Names with no entry, riscv64 and the empty
    // string, give an empty string.
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"x86_64", L"x86_64"}, {"i686", L"x86"},          {"aarch64", L"ARM64"}, {"armv7l", L"ARM"},
        {"ppc64le", L"PowerPC_64"}, {"ppc", L"PowerPC"}, {"sparc64", L"SPARC"}, {"parisc", L"HPPA"},
        {"m68k", L"MC680x0"},  {"riscv64", L""},          {"", L""},
    };
    Described described;
    for (auto const& [machine, expected] : cases) {
        described.description.machine = machine;
        auto information = described.information();
        const auto processor = information.GetProcessor();
        EXPECT_EQ(processor.architecture, expected) << machine;
        // The fake's frequency passes through unchanged for every architecture.
        EXPECT_EQ(processor.clockFrequency, 2400000000u);
    }
}

TEST(SystemInformation, TheUptimeCountsWholeSecondsAndTheBootTimeFollowsIt)
{
    Described described;
    described.description.uptime = 90s + 999ms;
    auto information = described.information();
    // GetUptime drops the 999ms and counts whole seconds in milliseconds: 90.999s gives 90000.
    EXPECT_EQ(information.GetUptime(), 90000u);
    const auto before = std::chrono::system_clock::now();
    const auto boot = information.GetLastBootTime();
    const auto after = std::chrono::system_clock::now();
    // The boot time follows the truncated 90s rather than 90.999s, so it lies between before and
    // after, each less 90s. The lower bound allows one extra millisecond.
    EXPECT_GE(boot, before - 90s - 1ms);
    EXPECT_LE(boot, after - 90s);

    described.description.uptime.reset(); // the clock cannot be read
    auto failing = described.information();
    EXPECT_EQ(failing.GetUptime(), 0u);
    // With no uptime, GetUptime is 0 and the boot time is no earlier than the moment just read.
    // That moment is first truncated to microseconds for the comparison.
    EXPECT_GE(failing.GetLastBootTime(), std::chrono::time_point_cast<std::chrono::microseconds>(after));
}

TEST(SystemInformation, ALocaleIdentifierLongerThanFifteenBytesIsLeftOut)
{
    platform::SystemInformation information;
    {
        // LC_ALL takes precedence over LANG and the other LC_ variables, so this value decides the
        // result.
        fixtures::ScopedEnv all("LC_ALL", "abcdefghij_KLMNO.UTF-8"); // 16 bytes
        EXPECT_EQ(information.GetUserLocale(), L"");
    }
    {
        fixtures::ScopedEnv all("LC_ALL", "abcdefghij_KLMN.UTF-8"); // 15 bytes
        // Only the part before the codeset suffix is measured and returned; the .UTF-8 is dropped.
        EXPECT_EQ(information.GetUserLocale(), L"abcdefghij_KLMN");
    }
}

TEST(SystemInformation, ThisMachineFillsEveryGroupItCan)
{
    // Default construction reads the host, so only properties that hold on any machine are
    // checked.
    platform::SystemInformation information;
    const auto report = information.Fetch();

    ASSERT_TRUE(report.operatingEnvironment);
    auto const& environment = *report.operatingEnvironment;
    EXPECT_FALSE(environment.osName.empty());
    EXPECT_FALSE(environment.osVersion.empty());
    EXPECT_FALSE(environment.computerName.empty());
    EXPECT_FALSE(environment.processor.architecture.empty());
    // logicalProcessorCount must equal hardware_concurrency, while coreCount only has to be at
    // least 1.
    EXPECT_EQ(environment.processor.logicalProcessorCount, std::thread::hardware_concurrency());
    EXPECT_GE(environment.processor.coreCount, 1u);
    // The brand string is the processor's own (a hypervisor may show the
    // kernel another model name), without its padding.
    const auto& name = environment.processor.name;
    // The length argument keeps the NUL in the character set; built from the literal alone, the
    // string would stop at the NUL. The name must be empty exactly when the brand holds nothing
    // but spaces and NULs.
    EXPECT_EQ(name.empty(), platform::CPUFeatures().brand.find_first_not_of(std::string(" \0", 2)) == std::string::npos);
    EXPECT_EQ(name.find(L'\0'), std::wstring::npos);
    EXPECT_TRUE(name.empty() || (name.front() != L' ' && name.back() != L' '));
    EXPECT_EQ(environment.processor.features, platform::CPUFeatures().featureNames());
    EXPECT_LT(environment.lastBootTime, std::chrono::system_clock::now());

    ASSERT_TRUE(report.user);
    // userName is converted to a narrow string and compared with the account name of the effective
    // user.
    EXPECT_EQ(common::util::toString(report.user->userName), ::getpwuid(::geteuid())->pw_name);
    EXPECT_FALSE(report.user->userGroups.empty());
    // The report carries at most 17 groups.
    EXPECT_LE(report.user->userGroups.size(), 17u);
    EXPECT_FALSE(report.user->timeZone.empty());

    ASSERT_TRUE(report.memoryUsage);
    EXPECT_GT(report.memoryUsage->totalPhysicalMemory, 0u);
    EXPECT_GT(report.memoryUsage->freePhysicalMemory, 0u);
    EXPECT_GE(report.memoryUsage->totalVirtualMemory, report.memoryUsage->totalPhysicalMemory);

    ASSERT_TRUE(report.IPAddresses);
    // Calling rfind at position 0 tests for a prefix, so no reported address may start with 127.
    for (auto const& address : *report.IPAddresses)
        EXPECT_NE(address.rfind("127", 0), 0u) << address;

    ASSERT_TRUE(report.processes);
    // getpid is cast to uint64_t to match the type of the report's pid field.
    const auto self = std::find_if(report.processes->begin(), report.processes->end(),
                                   [](auto const& process) { return process.pid == std::uint64_t(::getpid()); });
    ASSERT_NE(self, report.processes->end());
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    // location is the full executable path and fileName is its last component, both as wide
    // strings.
    EXPECT_EQ(self->location, executable.wstring());
    EXPECT_EQ(self->fileName, executable.filename().wstring());
    EXPECT_GT(self->physicalMemoryUsage, 0u);
    EXPECT_GE(self->virtualMemoryUsage, self->physicalMemoryUsage);

    ASSERT_TRUE(report.logicalDrives);
    // The root mount must be present and report a nonzero total size.
    EXPECT_TRUE(std::any_of(report.logicalDrives->begin(), report.logicalDrives->end(),
                            [](auto const& drive) { return drive.mountPoint == L"/" && drive.totalSpace > 0; }));

    EXPECT_TRUE(report.macAddresses && report.runningApplications && report.services && report.startupApplications
                && report.installedApplications && report.devices && report.defaultBrowser && report.browsers);
    // The services group is present but expected to be empty here.
    EXPECT_TRUE(report.services->empty());

    std::string text;
    // The whole host report must serialize, whatever it contains.
    EXPECT_TRUE(persistence::json_serialize(report, text));
}
