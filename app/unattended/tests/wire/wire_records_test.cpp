// The records of the agent's link and REST replies as texts, both ways: what
// each outbound record writes, exactly, and how inbound texts read (or are
// refused); the frame rule, the "Forced" flag and the authorisation header.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/util/encoding.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "persistence/json_persistence.h"
#include "unattended/wire/authorization_header.h"
#include "unattended/wire/framing.h"
#include "unattended/wire/h7m_commands.h"
#include "unattended/wire/quenlo_commands.h"
#include "unattended/wire/zaravevaz.h"

namespace corvale::unattended {
namespace {

using namespace h7mcommands;
namespace quenlo = common::quenlocommands;

// The record's text; it must read back into a record that writes the same.
template <class Record>
std::string written(Record const& record)
{
    // The text counts only if it is a fixed point: it must read back into a fresh record that
    // writes the very same bytes. Otherwise the case shows a marker, or the text inside a marker,
    // so the golden comparison tells which step failed.
    std::string text;
    if (!persistence::json_serialize(record, text))
        return "<not written>";
    // A default-constructed record, so every member the text lacks keeps its default when it is
    // written again.
    Record back;
    std::string again;
    if (!persistence::json_deserialize(text, back) || !persistence::json_serialize(back, again) || again != text)
        return "<does not read back: " + text + ">";
    return text;
}

// How a text reads as the record: "refused", or the record as it then writes.
template <class Record>
std::string read(std::string const& text)
{
    // Reads into a default record and returns either "refused" or the record written anew. Dropped
    // extra members and filled-in defaults therefore show in the expected text:
    // {"Type":"Heartbeat","Id":7} comes back without Id.
    Record record;
    if (!persistence::json_deserialize(text, record))
        return "refused";
    std::string out;
    persistence::json_serialize(record, out);
    return out;
}

// The length-taking string constructor keeps embedded NULs. In the 24-byte case the NUL sits at
// index 20, and messageText applies the frame rule before the bytes are read as a MessageType.
std::string bytesRead(std::string const& frame)
{
    return read<MessageType>(messageText(std::vector<unsigned char>(frame.begin(), frame.end())));
}

DeviceUpdateMsg deviceUpdate()
{
    DeviceUpdateMsg message;
    message.Platform = "Mac";
    message.OSName = L"Debian GNU/Linux";
    message.OSVersion = L"12";
    message.HostName = "host-1";
    message.Version = "5.14.0.1361";
    message.DeviceName = "Front desk";
    message.IPAddress = "10.0.0.7";
    message.MacAddress = "aa:bb:cc:dd:ee:ff";
    message.TlsInfo = "TLSv1.3";
    message.SystemModel = L"Model";
    message.SystemManufacturer = L"Maker";
    message.UserName = L"anna";
    message.Processor = L"CPU \u00e9";
    message.BiosVersion = L"1.2";
    message.WindowsFolder = L"";
    message.SystemFolder = L"/usr";
    message.UserLocale = L"de_CH";
    message.TimeZone = "Central European Standard Time";
    message.TotalPhysicalMemory = "16";
    message.AvailablePhysicalMemory = "8";
    message.BiosSerialNumber = "SN1";
    message.Locked = true;
    message.LastLoggedInUser = L"anna";
    return message;
}

// Only some members are set, so the golden text also pins every default the report writes.
// Examples are empty strings, zero counters, hasSystemBattery false and empty lists. The integer 0
// given to cpuUsageSystem is written as 0.0.
quenlo::ResponseZaravEvazUpdates zaravEvazUpdates()
{
    quenlo::ResponseZaravEvazUpdates message;
    common::OverallSystemInfo& info = message.payload;
    info.trafficInfo = {.bytesSentPerSecond = 1, .bytesReceivedPerSecond = 2};
    info.processorUsage = {.cpuUsageTotal = 0.5, .cpuUsageIdle = 99.5, .cpuUsageSystem = 0, .cpuUsageUser = 0.25};
    info.accountInfo = {.accountName = L"anna", .domainName = L"local"};
    info.powerStatus.acLineStatus = "Online";
    info.powerStatus.batteryLifePercent = 255;
    info.operatingEnvironment.osName = L"Debian";
    info.operatingEnvironment.processor.coreCount = 4;
    // The time is written with whole seconds only: the 999999 microseconds are dropped, not
    // rounded up into the next second.
    info.operatingEnvironment.lastBootTime = platform::TimePoint(std::chrono::seconds(1767225600) +
                                                                 std::chrono::microseconds(999999));
    // The largest unsigned 64-bit value, 2^64-1, must be written digit for digit, not as a
    // floating-point approximation.
    info.memoryUsage.totalPhysicalMemory = 18446744073709551615ull;
    info.processes.push_back({.pid = 7, .fileName = L"a", .location = L"/a", .physicalMemoryUsage = 1,
                              .virtualMemoryUsage = 2});
    return message;
}

TEST(WireRecordsTest, RecordsWriteAndReadTheirGoldenTexts)
{
    // Captures every log line for the whole test, including the lambdas run in the loop below, so
    // the final count covers all cases.
    fixtures::LogCapture log;
    struct Case {
        std::string name;
        std::function<std::string()> actual;
        std::string expected;
    };
    // Only ExitCode is set. The unset ErrorMessage is written as null rather than left out;
    // messageOnly shows the reverse.
    MigrateToQuenloResult codeOnly;
    codeOnly.ExitCode = 0;
    MigrateToQuenloResult messageOnly;
    messageOnly.ErrorMessage = "installer failed";
    LastLoggedInUserMsg loneSurrogate;
    // 0xD800 is a high surrogate with no low surrogate after it, so it is dropped. The expected
    // bytes F0 9F 98 80 require wchar_t to hold 0x1F600 as one code point, as a 32-bit wchar_t
    // does.
    loneSurrogate.LastLoggedInUser = std::wstring(L"a") + wchar_t(0xD800) + L"b" + wchar_t(0x1F600);
    // Some lambdas capture codeOnly, messageOnly and loneSurrogate by reference. Those records
    // outlive the loop, and each lambda runs only once, inside it.
    std::vector<Case> const cases = {
        // ---- what the agent writes ----
        {"heartbeat", [] { return written(HeartBeatMsg{}); }, R"({"Type":"Heartbeat"})"},
        {"token request", [] { return written(quenlo::DeviceTokenRequest{}); }, R"({"type":"TokenRequest"})"},
        {"lock report", [] { return written(DeviceLockedMsg{.Locked = true}); }, R"({"Locked":true})"},
        {"in session", [] { return written(InSessionMsg{.inSession = true}); }, R"({"inSession":true})"},
        {"uninstall requested", [] { return written(UninstallRequested{}); }, R"({"Type":"UninstallRequested"})"},
        {"error", [] { return written(UnattendedError{.Message = "no \"bundle\""}); },
         R"({"Type":"UnattendedError","Message":"no \"bundle\""})"},
        {"migration result with a code", [&] { return written(codeOnly); },
         R"({"Type":"MigrateToQuenloResult","ExitCode":0,"ErrorMessage":null})"},
        {"migration result with a message", [&] { return written(messageOnly); },
         R"({"Type":"MigrateToQuenloResult","ExitCode":null,"ErrorMessage":"installer failed"})"},
        {"a lone surrogate is dropped", [&] { return written(loneSurrogate); },
         "{\"LastLoggedInUser\":\"ab\xF0\x9F\x98\x80\"}"},
        {"device update, 24 members in order", [] { return written(deviceUpdate()); },
         R"({"Type":"DeviceUpdate","Platform":"Mac","OSName":"Debian GNU/Linux","OSVersion":"12",)"
         R"("HostName":"host-1","Version":"5.14.0.1361","DeviceName":"Front desk","IPAddress":"10.0.0.7",)"
         R"("MacAddress":"aa:bb:cc:dd:ee:ff","TlsInfo":"TLSv1.3","SystemModel":"Model","SystemManufacturer":"Maker",)"
         "\"UserName\":\"anna\",\"Processor\":\"CPU \xC3\xA9\",\"BiosVersion\":\"1.2\",\"WindowsFolder\":\"\","
         R"("SystemFolder":"/usr","UserLocale":"de_CH","TimeZone":"Central European Standard Time",)"
         R"("TotalPhysicalMemory":"16","AvailablePhysicalMemory":"8","BiosSerialNumber":"SN1","Locked":true,)"
         R"("LastLoggedInUser":"anna"})"},
        {"ZaravEvaz report", [] { return written(zaravEvazUpdates()); },
         R"({"type":"ResponseZaravEvazUpdates","payload":{"trafficInfo":{"bytesSentPerSecond":1,"bytesReceivedPerSecond":2},)"
         R"("performanceInfo":[],"processorUsage":{"cpuUsageTotal":0.5,"cpuUsageIdle":99.5,"cpuUsageSystem":0.0,)"
         R"("cpuUsageUser":0.25},"accountInfo":{"accountName":"anna","domainName":"local"},)"
         R"("powerStatus":{"acLineStatus":"Online","hasSystemBattery":false,"batteryLifePercent":255,)"
         R"("batteryLifetime":"","batteryFullLifetime":"","batterySaver":""},"eventView":{"eventLogs":[]},)"
         R"("operatingEnvironment":{"osName":"Debian","osVersion":"","computerName":"","systemModel":"",)"
         R"("systemManufacturer":"","processor":{"name":"","architecture":"","clockFrequency":0,"coreCount":4,)"
         R"("logicalProcessorCount":0,"features":[]},"biosVersion":"","biosSerialNumber":"","windowsDirectory":"",)"
         R"("systemDirectory":"","lastBootTime":"2026-01-01T00:00:00"},"memoryUsage":{"totalPhysicalMemory":)"
         R"(18446744073709551615,"freePhysicalMemory":0,"totalVirtualMemory":0,"freeVirtualMemory":0},)"
         R"("logicalDrives":[],"processes":[{"pid":7,"fileName":"a","location":"/a","physicalMemoryUsage":1,)"
         R"("virtualMemoryUsage":2}]}})"},
        {"ZaravEvaz history", [] { return written(quenlo::ResponseZaravEvazHistory{}); },
         R"({"type":"ResponseZaravEvazHistory","payload":{"processorUsage":{"cpuUsageTotal":0.0,"cpuUsageIdle":0.0,)"
         R"("cpuUsageSystem":0.0,"cpuUsageUser":0.0},"memoryUsage":{"totalPhysicalMemory":0,"freePhysicalMemory":0,)"
         R"("totalVirtualMemory":0,"freeVirtualMemory":0},"trafficInfo":{"bytesSentPerSecond":0,)"
         R"("bytesReceivedPerSecond":0},"powerStatus":{"acLineStatus":"","hasSystemBattery":false,)"
         R"("batteryLifePercent":0,"batteryLifetime":"","batteryFullLifetime":"","batterySaver":""},)"
         R"("logicalDrives":[],"performanceInfo":[]}})"},

        // ---- what the agent reads ----
        {"an extra member is ignored", [] { return read<HeartBeatMsg>(R"({"Type":"Heartbeat","Id":7})"); },
         R"({"Type":"Heartbeat"})"},
        {"no Type reads as an empty type", [] { return read<MessageType>(R"({"Token":"x"})"); }, R"({"Type":""})"},
        {"a numeric Type is refused", [] { return read<MessageType>(R"({"Type":5})"); }, "refused"},
        {"an array root is refused", [] { return read<MessageType>(R"([{"Type":"Heartbeat"}])"); }, "refused"},
        {"a string root is refused", [] { return read<MessageType>(R"("Heartbeat")"); }, "refused"},
        {"a number root is refused", [] { return read<HeartBeatMsg>("7"); }, "refused"},
        {"not JSON is refused", [] { return read<MessageType>(R"({"Type":)"); }, "refused"},
        {"forced as a string refuses the whole command",
         [] { return read<UpdateYourself>(R"({"NewVersion":"5.15","forced":"true"})"); }, "refused"},
        {"UseLegacyWinUpdate null keeps its default",
         [] { return read<UpdateYourself>(R"({"NewVersion":"5.15","forced":true,"UseLegacyWinUpdate":null})"); },
         R"({"Type":"UpdateYourself","DownloadUrl":"","NewVersion":"5.15","forced":true,"UseLegacyWinUpdate":false})"},
        {"the attended update reads its own keys",
         [] { return read<quenlo::UpdateYourself>(R"({"newVersion":"2","useLegacyWinUpdate":true,"NewVersion":"3"})"); },
         R"({"type":"UpdateYourself","downloadUrl":"","newVersion":"2","useLegacyWinUpdate":true})"},
        {"the attended update refuses a non-boolean flag",
         [] { return read<quenlo::UpdateYourself>(R"({"useLegacyWinUpdate":null})"); }, "refused"},
        {"GetParamsUrl null means no parameters address",
         [] { return read<DownloadApplet>(R"({"DownloadUrl":"https://d/a.zip","GetParamsUrl":null,"Forced":"1"})"); },
         R"({"Type":"DownloadApplet","DownloadUrl":"https://d/a.zip","GetBinariesUrl":null,"GetParamsUrl":null,)"
         R"("Version":null,"Forced":"1"})"},
        {"Reconnect without Url reads", [] { return read<Reconnect>(R"({"Type":"Reconnect"})"); },
         R"({"Type":"Reconnect","Url":""})"},
        {"migration arguments are optional",
         [] { return read<MigrateToQuenlo>(R"({"Type":"MigrateToQuenlo","Url":"u","Arguments":null})"); },
         R"({"Type":"MigrateToQuenlo","Url":"u","Arguments":null})"},
        {"a token with the wrong type is refused",
         [] { return read<CompanyTokenAccepted>(R"({"Type":"CompanyTokenAccepted","DeviceToken":[]})"); }, "refused"},

        // ---- framing ----
        {"a frame ends at its first NUL", [] { return bytesRead(std::string("{\"Type\":\"Heartbeat\"}\0{x", 24)); },
         R"({"Type":"Heartbeat"})"},
        {"a frame cut inside its object is refused",
         [] { return bytesRead(std::string("{\"Type\":\"Heart\0beat\"}", 21)); }, "refused"},
        {"an escaped NUL inside a string stays",
         [] { return read<SetDeviceName>(R"({"Type":"SetDeviceName","DeviceName":"a\u0000b"})"); },
         R"({"Type":"SetDeviceName","DeviceName":"a\u0000b"})"},
    };
    // SCOPED_TRACE attaches the case name to any failure, so one mismatch does not hide which text
    // it came from.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual(), c.expected);
    }
    // Only the two texts that are not JSON have the reader log anything.
    EXPECT_EQ(log.lines().size(), 2u);
    // The second line comes from the frame cut at its NUL: the reader only ever sees
    // {"Type":"Heart. The other refusals, a wrong member type or a wrong root kind, add no log
    // line.
    EXPECT_TRUE(log.has("json_deserialize", "error", R"(Unable to convert json: {"Type":, error: )"));
    EXPECT_TRUE(log.has("json_deserialize", "error", R"(Unable to convert json: {"Type":"Heart, error: )"));
}

// isForced reads the Forced string as atoi would: it skips leading whitespace, takes an optional
// sign, reads digits until the first non-digit, and any non-zero result means forced. For example,
// " -3x" reads -3, so it is true. "- 5", "0x10" and "true" read 0, so they are false. The 26-digit
// inputs show that an overflow still yields true, and that 26 zeros yield false.
TEST(WireRecordsTest, ForcedIsReadAsAtoiWouldWithoutOverflowing)
{
    struct Case {
        // boost::none stands for a command without the member, which reads as not forced.
        boost::optional<std::string> forced;
        bool expected;
    };
    std::vector<Case> const cases = {
        {boost::none, false},
        {std::string("1"), true},
        {std::string(" -3x"), true},
        {std::string("\t\n +12 days"), true},
        {std::string("0"), false},
        {std::string("-0"), false},
        {std::string("000"), false},
        {std::string("0007"), true},
        {std::string("abc"), false},
        {std::string(""), false},
        {std::string("- 5"), false},
        {std::string("0x10"), false},
        {std::string("true"), false},
        {std::string("99999999999999999999999999"), true},
        {std::string("00000000000000000000000000"), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.forced ? "\"" + *c.forced + "\"" : std::string("absent"));
        // A fresh command per case, so Forced is the only member that differs.
        DownloadApplet command;
        command.Forced = c.forced;
        EXPECT_EQ(isForced(command), c.expected);
    }
}

// The header value is standard base64 of a five-member JSON object. TokenValue carries DeviceToken
// once the parameters hold one, and otherwise CompanyToken; absent parameters become empty
// strings.
TEST(WireRecordsTest, TheAuthorisationHeaderCarriesTheDeviceTokenOnceThereIsOne)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> params;
        std::string json;
    };
    std::vector<Case> const cases = {
        {"nothing set", {}, R"({"TokenValue":"","InstallationId":"","GroupId":"","HostName":"","Uuid":""})"},
        {"the company token before a device token",
         {{"CompanyToken", "company-1"}, {"InstallationId", "inst"}, {"GroupId", "g"}, {"HostName", "h"},
          {"Uuid", "U-1"}},
         R"({"TokenValue":"company-1","InstallationId":"inst","GroupId":"g","HostName":"h","Uuid":"U-1"})"},
        {"the device token once stored", {{"CompanyToken", "company-1"}, {"DeviceToken", "device-9"}},
         R"({"TokenValue":"device-9","InstallationId":"","GroupId":"","HostName":"","Uuid":""})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A read-only layer holding just the case's pairs; any key not listed reads as empty.
        MapLayer const params(MapLayer::AccessLevel::ReadOnly, c.params);
        std::string const value = authorizationHeaderValue(authorizationHeaderFrom(params));
        // Only the standard base64 alphabet and '=' padding may appear: no URL-safe characters,
        // spaces or line breaks.
        EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        auto const decoded = common::util::base64Decode(value);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.json);
    }
    // A default-constructed header pins the exact encoded text, trailing '=' included, so any
    // change in member order or spacing shows here.
    EXPECT_EQ(authorizationHeaderValue({}),
              "eyJUb2tlblZhbHVlIjoiIiwiSW5zdGFsbGF0aW9uSWQiOiIiLCJHcm91cElkIjoiIiwiSG9zdE5hbWUiOiIiLCJVdWlkIjoiIn0=");
}

} // namespace
} // namespace corvale::unattended
