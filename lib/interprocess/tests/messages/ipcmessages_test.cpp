// The interprocess envelope and the catalogue of its 110 records.
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "common/logging/ilogger.h"
#include "interprocess/messages/ipcmessages.h"
#include "persistence/json_persistence.h"

using namespace interprocess::ipcmessages;

namespace {

// The catalogue in variant order: the index of a name is its record's index.
const char* const kCatalogue[] = {
    "ProxyPasswordRequest", "ProxyPasswordResponse", "UnattendedPermissionRequest", "UnattendedPermissionResponse",
    "RemoteControlPermissionRequest", "RemoteControlPermissionResponse", "RemoteControlHidePermissionRequest",
    "StartRemoteControlRequest", "StartRemoteControlResponse", "StopRemoteControl", "InputFailStateRequest",
    "InputFailStateResponse", "OpenUrlRequest", "MediaOffer", "MediaAnswer", "ProxyInfo", "RebootByUser",
    "CustomerCloseRequest", "QuitRequest", "CtrlAltDelRequest", "FileBrowserPermissionRequest",
    "FileBrowserPermissionResponse", "FileSendRequest", "FileTransferFinished", "ConsoleStateChangedRequest",
    "EnableClipboardSyncRequest", "SetTextClipboardRequest", "SetTextClipboardResponse", "ForcePasteRequest",
    "ClipboardChanged", "PauseRcRequest", "ResumeRcRequest", "ResetRcPauseRequest", "VideoBandwidthEstimateRequest",
    "VideoMaxQuantizationRequest", "DisplayChanged", "DiagCommand", "ScreenLockEvent", "FatalError",
    "ScreenBlankingCommand", "ScreenBlankingResult", "WallpaperToggleCommand", "WallpaperToggleResult", "UACPresence",
    "SetVideoSettings", "SetParameter", "ChatMessage", "SystemMessage", "PermissionsGranted", "AllPermissionsGranted",
    "PermissionsMissing", "CustomerControllingAction", "ScreenShare", "CustomerJoinSessionRequest",
    "CustomerUninstallRequest", "SessionStateChanged", "AppletDownloadStatus", "StoreAutologonCredentials",
    "RevokeAutologonCredentials", "AutologonCredentialsStored", "AutologonCredentialsStoreFailed",
    "AutologonCredentialsRevoked", "AutologonCredentialsRevokeFailed", "MediaSessionCreating", "MediaSessionCreated",
    "AttendedConnectionState", "UpdateStatusChanged", "FileTransferItem", "FileTransferCancelled",
    "FileTransferDownload", "FileTransferEnabled", "NewVersionAvailable", "NetworkDiagnosticStartCommand",
    "NetworkDiagnosticTestResult", "ConnectionStateChanged", "LockWorkstationRequest", "LockWorkstationResponse",
    "ElevationRequested", "ElevationFailed", "VoIpCallRequested", "VoIpCallCanceled", "VoIpCallAccepted",
    "VoIpCallDeclined", "VoIpCallMissed", "VoIpCallConnected", "VoIpCallDisconnected", "VoIpCallEnded",
    "VoIpCallHungUp", "VoIpDialogClosed", "VoIpToggleMicrophoneMute", "VoIpMicrophoneMuteStateChanged",
    "RequestPinCodeRequest", "UseScreenServer", "UseDesktopDuplicaton", "SelectScreenCapturerResult",
    "PublicKeyAndCompanyIdMismatch", "PublicKeyAndCompanyIdMismatchResponse", "DeviceManagementNotAvailable",
    "DeviceManagementNotAvailableResponse", "SetCursor", "ToggleUiVisibility", "ProvisioningSslError",
    "EnableEndUserInput", "CollectSupportFiles", "SupportFilesCollected", "AgentInputLogging",
    "RequestChangeDesktopSession", "DeviceTouchServiceAvailable", "RdpWindowMinimized", "DataChannelPingSettings",
};
// Both counts are pinned at 110, so adding a record to the variant without naming it here, or the
// reverse, fails the build instead of shifting the name-to-index pairing at run time.
static_assert(std::size(kCatalogue) == 110);
static_assert(std::variant_size_v<IpcMessageVariant> == 110);

// Names of the diagnostics commands in DiagCommandVariant order. Several, such as UseScreenServer,
// are also top-level record names, so a name is read against the catalogue at the top of an
// envelope and against this list inside a DiagCommand's command.
const char* const kDiagCommands[] = {
    "SetLogLevel", "SimulateCrash", "SimulateMediaSessionError", "SimulateBrokenDataChannel",
    "SimulateScreenCaptureError", "SetJingleLogLevel", "EventPlaybackEnabled", "EventPlaybackFilterMouseMoves",
    "EventPlaybackMaskKeys", "VideoBandwidthEstimateRequest", "VideoMaxQuantizationRequest", "UseScreenServer",
    "UseDesktopDuplicaton", "EnableEndUserInput", "AgentInputLogging", "RequestChangeDesktopSession",
    "DataChannelPingSettings",
};
// Only the count is checked here; EveryDiagnosticsCommandTravelsInsideDiagCommand checks the order
// at run time.
static_assert(std::variant_size_v<DiagCommandVariant> == std::size(kDiagCommands));

// One value per alternative of the variant, each made by `make` from a
// freshly made alternative.
template <class Variant, class Make, std::size_t... Index>
auto makeEach(Make make, std::index_sequence<Index...>)
{
    // The pack expansion calls make once per Index, in index order, with a value-initialised
    // alternative, and class template argument deduction gives a vector of make's return type, so
    // make must return one type for every alternative. With DiagCommandVariant and indexes 0 to 16
    // this yields 17 DiagCommands, element i wrapping alternative i.
    return std::vector{make(std::variant_alternative_t<Index, Variant>{})...};
}

// Builds the smallest envelope for a record: its tag alone, with no members, so reading it gives
// every member its default.
std::string bare(std::string const& name)
{
    // For StopRemoteControl this gives {"message":{"$":"StopRemoteControl"}}.
    return R"({"message":{"$":")" + name + R"("}})";
}

} // namespace

// Walks the catalogue by index, so one loop checks both the name-to-index mapping and the round
// trip: each bare text must read as alternative index, write back inside the envelope with its tag
// last, and read again to the same index and the same text.
TEST(IpcCatalogue, EveryRecordRoundTripsWithItsDefaultsUnderItsName)
{
    // Made before the loop so that it catches every line logged while reading and writing all 110
    // records.
    fixtures::LogCapture log;
    for (std::size_t index = 0; index < std::size(kCatalogue); ++index) {
        const std::string name = kCatalogue[index];
        // A text without members gives the record with its defaults.
        const auto message = IpcMessage::FromString(bare(name));
        ASSERT_TRUE(message.isValid()) << name;
        // The alternative that was read must sit at the name's position in kCatalogue; the name in
        // the failure message shows which record is out of place.
        EXPECT_EQ(message.message()->index(), index) << name;

        const std::string text = message.ToString();
        // rfind with start position 0 can only match at the beginning, so this works as a
        // starts-with check.
        EXPECT_EQ(text.rfind(R"({"message":{)", 0), 0u) << name;
        // The tag is written after all members, so every record's text ends with its own name and
        // the two closing braces.
        EXPECT_TRUE(text.ends_with(R"("$":")" + name + R"("}})")) << text;

        const auto parsed = IpcMessage::FromString(text);
        ASSERT_TRUE(parsed.isValid()) << text;
        EXPECT_EQ(parsed.message()->index(), index) << name;
        // Reading the written text and writing it again must give the same string, so defaults
        // survive a round trip and the writer's output is stable.
        EXPECT_EQ(parsed.ToString(), text);
    }
    // A valid record must be read and written without any log line, even when all its members are
    // missing from the text.
    EXPECT_TRUE(log.lines().empty());
}

TEST(IpcCatalogue, EveryRecordsDefaultTextNamesItsMembersInOrder)
{
    // The text of each record as a freshly made one (FileTransferItem, whose
    // time is the moment it is made, is FileTransferItemIsStampedWhenMade).
    struct Case {
        const char* name;
        // The opening brace plus the members, without a trailing comma; "{" alone means a record
        // with no members.
        const char* text; // up to "$"
    };
    const Case cases[] = {
        {"ProxyPasswordRequest", R"({"description":"","from":"")"},
        {"ProxyPasswordResponse", R"({"from":"","username":{"sensitive":""},"password":{"sensitive":""},)"
         R"("cancelled":false)"},
        {"UnattendedPermissionRequest", "{"},
        {"UnattendedPermissionResponse", R"({"decline":false)"},
        {"RemoteControlPermissionRequest", R"({"agentName":"")"},
        {"RemoteControlPermissionResponse", R"({"decline":false,"timeout":false)"},
        {"RemoteControlHidePermissionRequest", "{"},
        {"StartRemoteControlRequest", R"({"sessionId":"","paused":false)"},
        {"StartRemoteControlResponse", R"({"res":0)"},
        {"StopRemoteControl", "{"},
        {"InputFailStateRequest", "{"},
        {"InputFailStateResponse", R"({"fail":false)"},
        {"OpenUrlRequest", R"({"browser":"","url":"")"},
        {"MediaOffer", R"({"message":"")"},
        {"MediaAnswer", R"({"message":"")"},
        {"ProxyInfo", R"({"address":"","port":0,"user":{"sensitive":""},"password":{"sensitive":""})"},
        {"RebootByUser", R"({"rebootType":0)"},
        {"CustomerCloseRequest", R"({"logoff":false)"},
        {"QuitRequest", R"({"finalQuit":true,"uninstallNecessary":false)"},
        {"CtrlAltDelRequest", "{"},
        {"FileBrowserPermissionRequest", "{"},
        {"FileBrowserPermissionResponse", R"({"decline":false)"},
        {"FileSendRequest", R"({"path":"")"},
        {"FileTransferFinished", R"({"filePath":"","fileGuid":"")"},
        {"ConsoleStateChangedRequest", R"({"state":0)"},
        {"EnableClipboardSyncRequest", R"({"enable":false)"},
        {"SetTextClipboardRequest", R"({"text":{"sensitive":""},"forcePaste":false)"},
        {"SetTextClipboardResponse", R"({"forcePaste":false)"},
        {"ForcePasteRequest", "{"},
        {"ClipboardChanged", R"({"text":{"sensitive":""})"},
        {"PauseRcRequest", "{"},
        {"ResumeRcRequest", "{"},
        {"ResetRcPauseRequest", "{"},
        {"VideoBandwidthEstimateRequest", R"({"minKbps":0,"maxKbps":0)"},
        {"VideoMaxQuantizationRequest", R"({"maxQp":0)"},
        {"DisplayChanged", R"({"state":3,"monitorIDs":[],"monitorRects":[],"allMonitorId":4294967295)"},
        {"DiagCommand", R"({"command":{"level":0,"$":"SetLogLevel"})"},
        {"ScreenLockEvent", R"({"lockEvent":0)"},
        {"FatalError", R"({"type":6,"component":1,"requiredAction":3,"message":"")"},
        {"ScreenBlankingCommand", R"({"command":0)"},
        {"ScreenBlankingResult", R"({"blanked":true)"},
        {"WallpaperToggleCommand", R"({"command":0)"},
        {"WallpaperToggleResult", R"({"succeeded":true)"},
        {"UACPresence", R"({"inProgress":false)"},
        {"SetVideoSettings", R"({"bandwidth":null,"resolution":null,"level":null,"fps":null)"},
        {"SetParameter", R"({"key":"","value":"","persistToRegistry":false)"},
        {"ChatMessage", R"({"time":0,"messageId":"","sender":"","message":{"sensitive":""},"ownMessage":false,)"
         R"("history":false)"},
        {"SystemMessage", R"({"time":0,"messageId":"","type":0,"message":0,"args":[])"},
        {"PermissionsGranted", R"({"permissionType":0)"},
        {"AllPermissionsGranted", "{"},
        {"PermissionsMissing", "{"},
        {"CustomerControllingAction", R"({"inProgress":false)"},
        {"ScreenShare", R"({"state":0)"},
        {"CustomerJoinSessionRequest", R"({"pinCode":{"sensitive":""})"},
        {"CustomerUninstallRequest", "{"},
        {"SessionStateChanged", R"({"sessionIsRunning":false)"},
        {"AppletDownloadStatus", R"({"status":0)"},
        {"StoreAutologonCredentials", R"({"username":null,"password":null)"},
        {"RevokeAutologonCredentials", "{"},
        {"AutologonCredentialsStored", "{"},
        {"AutologonCredentialsStoreFailed", "{"},
        {"AutologonCredentialsRevoked", "{"},
        {"AutologonCredentialsRevokeFailed", "{"},
        {"MediaSessionCreating", "{"},
        {"MediaSessionCreated", "{"},
        {"AttendedConnectionState", R"({"connectionState":0)"},
        {"UpdateStatusChanged", R"({"status":0)"},
        {"FileTransferCancelled", R"({"fileGuid":"")"},
        {"FileTransferDownload", R"({"fileGuid":"","path":"")"},
        {"FileTransferEnabled", R"({"enable":false)"},
        {"NewVersionAvailable", R"({"newVersion":"")"},
        {"NetworkDiagnosticStartCommand", "{"},
        {"NetworkDiagnosticTestResult", R"({"testName":"","issue":0,"severity":0)"},
        {"ConnectionStateChanged", R"({"state":1,"deviceId":null)"},
        {"LockWorkstationRequest", "{"},
        {"LockWorkstationResponse", R"({"success":false)"},
        {"ElevationRequested", "{"},
        {"ElevationFailed", "{"},
        {"VoIpCallRequested", R"({"agentName":"")"},
        {"VoIpCallCanceled", "{"},
        {"VoIpCallAccepted", "{"},
        {"VoIpCallDeclined", "{"},
        {"VoIpCallMissed", "{"},
        {"VoIpCallConnected", "{"},
        {"VoIpCallDisconnected", "{"},
        {"VoIpCallEnded", "{"},
        {"VoIpCallHungUp", "{"},
        {"VoIpDialogClosed", "{"},
        {"VoIpToggleMicrophoneMute", "{"},
        {"VoIpMicrophoneMuteStateChanged", R"({"muted":false,"remote":false)"},
        {"RequestPinCodeRequest", "{"},
        {"UseScreenServer", "{"},
        {"UseDesktopDuplicaton", "{"},
        {"SelectScreenCapturerResult", R"({"screenCapturer":0)"},
        {"PublicKeyAndCompanyIdMismatch", "{"},
        {"PublicKeyAndCompanyIdMismatchResponse", "{"},
        {"DeviceManagementNotAvailable", "{"},
        {"DeviceManagementNotAvailableResponse", "{"},
        {"SetCursor", R"({"transparency":0.0)"},
        {"ToggleUiVisibility", R"({"UiVisibility":true)"},
        {"ProvisioningSslError", R"({"errorDetails":"")"},
        {"EnableEndUserInput", R"({"enable":true)"},
        {"CollectSupportFiles", R"({"targetDir":"")"},
        {"SupportFilesCollected", R"({"path":"")"},
        {"AgentInputLogging", R"({"enable":true)"},
        {"RequestChangeDesktopSession", R"({"destinationSessionId":4294967295)"},
        {"DeviceTouchServiceAvailable", R"({"url":"","token":{"sensitive":""})"},
        {"RdpWindowMinimized", "{"},
        {"DataChannelPingSettings", R"({"period":0,"timeout":0)"},
    };
    for (auto const& c : cases) {
        // c.text[1] is the character after the opening brace, and it is zero only when text is "{"
        // alone, so a comma is added only when members come before the tag. For example,
        // UnattendedPermissionRequest gives {"message":{"$":"UnattendedPermissionRequest"}}, while
        // UnattendedPermissionResponse gives
        // {"message":{"decline":false,"$":"UnattendedPermissionResponse"}}.
        const std::string expected = std::string(R"({"message":)") + c.text + (c.text[1] ? "," : "") +
                                     R"("$":")" + c.name + R"("}})";
        // A bare text must come back with every member written, in the table's order. A changed
        // default, a renamed member or a reordered member in any record shows up as a mismatch
        // here.
        EXPECT_EQ(IpcMessage::FromString(bare(c.name)).ToString(), expected);
    }
}

TEST(IpcCatalogue, FileTransferItemIsStampedWhenMade)
{
    using namespace std::chrono;
    // Reading the bare text is bracketed by two clock readings in milliseconds since the epoch.
    // The stamp may equal either bound, because no full millisecond need pass between them.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto message = IpcMessage::FromString(bare("FileTransferItem"));
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();

    // get<T>() gives null unless the envelope holds a T, so this also confirms that the name led
    // to FileTransferItem.
    ASSERT_NE(message.get<FileTransferItem>(), nullptr);
    auto const& info = message.get<FileTransferItem>()->info;
    EXPECT_EQ(info.transferType, common::TransferType::Unset);
    EXPECT_EQ(info.status, common::FileTransferStatus::Unset);
    // isAutoDownload defaults to true, unlike the Unset type and status beside it.
    EXPECT_TRUE(info.isAutoDownload);
    EXPECT_GE(info.time, before);
    EXPECT_LE(info.time, after);
}

// The session window reads a transfer by its field names; sizes and progress
// are 64-bit (files of 2 GiB and more).
TEST(IpcCatalogue, FileTransferItemCarriesTheRecordByItsFieldNames)
{
    FileTransferItem item;
    item.info.sender = "Technician Tom";
    item.info.cancelledBy = "Ann";
    item.info.path = "/home/ann/big.iso";
    item.info.name = "big.iso";
    // 5368709120 is 5 GiB and 4294967296 is 2^32; both are too large for 32 bits, so the exact
    // digits in the text below show that both values pass through at full width.
    item.info.size = 5368709120;
    item.info.progress = 4294967296;
    item.info.guid = "5f0c";
    // These are written as numbers, 1 and 2 in the text below, not as names.
    item.info.transferType = common::TransferType::BrowserTransfer;
    item.info.status = common::FileTransferStatus::Cancelled;
    item.info.isAutoDownload = false;
    item.info.time = 1700000000123;
    item.history = true;
    const std::string text =
        R"({"message":{"info":{"sender":"Technician Tom","cancelledBy":"Ann","path":"/home/ann/big.iso",)"
        R"("name":"big.iso","size":5368709120,"progress":4294967296,"guid":"5f0c","transferType":1,"status":2,)"
        R"("isAutoDownload":false,"time":1700000000123},"history":true,"$":"FileTransferItem"}})";
    // Comparing the whole string checks the member names, their nesting under info, their order
    // and their values at once.
    EXPECT_EQ(IpcMessage(item).ToString(), text);

    const auto read = IpcMessage::FromString(text);
    ASSERT_NE(read.get<FileTransferItem>(), nullptr);
    // Read back as the full 64-bit value, not only as text that happens to match.
    EXPECT_EQ(read.get<FileTransferItem>()->info.size, 5368709120);
    EXPECT_EQ(read.ToString(), text);
}

TEST(IpcCatalogue, TextsReadAsTheyShould)
{
    struct Case {
        const char* text;
        const char* written; // the envelope's text once read
    };
    // Cases in order: a missing member takes its default (timeout false); a "$v" object supplies
    // members just as if they stood in the record; a partly given record keeps its other defaults;
    // an empty object inside an array or an optional is filled with that type's defaults, so {}
    // becomes a zero rectangle and an empty bandwidth becomes -1 and -1; a sensitive text is
    // written back in full; and rebootType accepts 255.
    const Case cases[] = {
        {R"({"message":{"decline":true,"$":"RemoteControlPermissionResponse"}})",
         R"({"message":{"decline":true,"timeout":false,"$":"RemoteControlPermissionResponse"}})"},
        {R"({"message":{"$v":{"decline":true},"$":"RemoteControlPermissionResponse"}})",
         R"({"message":{"decline":true,"timeout":false,"$":"RemoteControlPermissionResponse"}})"},
        {R"({"message":{"port":8080,"$":"ProxyInfo"}})",
         R"({"message":{"address":"","port":8080,"user":{"sensitive":""},"password":{"sensitive":""},"$":"ProxyInfo"}})"},
        {R"({"message":{"command":{"level":2,"$":"SetLogLevel"},"$":"DiagCommand"}})",
         R"({"message":{"command":{"level":2,"$":"SetLogLevel"},"$":"DiagCommand"}})"},
        {R"({"message":{"text":{"sensitive":"hi"},"forcePaste":false,"$":"SetTextClipboardRequest"}})",
         R"({"message":{"text":{"sensitive":"hi"},"forcePaste":false,"$":"SetTextClipboardRequest"}})"},
        {R"({"message":{"deviceId":"thing-1","$":"ConnectionStateChanged"}})",
         R"({"message":{"state":1,"deviceId":"thing-1","$":"ConnectionStateChanged"}})"},
        {R"({"message":{"monitorIDs":[4,5],"monitorRects":[{"_left":0,"_top":0,"_right":1920,"_bottom":1080},{}],"$":"DisplayChanged"}})",
         R"({"message":{"state":3,"monitorIDs":[4,5],"monitorRects":[{"_left":0,"_top":0,"_right":1920,"_bottom":1080},)"
         R"({"_left":0,"_top":0,"_right":0,"_bottom":0}],"allMonitorId":4294967295,"$":"DisplayChanged"}})"},
        {R"({"message":{"bandwidth":{},"resolution":{"width":1280},"level":-3,"fps":30,"$":"SetVideoSettings"}})",
         R"({"message":{"bandwidth":{"minBandwidthInKbps":-1,"maxBandwidthInKbps":-1},"resolution":{"width":1280,)"
         R"("height":0},"level":-3,"fps":30,"$":"SetVideoSettings"}})"},
        {R"({"message":{"$":"UseDesktopDuplicaton"}})", R"({"message":{"$":"UseDesktopDuplicaton"}})"},
        {R"({"message":{"rebootType":255,"$":"RebootByUser"}})", R"({"message":{"rebootType":255,"$":"RebootByUser"}})"},
    };
    // One capture spans all cases; the check after the loop requires that none of these inputs,
    // including those with missing members, produced a warning or error.
    fixtures::LogCapture log;
    for (auto const& c : cases) {
        const auto message = IpcMessage::FromString(c.text);
        EXPECT_TRUE(message.isValid()) << c.text;
        EXPECT_EQ(message.ToString(), c.written);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(IpcCatalogue, MalformedTextsGiveAnInvalidEnvelopeAndOneLogLine)
{
    struct Case {
        std::string text;
        std::string parseError; // logged by the serialiser first, when the text is no JSON
    };
    // The message object plus 200 nested arrays gives more levels than the 128 named in the
    // expected error, so this text fails in the JSON parser itself before any record is read.
    const std::string deep = R"({"message":)" + std::string(200, '[') + std::string(200, ']') + "}";
    // Only the empty text, the text missing its final brace, and the over-deep text are not JSON
    // at all; they alone carry a parseError. The rest parse as JSON but fail as an envelope: a
    // wrong top-level shape, an unknown tag or a tag spelled differently (names match exactly,
    // including case), a diagnostics command at the top level, wrong member types with no
    // conversion from 1 or "yes" to a bool, port 65536, a bare string where a sensitive object
    // belongs, a non-command inside DiagCommand, fps 256, level 128 and a negative monitor ID.
    const Case cases[] = {
        {"", "Unable to convert json: , error: The document is empty."},
        {R"({"message":{"$":"StopRemoteControl"})",
         R"(Unable to convert json: {"message":{"$":"StopRemoteControl"}, error: Missing a comma or '}' after an )"
         "object member."},
        {"{}", ""},
        {"[]", ""},
        {R"("text")", ""},
        {R"({"message":5})", ""},
        {R"({"message":null})", ""},
        {R"({"message":{"$":"Nowhere"}})", ""},
        {R"({"message":{"$":"UseDesktopDuplication"}})", ""}, // the right spelling is not the record's name
        {R"({"message":{"$":"usedesktopduplicaton"}})", ""},
        {R"({"message":{"level":2,"$":"SetLogLevel"}})", ""}, // a diagnostics command is not a message
        {R"({"message":{"decline":"yes","$":"RemoteControlPermissionResponse"}})", ""},
        {R"({"message":{"decline":1,"$":"RemoteControlPermissionResponse"}})", ""},
        {R"({"message":{"$v":5,"$":"StopRemoteControl"}})", ""},
        {R"({"message":{"port":65536,"$":"ProxyInfo"}})", ""},
        {R"({"message":{"user":"bare","$":"ProxyInfo"}})", ""},
        {R"({"message":{"command":{"$":"StopRemoteControl"},"$":"DiagCommand"}})", ""},
        {R"({"message":{"fps":256,"$":"SetVideoSettings"}})", ""},
        {R"({"message":{"level":128,"$":"SetVideoSettings"}})", ""},
        {R"({"message":{"monitorIDs":[-1],"$":"DisplayChanged"}})", ""},
        {deep, "Unable to convert json: " + deep + ", error: Nested deeper than 128 levels."},
    };
    for (auto const& c : cases) {
        // A fresh capture for each case, so each case's lines are counted on their own.
        fixtures::LogCapture log;
        const auto message = IpcMessage::FromString(c.text);
        EXPECT_FALSE(message.isValid()) << c.text;
        EXPECT_EQ(message.message(), nullptr);
        EXPECT_EQ(message.get<StopRemoteControl>(), nullptr);
        // An invalid envelope holds no record, so every accessor gives null and writing gives an
        // empty string instead of failing.
        EXPECT_EQ(message.ToString(), "");

        const auto lines = log.lines();
        // Texts that are not JSON log two lines, the serialiser's parse error first. Every case
        // ends with exactly one "Malformed json" error from FromString, whatever the cause.
        ASSERT_EQ(lines.size(), c.parseError.empty() ? 1u : 2u) << c.text;
        if (!c.parseError.empty()) {
            EXPECT_EQ(lines[0].message, c.parseError);
        }
        EXPECT_EQ(lines.back().facility, "AbstractIpcMessage::FromString");
        EXPECT_EQ(lines.back().level, "error");
        EXPECT_EQ(lines.back().message, "Malformed json");
    }
}

TEST(IpcCatalogue, EveryDiagnosticsCommandTravelsInsideDiagCommand)
{
    // Each of the 17 commands, freshly made and wrapped in a DiagCommand in variant order, so
    // commands[i] holds alternative i and its text must end with kDiagCommands[i].
    const auto commands = makeEach<DiagCommandVariant>([](auto command) { return DiagCommand{command}; },
                                                       std::make_index_sequence<17>{});
    // Each command as a freshly made one, in variant order.
    const char* const defaults[] = {
        R"({"level":0,"$":"SetLogLevel"})",
        R"({"$":"SimulateCrash"})",
        R"({"$":"SimulateMediaSessionError"})",
        R"({"$":"SimulateBrokenDataChannel"})",
        R"({"$":"SimulateScreenCaptureError"})",
        R"({"level":0,"$":"SetJingleLogLevel"})",
        R"({"enable":false,"$":"EventPlaybackEnabled"})",
        R"({"enable":true,"$":"EventPlaybackFilterMouseMoves"})",
        R"({"enable":true,"$":"EventPlaybackMaskKeys"})",
        R"({"minKbps":0,"maxKbps":0,"$":"VideoBandwidthEstimateRequest"})",
        R"({"maxQp":0,"$":"VideoMaxQuantizationRequest"})",
        R"({"$":"UseScreenServer"})",
        R"({"$":"UseDesktopDuplicaton"})",
        R"({"enable":true,"$":"EnableEndUserInput"})",
        R"({"enable":true,"$":"AgentInputLogging"})",
        R"({"destinationSessionId":4294967295,"$":"RequestChangeDesktopSession"})",
        R"({"period":0,"timeout":0,"$":"DataChannelPingSettings"})",
    };
    // Ties this table to the list of names, so a command added to one and not the other fails to
    // compile.
    static_assert(std::extent_v<decltype(defaults)> == std::size(kDiagCommands));
    for (std::size_t index = 0; index < commands.size(); ++index) {
        const std::string text = IpcMessage(commands[index]).ToString();
        // The inner tag closes the command object and the outer tag closes the record, so the text
        // ends with the command's name and then DiagCommand.
        EXPECT_TRUE(text.ends_with(std::string(R"("$":")") + kDiagCommands[index] + R"("},"$":"DiagCommand"}})"))
            << text;
        EXPECT_EQ(text, std::string(R"({"message":{"command":)") + defaults[index] + R"(,"$":"DiagCommand"}})");
        const auto parsed = IpcMessage::FromString(text);
        ASSERT_NE(parsed.get<DiagCommand>(), nullptr) << text;
        // The command read back must be the same alternative, so each command name leads to its
        // own index inside DiagCommandVariant.
        EXPECT_EQ(parsed.get<DiagCommand>()->command.index(), index) << text;
    }
}

TEST(IpcCatalogue, EnvelopeOfARecordAndItsCopies)
{
    // Members are given in order: decline false, timeout true.
    IpcMessage message(RemoteControlPermissionResponse{false, true});
    EXPECT_EQ(message.ToString(),
              R"({"message":{"decline":false,"timeout":true,"$":"RemoteControlPermissionResponse"}})");

    // The copy is taken before the original is reassigned, and it must keep its own record: still
    // a RemoteControlPermissionResponse with timeout true, not the StopRemoteControl the original
    // now holds.
    IpcMessage copy = message;
    message = IpcMessage(StopRemoteControl{});
    EXPECT_EQ(message.ToString(), R"({"message":{"$":"StopRemoteControl"}})");
    ASSERT_NE(copy.get<RemoteControlPermissionResponse>(), nullptr);
    EXPECT_TRUE(copy.get<RemoteControlPermissionResponse>()->timeout);
    EXPECT_EQ(copy.get<StopRemoteControl>(), nullptr);

    // A default-made envelope holds no record and writes an empty string, just like one read from
    // a malformed text.
    const IpcMessage invalid;
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.ToString(), "");
}

TEST(IpcCatalogue, SetCursorWritesItsNumberOrNothing)
{
    fixtures::LogCapture log;
    EXPECT_TRUE(IpcMessage(SetCursor{0.5f}).ToString().ends_with(R"("transparency":0.5,"$":"SetCursor"}})"));
    // JSON has no form for NaN or infinity, so the whole envelope writes as an empty string; the
    // capture checks that this happens without any log line.
    EXPECT_EQ(IpcMessage(SetCursor{std::numeric_limits<float>::quiet_NaN()}).ToString(), "");
    EXPECT_EQ(IpcMessage(SetCursor{std::numeric_limits<float>::infinity()}).ToString(), "");
    EXPECT_TRUE(log.lines().empty());

    // An integer in the text is read into the float member, so a whole number needs no decimal
    // point.
    const auto read = IpcMessage::FromString(R"({"message":{"transparency":1,"$":"SetCursor"}})");
    ASSERT_NE(read.get<SetCursor>(), nullptr);
    EXPECT_EQ(read.get<SetCursor>()->transparency, 1.0f);
}

TEST(IpcCatalogue, ProxyInfoComparesAllFourMembers)
{
    // The constructor takes address, port, user and password in that order and keeps the last two
    // as sensitive texts. Each comparison below changes exactly one of the four, so each member
    // must take part in ==.
    const ProxyInfo info("proxy.local", 3128, "user", "secret");
    EXPECT_EQ(info.user.sensitive, "user");
    EXPECT_EQ(info.password.sensitive, "secret");
    EXPECT_TRUE(info == ProxyInfo("proxy.local", 3128, "user", "secret"));
    EXPECT_FALSE(info == ProxyInfo("proxy.local", 3128, "user", "other"));
    EXPECT_FALSE(info == ProxyInfo("proxy.local", 3128, "someone", "secret"));
    EXPECT_FALSE(info == ProxyInfo("proxy.local", 8080, "user", "secret"));
    EXPECT_FALSE(info == ProxyInfo("proxy.lan", 3128, "user", "secret"));
}

TEST(IpcCatalogue, StoreAutologonCredentialsSetsBothOptionals)
{
    // The two-argument constructor fills both optionals, which a default record leaves null. The
    // wide strings are written as UTF-8, so U+00E4 appears in the text as the two bytes C3 A4.
    const StoreAutologonCredentials credentials(L"anna", L"p\u00e4ss");
    ASSERT_TRUE(credentials.username && credentials.password);
    EXPECT_EQ(credentials.username->sensitive, L"anna");
    EXPECT_EQ(IpcMessage(credentials).ToString(),
              "{\"message\":{\"username\":{\"sensitive\":\"anna\"},\"password\":{\"sensitive\":\"p\xC3\xA4ss\"},"
              "\"$\":\"StoreAutologonCredentials\"}}");
}

TEST(IpcCatalogue, MonitorListsPairIdentifiersWithRectanglesByIndex)
{
    const common::MonitorList first = {{4, {0, 0, 1920, 1080}}, {5, {1920, 0, 3840, 1080}}};
    const common::MonitorList second = {{9, {-800, 0, 0, 600}}};

    DisplayChanged message;
    // Each call appends, so IDs and rectangles from both lists line up by index: 4 and 5 from the
    // first list, 9 from the second, with rectangle 2 being the second list's only one.
    message.AddMonitorList(first);
    message.AddMonitorList(second);
    EXPECT_EQ(message.monitorIDs, (std::vector<std::uint32_t>{4, 5, 9}));
    ASSERT_EQ(message.monitorRects.size(), 3u);
    EXPECT_EQ(message.monitorRects[2], (common::shapes::Rect{-800, 0, 0, 600}));

    common::MonitorList all = first;
    all.insert(all.end(), second.begin(), second.end());
    fixtures::LogCapture log;
    // GetMonitorList pairs IDs and rectangles back in the same order, and logs nothing while the
    // two lengths agree.
    EXPECT_EQ(message.GetMonitorList(), all);
    EXPECT_TRUE(log.lines().empty());

    // This leaves 3 IDs against 2 rectangles; GetMonitorList then returns an empty list and logs
    // one assertion error instead of pairing up a partial list.
    message.monitorRects.pop_back();
    EXPECT_TRUE(message.GetMonitorList().empty());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].facility, "assert");
    EXPECT_EQ(lines[0].level, "error");
    EXPECT_NE(lines[0].message.find(R"(Assertion failed:(monitorIDs.size() == monitorRects.size()) with message: )"
                                    R"("expected the same number of monitorRects as monitorIDs" in function )"),
              std::string::npos)
        << lines[0].message;
}

TEST(IpcCatalogue, SecretsNeverReachALogLine)
{
    CustomerJoinSessionRequest join;
    join.pinCode = "482913";
    DeviceTouchServiceAvailable touch;
    touch.url = "https://device.example/link";
    touch.token = "tok-5f2a9c";
    ProxyPasswordResponse proxy;
    proxy.username = L"agent-7";
    proxy.password = L"pw-81d";
    ChatMessage chat;
    chat.message = "my card is 4111";

    const IpcMessage messages[] = {IpcMessage(join), IpcMessage(touch), IpcMessage(proxy),
                                   IpcMessage(ProxyInfo("proxy", 1, "agent-7", "pw-81d")),
                                   IpcMessage(StoreAutologonCredentials(L"agent-7", L"pw-81d")), IpcMessage(chat)};
    // Every secret value set above. None may appear in any line, whether the line came from the
    // logger or from the serialiser's parse error.
    const char* const secrets[] = {"482913", "tok-5f2a9c", "agent-7", "pw-81d", "4111"};

    fixtures::LogCapture log;
    common::FmtLogger logger("IpcController");
    for (auto const& message : messages) {
        const std::string text = message.ToString();
        // ToString keeps sensitive texts in full, as TextsReadAsTheyShould shows; here the logged
        // line must show $$$ in place of each sensitive object.
        logger.info("Sending {}", text);
        // A damaged text is logged whole by the serialiser.
        IpcMessage::FromString(text.substr(0, text.size() - 2));
    }
    const auto lines = log.lines();
    // Three lines for each of the six messages; a missing or extra line here would mean a message
    // was dropped or logged twice.
    ASSERT_EQ(lines.size(), 3 * std::size(messages));
    for (auto const& line : lines) {
        for (const char* secret : secrets)
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }
    EXPECT_EQ(lines[0].message, R"(Sending {"message":{"pinCode":$$$,"$":"CustomerJoinSessionRequest"}})");
}

TEST(IpcCatalogue, VideoSettingsAreKeptAsAPlainObject)
{
    SetVideoSettings settings;
    settings.bandwidth = VideoBandwidth{100, 2000};
    settings.fps = 30;
    std::string text;
    // Written on its own, without the envelope or a tag; optionals that were left unset are
    // written as null.
    ASSERT_TRUE(common::util::json_serialize(settings, text));
    EXPECT_EQ(text, R"({"bandwidth":{"minBandwidthInKbps":100,"maxBandwidthInKbps":2000},"resolution":null,)"
                    R"("level":null,"fps":30})");

    SetVideoSettings restored;
    // Members written as null stay unset after reading, while those that were set keep their
    // values.
    ASSERT_TRUE(persistence::json_deserialize(text, restored));
    ASSERT_TRUE(restored.bandwidth && restored.fps);
    EXPECT_EQ(restored.bandwidth->maxBandwidthInKbps, 2000);
    EXPECT_EQ(*restored.fps, 30);
    EXPECT_FALSE(restored.resolution || restored.level);

    SetVideoSettings broken;
    // A string where fps needs a number makes the whole read fail.
    EXPECT_FALSE(persistence::json_deserialize(R"({"fps":"fast"})", broken));
}
