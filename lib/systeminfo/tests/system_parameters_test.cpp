/*
 * Checks the exact JSON text that persistence::json_serialize writes for system reports and
 * performance records. Absent optional groups are left out, present ones appear in a fixed member
 * order, and enumerations are written either by name or as numbers. Wide text that cannot be
 * encoded is dropped and the rest is written as UTF-8. A non-finite floating-point figure anywhere
 * makes the whole call fail and leaves the output string untouched.
 */
#include "systeminfo/system_parameters.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "persistence/json_persistence.h"

using namespace std::chrono_literals;

namespace {

// Serializes and records a failed expectation when json_serialize returns false, then returns
// whatever text holds, so a failure also shows up as a mismatch at the caller.
std::string jsonOf(auto const& value)
{
    std::string text;
    EXPECT_TRUE(persistence::json_serialize(value, text));
    return text;
}

// Starts from a default report and lets the lambda fill it, so each case can build its report as
// one expression inside the aggregate initializer below.
platform::SystemParameters reportWith(std::function<void(platform::SystemParameters&)> const& fill)
{
    platform::SystemParameters report;
    fill(report);
    return report;
}

} // namespace

TEST(SystemParametersJson, WritesEachCaseExactly)
{
    // `what` names the case in the failure message; `expected` is the complete JSON text, byte for
    // byte.
    struct Case {
        const char* what;
        platform::SystemParameters report;
        const char* expected;
    };
    const Case cases[] = {
        {"a default report", {}, "{}"},
        {"a present, empty group", reportWith([](auto& r) { r.services.emplace(); }), R"j({"services":[]})j"},
        {"absent groups around a present one", reportWith([](auto& r) { r.IPAddresses = std::vector<std::string>{"10.0.0.5", "192.168.1.7"}; }),
         R"j({"IPAddresses":["10.0.0.5","192.168.1.7"]})j"},
        {"a MAC address", reportWith([](auto& r) {
             // Six address bytes then the description; the address is expected as twelve lowercase
             // hex digits with no separators.
             r.macAddresses = std::vector<platform::MACAddressInfo>{{{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}, L"eth0"}};
         }),
         R"j({"macAddresses":[{"address":"001a2b3c4d5e","description":"eth0"}]})j"},
        {"service enumerations by name", reportWith([](auto& r) {
             // Only the first entry uses named values; the numbers cast into the last two entries
             // are all expected to come out as "Unknown", not as numbers.
             r.services = std::vector<platform::ServiceInfo>{{L"D", L"S", platform::ServiceType::OwnProcess, L"/l", platform::ServiceState::Stopped,
                            platform::ServiceStartType::DemandStart},
                           {L"", L"", platform::ServiceType{0}, L"", platform::ServiceState{0}, platform::ServiceStartType{6}},
                           {L"", L"", platform::ServiceType{5}, L"", platform::ServiceState{8}, platform::ServiceStartType{0}}};
         }),
         R"j({"services":[)j"
         R"j({"displayName":"D","serviceName":"S","serviceType":"OwnProcess","serviceLocation":"/l","currentState":"Stopped","startType":"DemandStart"},)j"
         R"j({"displayName":"","serviceName":"","serviceType":"Unknown","serviceLocation":"","currentState":"Unknown","startType":"Unknown"},)j"
         R"j({"displayName":"","serviceName":"","serviceType":"Unknown","serviceLocation":"","currentState":"Unknown","startType":"Unknown"}]})j"},
        {"a startup type as its number", reportWith([](auto& r) {
             // Unlike the service enumerations, a startup type is expected as its plain integer,
             // and a negative value such as -3 passes through unchanged.
             r.startupApplications = std::vector<platform::StartupInfo>{{L"n", L"d", L"l", platform::StartupType{0}}, {L"", L"", L"", platform::StartupType{-3}}};
         }),
         R"j({"startupApplications":[{"name":"n","description":"d","location":"l","type":0},)j"
         R"j({"name":"","description":"","location":"","type":-3}]})j"},
        {"64-bit values", reportWith([](auto& r) {
             // 2^64-1 and 2^63 are expected digit for digit, so these values must never be written
             // through a double, which would round them.
             r.memoryUsage = platform::MemoryUsage{std::numeric_limits<std::uint64_t>::max(), 1ull << 63, 0, 42};
         }),
         R"j({"memoryUsage":{"totalPhysicalMemory":18446744073709551615,"freePhysicalMemory":9223372036854775808,)j"
         R"j("totalVirtualMemory":0,"freeVirtualMemory":42}})j"},
        {"wide text that cannot be encoded", reportWith([](auto& r) {
             // The lone surrogate 0xD800 and 0x110000, which lies above the Unicode range, are
             // dropped, leaving "AB". The second name mixes two-byte, three-byte and four-byte
             // UTF-8 characters.
             r.devices = std::vector<platform::DeviceInfo>{{std::wstring{L'A', wchar_t(0xD800), L'B', wchar_t(0x110000)}, L"SPUSBDataType"},
                          {L"Z\u00fcrich \u20ac \U0001F600", L"SPAudioDataType"}};
         }),
         R"j({"devices":[{"name":"AB","type":"SPUSBDataType"},{"name":"Zürich € 😀","type":"SPAudioDataType"}]})j"},
        {"a default browser with empty fields and no browsers", reportWith([](auto& r) {
             // An emplaced default browser still writes all three members as empty strings, and an
             // emplaced empty list writes [].
             r.defaultBrowser.emplace();
             r.browsers.emplace();
         }),
         R"j({"defaultBrowser":{"name":"","location":"","version":""},"browsers":[]})j"},
    };
    // Every case runs even after a mismatch, and the case's description is attached to each
    // failure.
    for (auto const& c : cases)
        EXPECT_EQ(jsonOf(c.report), c.expected) << c.what;
}

TEST(SystemParametersJson, WritesEveryGroupInOrderWithItsMembers)
{
    platform::SystemParameters report;
    platform::OperatingEnvironment environment;
    environment.osName = L"Debian GNU/Linux 12 (bookworm)";
    environment.osVersion = L"12 (Linux 6.1.0)";
    environment.computerName = L"box";
    environment.systemModel = L"M";
    environment.systemManufacturer = L"V";
    // Name, architecture, clock frequency in Hz, cores, logical processors, then the feature names
    // as narrow strings.
    environment.processor = {L"CPU", L"x86_64", 3000000000, 4, 8, {"MMX", "SSE 2"}};
    environment.biosVersion = L"1.0";
    environment.biosSerialNumber = L"SN";
    // 1900 ms after the epoch is expected as 00:00:01, not rounded up to 00:00:02.
    environment.lastBootTime = platform::TimePoint(1900ms); // cut to whole seconds
    report.operatingEnvironment = environment;
    report.user = platform::UserInfo{L"alice", {L"alice", L"sudo"}, L"de_CH", L"Central European Standard Time"};
    report.memoryUsage = platform::MemoryUsage{1, 2, 3, 4};
    report.IPAddresses.emplace();
    report.macAddresses.emplace();
    report.runningApplications = std::vector<platform::WindowInfo>{{L"Title", L"Class", 7, L"/usr/bin/app"}};
    report.processes = std::vector<platform::ProcessInfo>{{7, L"app", L"/usr/bin/app", 100, 200}};
    report.services.emplace();
    report.startupApplications.emplace();
    report.installedApplications = std::vector<platform::InstalledApplicationInfo>{{L"App", L"", "", L"/usr/share/applications/app.desktop", 0}};
    report.logicalDrives = std::vector<platform::VolumeInfo>{{L"/dev/sda1", L"", L"", L"/", L"ext4", 1000, 500}};
    report.devices = std::vector<platform::DeviceInfo>{{L"Mouse", L"SPUSBDataType"}};
    report.defaultBrowser = platform::BrowserInfo{L"Web", L"/w.desktop", ""};
    report.browsers = std::vector<platform::BrowserInfo>{{L"Web", L"/w.desktop", ""}};

    // windowsDirectory and systemDirectory are never set above, yet they are expected as empty
    // strings. Only whole optional groups are left out, never single members.
    EXPECT_EQ(jsonOf(report),
              R"j({"operatingEnvironment":{"osName":"Debian GNU/Linux 12 (bookworm)","osVersion":"12 (Linux 6.1.0)",)j"
              R"j("computerName":"box","systemModel":"M","systemManufacturer":"V",)j"
              R"j("processor":{"name":"CPU","architecture":"x86_64","clockFrequency":3000000000,"coreCount":4,)j"
              R"j("logicalProcessorCount":8,"features":["MMX","SSE 2"]},"biosVersion":"1.0","biosSerialNumber":"SN",)j"
              R"j("windowsDirectory":"","systemDirectory":"","lastBootTime":"1970-01-01T00:00:01"},)j"
              R"j("user":{"userName":"alice","userGroups":["alice","sudo"],"locale":"de_CH",)j"
              R"j("timeZone":"Central European Standard Time"},)j"
              R"j("memoryUsage":{"totalPhysicalMemory":1,"freePhysicalMemory":2,"totalVirtualMemory":3,"freeVirtualMemory":4},)j"
              R"j("IPAddresses":[],"macAddresses":[],)j"
              R"j("runningApplications":[{"windowTitle":"Title","className":"Class","pid":7,"location":"/usr/bin/app"}],)j"
              R"j("processes":[{"pid":7,"fileName":"app","location":"/usr/bin/app","physicalMemoryUsage":100,"virtualMemoryUsage":200}],)j"
              R"j("services":[],"startupApplications":[],)j"
              R"j("installedApplications":[{"name":"App","publisher":"","version":"","location":"/usr/share/applications/app.desktop","estimatedSize":0}],)j"
              R"j("logicalDrives":[{"name":"/dev/sda1","type":"","driveLetter":"","mountPoint":"/","fileSystem":"ext4","totalSpace":1000,"freeSpace":500}],)j"
              R"j("devices":[{"name":"Mouse","type":"SPUSBDataType"}],)j"
              R"j("defaultBrowser":{"name":"Web","location":"/w.desktop","version":""},)j"
              R"j("browsers":[{"name":"Web","location":"/w.desktop","version":""}]})j");
}

TEST(PerformanceJson, WritesTheRecordsAndFailsWholeOnANonFiniteFigure)
{
    // The traffic counters also keep their full 64-bit range.
    EXPECT_EQ(jsonOf(platform::TrafficInfo{std::numeric_limits<std::uint64_t>::max(), 12}),
              R"j({"bytesSentPerSecond":18446744073709551615,"bytesReceivedPerSecond":12})j");
    // Whole-valued doubles keep a decimal point ("200.0"), and a usage above 100 is written as it
    // is, with no clamping.
    EXPECT_EQ(jsonOf(std::vector<platform::ProcessPerformanceInfo>{{"app", 7, 12.5, 100, 200}, {"", 8, 200, 0, 0}}),
              R"j([{"name":"app","pid":7,"processorUsage":12.5,"physicalMemoryUsage":100,"virtualMemoryUsage":200},)j"
              R"j({"name":"","pid":8,"processorUsage":200.0,"physicalMemoryUsage":0,"virtualMemoryUsage":0}])j");
    EXPECT_EQ(jsonOf(platform::DetailedProcessorUsage{37.5, 62.5, 12.5, 25}),
              R"j({"cpuUsageTotal":37.5,"cpuUsageIdle":62.5,"cpuUsageSystem":12.5,"cpuUsageUser":25.0})j");

    // NaN and infinity are both expected to be rejected, whether they sit in a list or in a single
    // record.
    for (const double figure : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        // A sentinel value: any partial write, even of the first good element, would change it.
        std::string output = "left as it was";
        const std::vector<platform::ProcessPerformanceInfo> list{{"ok", 1, 1, 0, 0}, {"bad", 2, figure, 0, 0}};
        // The first element is finite, but the whole list must still fail.
        EXPECT_FALSE(persistence::json_serialize(list, output));
        EXPECT_EQ(output, "left as it was");
        EXPECT_FALSE(persistence::json_serialize(platform::DetailedProcessorUsage{figure, 0, 0, 0}, output));
        EXPECT_EQ(output, "left as it was");
    }
}
