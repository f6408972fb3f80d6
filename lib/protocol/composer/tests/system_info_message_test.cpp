/*
 * Checks that ComposeSystemInfoMessage carries each kind of report, the full system parameters, a
 * memory-only or empty report, processor load, per-process performance and network throughput, as
 * one exact JSON text. That text sits inside the SystemInfo event of a customer event payload in
 * an AppletToBackend message. carriedText unwraps a composed buffer the way the backend would, by
 * verifying it first and then following the payload and event unions, so every expectation is
 * compared as plain text. Further tests show that the name argument never changes the bytes, and
 * that a NaN or infinite figure yields an empty buffer.
 */
#include "protocol-composer/system_info_message.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "protocol/flatbuffers_io.h"
#include "protocol/schema/backend_channel_generated.h"

namespace corvale::service::messagecomposer {
namespace {

using namespace std::chrono_literals;
namespace CustomerEvents = KinloProtocol::Customer::CustomerEvents;

// The text a composed message carries; nothing when it is not a verified
// SystemInfo customer event.
std::optional<std::string> carriedText(protocol::ByteBuffer const& bytes)
{
    // An empty or malformed buffer fails verification here, so a composition that produced nothing
    // reads as nullopt and can never equal an expected text.
    auto const* message = protocol::verifiedRoot<KinloProtocol::Channels::AppletToBackend::Message>(bytes);
    if (message == nullptr) {
        return std::nullopt;
    }
    // The union accessor gives null when the message's payload type is anything other than a
    // customer event payload, so a wrongly tagged message also reads as nothing.
    auto const* payload = message->payload_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload();
    if (payload == nullptr || payload->event_as_SystemInfo() == nullptr) {
        return std::nullopt;
    }
    return payload->event_as_SystemInfo()->json()->str();
}

// Sets every group of the report with one entry per list, so the expected text shows each field's
// name, order and rendering. Wide strings come out as UTF-8, and the MAC bytes come out as
// lowercase hex with no separators.
platform::SystemParameters fullReport()
{
    platform::SystemParameters report;
    platform::OperatingEnvironment environment;
    environment.osName = L"Debian GNU/Linux 12 (bookworm)";
    environment.osVersion = L"12 (Linux 6.1.0)";
    environment.computerName = L"front-desk";
    environment.systemModel = L"M1";
    environment.systemManufacturer = L"Vendor";
    environment.processor = {L"CPU", L"x86_64", 3000000000, 4, 8, {"MMX", "SSE 2"}};
    environment.biosVersion = L"1.0";
    environment.biosSerialNumber = L"SN-1";
    // Whole seconds since the epoch; the expected text renders this as a date and time with no
    // zone suffix.
    environment.lastBootTime = platform::TimePoint(1700000000s);
    report.operatingEnvironment = environment;
    report.user = platform::UserInfo{L"ann", {L"ann", L"sudo"}, L"de_CH", L"Central European Standard Time"};
    report.memoryUsage = platform::MemoryUsage{8589934592, 4294967296, 1, 0};
    report.IPAddresses = std::vector<std::string>{"10.0.0.7"};
    report.macAddresses = std::vector<platform::MACAddressInfo>{{{{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}}, L"eth0"}};
    report.runningApplications = std::vector<platform::WindowInfo>{{L"Notes", L"notes", 7, L"/usr/bin/notes"}};
    report.processes = std::vector<platform::ProcessInfo>{{7, L"notes", L"/usr/bin/notes", 100, 200}};
    // An engaged but empty list: the expected text shows it as "services":[], whereas an unset
    // group is left out entirely.
    report.services.emplace();
    report.startupApplications = std::vector<platform::StartupInfo>{{L"sync", L"", L"/usr/bin/sync", {}}};
    report.installedApplications = std::vector<platform::InstalledApplicationInfo>{
        {L"Notes", L"", "2.1", L"/usr/share/applications/n.desktop", 0}};
    report.logicalDrives = std::vector<platform::VolumeInfo>{{L"/dev/sda1", L"", L"", L"/", L"ext4", 1000, 500}};
    report.devices = std::vector<platform::DeviceInfo>{{L"Mouse", L"SPUSBDataType"}};
    report.defaultBrowser = platform::BrowserInfo{L"Web", L"/w.desktop", "115"};
    report.browsers = std::vector<platform::BrowserInfo>{{L"Web", L"/w.desktop", "115"}};
    return report;
}

// Only memoryUsage is engaged, so the expected text must hold that group and the "$" tag alone.
platform::SystemParameters memoryOnly()
{
    platform::SystemParameters report;
    report.memoryUsage = platform::MemoryUsage{16, 8, 4, 2};
    return report;
}

// Each case composes a buffer and gives the full text it must carry. Every text closes "data" with
// a "$" member naming the payload type, after the payload's own fields.
TEST(SystemInfoMessage, CarriesEachPayloadAsItsExactText)
{
    struct Case {
        const char* what;
        protocol::ByteBuffer bytes;
        const char* text;
    };
    // The two processor-load cases show that a double is always written with a fraction: 50
    // becomes "50.0" and 0 in a process entry becomes "0.0".
    const Case cases[] = {
        {"the full report", ComposeSystemInfoMessage("SystemInfo", fullReport()),
         R"j({"data":{"operatingEnvironment":{"osName":"Debian GNU/Linux 12 (bookworm)","osVersion":"12 (Linux 6.1.0)",)j"
         R"j("computerName":"front-desk","systemModel":"M1","systemManufacturer":"Vendor",)j"
         R"j("processor":{"name":"CPU","architecture":"x86_64","clockFrequency":3000000000,"coreCount":4,)j"
         R"j("logicalProcessorCount":8,"features":["MMX","SSE 2"]},"biosVersion":"1.0","biosSerialNumber":"SN-1",)j"
         R"j("windowsDirectory":"","systemDirectory":"","lastBootTime":"2023-11-14T22:13:20"},)j"
         R"j("user":{"userName":"ann","userGroups":["ann","sudo"],"locale":"de_CH",)j"
         R"j("timeZone":"Central European Standard Time"},)j"
         R"j("memoryUsage":{"totalPhysicalMemory":8589934592,"freePhysicalMemory":4294967296,)j"
         R"j("totalVirtualMemory":1,"freeVirtualMemory":0},)j"
         R"j("IPAddresses":["10.0.0.7"],"macAddresses":[{"address":"001a2b3c4d5e","description":"eth0"}],)j"
         R"j("runningApplications":[{"windowTitle":"Notes","className":"notes","pid":7,"location":"/usr/bin/notes"}],)j"
         R"j("processes":[{"pid":7,"fileName":"notes","location":"/usr/bin/notes","physicalMemoryUsage":100,)j"
         R"j("virtualMemoryUsage":200}],"services":[],)j"
         R"j("startupApplications":[{"name":"sync","description":"","location":"/usr/bin/sync","type":0}],)j"
         R"j("installedApplications":[{"name":"Notes","publisher":"","version":"2.1",)j"
         R"j("location":"/usr/share/applications/n.desktop","estimatedSize":0}],)j"
         R"j("logicalDrives":[{"name":"/dev/sda1","type":"","driveLetter":"","mountPoint":"/","fileSystem":"ext4",)j"
         R"j("totalSpace":1000,"freeSpace":500}],"devices":[{"name":"Mouse","type":"SPUSBDataType"}],)j"
         R"j("defaultBrowser":{"name":"Web","location":"/w.desktop","version":"115"},)j"
         R"j("browsers":[{"name":"Web","location":"/w.desktop","version":"115"}],"$":"SystemParameters"}})j"},
        {"a report of the memory group only", ComposeSystemInfoMessage("SystemInfo", memoryOnly()),
         R"j({"data":{"memoryUsage":{"totalPhysicalMemory":16,"freePhysicalMemory":8,"totalVirtualMemory":4,)j"
         R"j("freeVirtualMemory":2},"$":"SystemParameters"}})j"},
        {"an empty report", ComposeSystemInfoMessage("SystemInfo", platform::SystemParameters{}),
         R"j({"data":{"$":"SystemParameters"}})j"},
        {"a processor load", ComposeSystemInfoMessage("ProcessorUsage", ProcessorUsage{12.5}),
         R"j({"data":{"usage":12.5,"$":"ProcessorUsage"}})j"},
        {"a whole-number load", ComposeSystemInfoMessage("ProcessorUsage", ProcessorUsage{50}),
         R"j({"data":{"usage":50.0,"$":"ProcessorUsage"}})j"},
        {"no processes", ComposeSystemInfoMessage("PerformanceInfos", PerformanceInfos{}),
         R"j({"data":{"performanceInfo":[],"$":"PerformanceInfos"}})j"},
        {"two processes",
         ComposeSystemInfoMessage("PerformanceInfos",
                                  PerformanceInfos{{{"notes", 7, 12.5, 100, 200}, {"sync", 9, 0, 0, 0}}}),
         R"j({"data":{"performanceInfo":[{"name":"notes","pid":7,"processorUsage":12.5,"physicalMemoryUsage":100,)j"
         R"j("virtualMemoryUsage":200},{"name":"sync","pid":9,"processorUsage":0.0,"physicalMemoryUsage":0,)j"
         R"j("virtualMemoryUsage":0}],"$":"PerformanceInfos"}})j"},
        {"the network throughput", ComposeSystemInfoMessage("TrafficInfo", platform::TrafficInfo{2048, 512}),
         R"j({"data":{"bytesSentPerSecond":2048,"bytesReceivedPerSecond":512,"$":"TrafficInfo"}})j"},
    };
    // Streaming c.what names the failing case, since all cases share one assertion.
    for (auto const& c : cases) {
        EXPECT_EQ(carriedText(c.bytes), c.text) << c.what;
    }
}

// Equal bytes for an empty name and for arbitrary text show that the name argument has no effect
// on the composed buffer.
TEST(SystemInfoMessage, TheNameDoesNotEnterTheMessage)
{
    EXPECT_EQ(ComposeSystemInfoMessage("", platform::TrafficInfo{1, 2}),
              ComposeSystemInfoMessage("anything at all", platform::TrafficInfo{1, 2}));
}

// A non-finite double cannot be written as a JSON number, so composition gives the empty buffer
// that means nothing to send. This holds both for a bare load and for one nested in a process
// entry.
TEST(SystemInfoMessage, AFigureThatIsNoNumberLeavesNothingToSend)
{
    // std::nan("") gives a quiet NaN; infinity is checked as the other non-finite case.
    for (double const figure : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(ComposeSystemInfoMessage("ProcessorUsage", ProcessorUsage{figure}).empty());
        EXPECT_TRUE(ComposeSystemInfoMessage("PerformanceInfos", PerformanceInfos{{{"x", 1, figure, 0, 0}}}).empty());
    }
}

} // namespace
} // namespace corvale::service::messagecomposer
