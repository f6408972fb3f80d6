// How the backend reads what the applet sends: the composer's messages are
// named by what they carry and summarised with their fields; frames that do
// not verify, and verified ones without a payload value, are recorded
// without being read.
#include <gtest/gtest.h>

#include "backend-session/applet_messages.h"
#include "backend-session/technician_messages.h"
#include "protocol-composer/message_composer.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/backend_channel_generated.h"
#include "wendrix/wire.h"

namespace {

namespace composer = corvale::service::messagecomposer;
namespace AppletToBackend = KinloProtocol::Channels::AppletToBackend;
using backend::AppletMessage;
using Kind = backend::AppletMessage::Kind;

// Wraps the composer's byte buffer as a string_view over the same bytes, so readAppletMessage
// parses exactly what the composer produced, with no conversion in between.
AppletMessage read(protocol::ByteBuffer const& buffer)
{
    return backend::readAppletMessage(std::string_view(reinterpret_cast<char const*>(buffer.data()), buffer.size()));
}

// Each case composes a frame with the service's own composer and checks that the backend gives it
// the expected kind, a parsed message, a name and a one-line summary. Summaries start with the
// kind in words ("session command", "customer event", "file-browser response"), then the name,
// then fields as key=value with strings quoted.
TEST(AppletMessagesTest, ComposedMessagesAreNamedAndSummarised)
{
    common::FileTransferInfo upload;
    upload.guid = "g-1";
    upload.name = "report.pdf";
    // 3 * 1024 is 3072 bytes, which the UploadStarted summary shows as fileSizeKb=3.
    upload.size = 3 * 1024;
    common::FMFolderContent listing;
    listing.path = "/Users/ann";
    // Two entries are given, but the FolderContent summary reports only their count, entries=2,
    // not the entries themselves.
    listing.entries = {{.name = "a.txt", .size = 1}, {.name = "docs", .isDirectory = true}};

    struct Case {
        protocol::ByteBuffer bytes;
        Kind kind;
        std::string name;
        std::string summary;
    };
    // Names come from what a frame carries, not from the composer function: ComposeMediaMessage is
    // always read as MediaAnswer. Plain text is quoted as message=, while wendrix answers and
    // reports are unpacked into their fields, so the resolution shows as 1920x1080 and the report
    // shows its backlog and quality.
    Case const cases[] = {
        {composer::ComposeHeartbeat(), Kind::Heartbeat, "Heartbeat", "Heartbeat"},
        {composer::ComposeSendChatMessage("S", "hello"), Kind::SessionCommand, "SendChatMessage",
         R"(session command SendChatMessage message="hello" sessionId="S")"},
        {composer::ComposeCustomerSessionEnd("S"), Kind::SessionCommand, "CustomerSessionEnd",
         R"(session command CustomerSessionEnd flag=true sessionId="S")"},
        {composer::ComposeMediaMessage("S", "answer"), Kind::SessionCommand, "MediaAnswer",
         R"(session command MediaAnswer message="answer" sessionId="S")"},
        // The media library's own texts in words: the answer's size is the stream's limit.
        {composer::ComposeMediaMessage("S", wendrix::wire::makeAnswer({"VP8", 1920, 1080, "Helmora"})),
         Kind::SessionCommand, "MediaAnswer",
         R"(session command MediaAnswer answer codec="VP8" maxStreamResolution="1920x1080" sessionId="S")"},
        {composer::ComposeMediaMessage("S", wendrix::wire::makePeriodicReport({4096, 3})), Kind::SessionCommand,
         "MediaAnswer", R"(session command MediaAnswer report backlogBytes=4096 callQuality=3 sessionId="S")"},
        {composer::ComposeUploadStartedMessage("S", upload), Kind::SessionCommand, "UploadStarted",
         R"(session command UploadStarted fileGuid="g-1" fileName="report.pdf" fileSizeKb=3 isAutoDownload=true source=0 sessionId="S")"},
        {composer::ComposeCancelledMessage("S", "g-1"), Kind::SessionCommand, "Cancelled",
         R"(session command Cancelled fileGuid="g-1" source=0 sessionId="S")"},
        {composer::ComposeSendCustomerScreenShareCommand(
             "S", corvale::service::CustomerScreenSharingCommand::Pause,
             KinloProtocol::Session::RemoteAccessTypes::RemoteAccessType_RemoteControl),
         Kind::SessionCommand, "Pause", R"(session command Pause accessType=1 sessionId="S")"},
        {composer::ComposeRemoteControlPermissionMessage(true, false), Kind::CustomerEvent, "RemoteControlPermission",
         "customer event RemoteControlPermission result=1"},
        {composer::ComposeRcStateChangeEvent(corvale::service::RcState::Paused), Kind::CustomerEvent, "RcStateChange",
         "customer event RcStateChange Paused reason=1"},
        {composer::ComposeClipboardChanged("copied"), Kind::CustomerEvent, "ClipboardTextChanged",
         R"(customer event ClipboardTextChanged text="copied")"},
        {composer::ComposeServiceStatus(corvale::service::ElevationFailed{.reason = 1}, "flow"), Kind::CustomerEvent,
         "ServiceElevationEvent", R"(customer event ServiceElevationEvent ElevationFailed reason=1 elevationFlowId="flow")"},
        {composer::ComposeResetMediaConnection(), Kind::CustomerEvent, "ResetMediaConnection",
         "customer event ResetMediaConnection"},
        {composer::ComposeFolderContentMessage(listing), Kind::FileBrowserResponse, "FolderContent",
         R"(file-browser response FolderContent path="/Users/ann" entries=2 error=0)"},
        {composer::ComposeFileBrowserPermissionResponse(corvale::service::FileBrowserPermission::Granted),
         Kind::FileBrowserResponse, "FileBrowserPermissionResponse",
         "file-browser response FileBrowserPermissionResponse result=1"},
    };
    // All cases share one loop, so SCOPED_TRACE tags any failure with the case's name.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const message = read(c.bytes);
        EXPECT_EQ(message.kind, c.kind);
        // A composed frame must verify, so valid() holds and message() gives the parsed root.
        EXPECT_TRUE(message.valid());
        EXPECT_NE(message.message(), nullptr);
        EXPECT_EQ(message.name, c.name);
        EXPECT_EQ(message.summary, c.summary);
    }
}

TEST(AppletMessagesTest, TheJoinIsSummarisedWithTheApplet)
{
    // Arguments whose fields the summary does not show, such as the empty second string, the IP
    // and the MAC address, are not checked below.
    auto const message = read(composer::ComposeConnectToSession(
        "S", "", AppletToBackend::ClientType_Applet, true, "mac-1", "10.0.0.2", "aa:bb", {}, true, false, "Ann's Mac",
        false, "flow", false));
    EXPECT_EQ(message.kind, Kind::Join);
    EXPECT_EQ(message.name, "ConnectToSession");
    // Each part is searched for anywhere in the summary, so the field order is not fixed and other
    // fields may appear. "version=" requires only the key, whatever value follows.
    for (std::string const part :
         {R"(sessionId="S")", "clientType=3", R"(hostName="mac-1")", "isServiceMode=true", "isPremium=true",
          "hasActiveUserSession=false", R"(deviceName="Ann's Mac")", R"(elevationFlowId="flow")", "features=0",
          "version="}) {
        EXPECT_NE(message.summary.find(part), std::string::npos) << part << " in " << message.summary;
    }
}

// A 500-byte SystemInfo JSON text is shortened in the summary, which notes its length as "(500
// bytes)". The parsed message still holds the whole text.
TEST(AppletMessagesTest, LongTextsAreCutInTheSummaryOnly)
{
    std::string const json(500, 'j');
    // The frame is built by hand with the flatbuffers builder: a SystemInfo event wrapped in a
    // CustomerEventPayload, which is the root Message's payload.
    auto builder = protocol::makeBuilder();
    namespace CustomerEvents = KinloProtocol::Customer::CustomerEvents;
    auto const info = CustomerEvents::CreateSystemInfo(builder, builder.CreateString(json));
    auto const payload = CustomerEvents::CreateCustomerEventPayload(builder, CustomerEvents::CustomerEvent_SystemInfo,
                                                                    info.Union());
    auto const bytes = protocol::finish(
        builder, AppletToBackend::CreateMessage(
                     builder, AppletToBackend::Payload_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload,
                     payload.Union()));
    auto const message = read(bytes);
    EXPECT_EQ(message.name, "SystemInfo");
    EXPECT_NE(message.summary.find("(500 bytes)"), std::string::npos) << message.summary;
    // The full 500 characters remain reachable through message(), so only the summary is cut.
    EXPECT_EQ(message.message()
                  ->payload_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload()
                  ->event_as_SystemInfo()
                  ->json()
                  ->str(),
              json);
}

// Frames that fail verification get Kind::Invalid, the name "invalid" and a null message(). Frames
// that verify but carry no payload value keep a kind and name but are not summarised from fields.
// In every case the raw bytes are stored as given.
TEST(AppletMessagesTest, FramesThatDoNotVerifyOrCarryNothingAreRecordedUnread)
{
    // A root naming a payload type without its value verifies; so does one without payload.
    auto typeOnly = protocol::makeBuilder();
    auto const typeOnlyBytes = protocol::finish(
        typeOnly, AppletToBackend::CreateMessage(typeOnly, AppletToBackend::Payload_ConnectToSession, 0));
    auto empty = protocol::makeBuilder();
    auto const emptyBytes = protocol::finish(empty, AppletToBackend::CreateMessage(empty));
    // The frame is built for the other direction, backend to applet, so its payload type is
    // outside the applet union.
    auto const backendBytes = backend::technician::connectionEstablished({});

    struct Case {
        std::string bytes;
        Kind kind;
        std::string name;
    };
    Case const cases[] = {
        {"", Kind::Invalid, "invalid"},
        {std::string("\x08\0\0", 3), Kind::Invalid, "invalid"},
        {std::string(16, '\xff'), Kind::Invalid, "invalid"},
        {backendBytes, Kind::Invalid, "invalid"}, // payload type 11 is no applet payload
        {std::string(typeOnlyBytes.begin(), typeOnlyBytes.end()), Kind::Join, "ConnectToSession"},
        {std::string(emptyBytes.begin(), emptyBytes.end()), Kind::None, "NONE"},
    };
    for (auto const& c : cases) {
        // The bytes may be unprintable, so failures are tagged by their length instead.
        SCOPED_TRACE(c.bytes.size());
        auto const message = backend::readAppletMessage(c.bytes);
        EXPECT_EQ(message.kind, c.kind);
        EXPECT_EQ(message.name, c.name);
        // Even bytes that fail to verify are kept verbatim in message.bytes for recording.
        EXPECT_EQ(message.bytes, c.bytes);
        // message() is non-null for exactly the kinds that are not Invalid, including a join
        // without a value and a frame without payload.
        EXPECT_EQ(message.message() != nullptr, c.kind != Kind::Invalid);
    }
}

} // namespace
