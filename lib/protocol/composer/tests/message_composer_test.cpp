/*
 * Tests the message composer by composing every kind of applet-to-backend message, verifying each
 * buffer as a FlatBuffer, and reading every field back. everyComposedMessage builds a list of
 * cases, each holding a name, the composed bytes and a check. The first test verifies each buffer
 * and runs its check under a scoped trace. Small helpers walk the nested unions (message payload,
 * session command, file-transfer event, customer event, file-browser response), record a failure
 * on a wrong union type and return null so the check stops. The second test feeds values that have
 * no mapping and checks both the logged assertion and the shape of the buffer that comes back.
 */
#include "protocol-composer/message_composer.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/backend_channel_generated.h"
#include "service-runtime/settings/build_settings.h"

namespace corvale::service::messagecomposer {
namespace {

namespace AppletToBackend = KinloProtocol::Channels::AppletToBackend;
namespace CustomerEvents = KinloProtocol::Customer::CustomerEvents;
namespace FileBrowserResponses = KinloProtocol::FileTransfer::FileBrowserResponses;
namespace FileTransferEvents = KinloProtocol::FileTransfer::FileTransferEvents;
namespace Features = KinloProtocol::Session::Features;
namespace RemoteAccessCommands = KinloProtocol::Session::RemoteAccessCommands;
namespace RemoteAccessTypes = KinloProtocol::Session::RemoteAccessTypes;
namespace SessionCommands = KinloProtocol::Session::SessionCommands;

using FatalErrorType = interprocess::ipcmessages::FatalError::Type;
using Message = AppletToBackend::Message;
using protocol::textOrEmpty;

// Every session command composed here carries this id, and commandAs checks that it comes back
// unchanged.
constexpr char kSessionId[] = "session-42";

// Whether the table's vtable holds the field at `slot` (a scalar equal to its
// default is left out by the builder).
bool has(void const* table, flatbuffers::voffset_t slot)
{
    // FlatBuffers vtable slots are 4 + 2 × field index, so slot 4 is the first field of a table, 6
    // the second, 8 the third, and so on.
    return reinterpret_cast<flatbuffers::Table const*>(table)->CheckField(slot);
}

// A union's member table, when the union holds `expected`.
template <class Table, class Type>
Table const* member(Type type, void const* value, Type expected)
{
    // EXPECT_EQ only records the mismatch. Returning null on a mismatch lets the caller's
    // ASSERT_NE end the check instead of static_casting the member to the wrong table type.
    EXPECT_EQ(type, expected);
    return type == expected ? static_cast<Table const*>(value) : nullptr;
}

template <class Table>
Table const* payloadAs(Message const& message, AppletToBackend::Payload type)
{
    // The outermost union of an applet-to-backend Message, selected by payload_type.
    return member<Table>(message.payload_type(), message.payload(), type);
}

// The session command's member, checking that it names our session.
template <class Table>
Table const* commandAs(Message const& message, SessionCommands::SessionCommand type)
{
    // Two levels deep: the message payload must be a SessionCommandPayload for our session, and
    // its command union must hold the expected type.
    auto const* payload = payloadAs<SessionCommands::SessionCommandPayload>(
        message, AppletToBackend::Payload_KinloProtocol_Session_SessionCommands_SessionCommandPayload);
    if (payload == nullptr) {
        return nullptr;
    }
    EXPECT_EQ(textOrEmpty(payload->sessionId()), kSessionId);
    // The session id is only checked, not required. A wrong id fails the test, but the command is
    // still returned so its fields are checked too.
    return member<Table>(payload->command_type(), payload->command(), type);
}

template <class Table>
Table const* fileTransferAs(Message const& message, FileTransferEvents::FileTransferEvent type)
{
    // Three levels deep: a session command whose member is a FileTransferEventPayload, and then
    // that payload's event union.
    auto const* payload = commandAs<FileTransferEvents::FileTransferEventPayload>(
        message,
        SessionCommands::SessionCommand_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload);
    return payload == nullptr ? nullptr : member<Table>(payload->event_type(), payload->event(), type);
}

template <class Table>
Table const* customerEventAs(Message const& message, CustomerEvents::CustomerEvent type)
{
    auto const* payload = payloadAs<CustomerEvents::CustomerEventPayload>(
        message, AppletToBackend::Payload_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload);
    // Customer events sit directly in the message payload, with no session id around them.
    return payload == nullptr ? nullptr : member<Table>(payload->event_type(), payload->event(), type);
}

template <class Table>
Table const* responseAs(Message const& message, FileBrowserResponses::FileBrowserResponse type)
{
    auto const* payload = payloadAs<FileBrowserResponses::FileBrowserResponsePayload>(
        message, AppletToBackend::Payload_KinloProtocol_FileTransfer_FileBrowserResponses_FileBrowserResponsePayload);
    // File-browser responses also hang directly off the message payload.
    return payload == nullptr ? nullptr : member<Table>(payload->response_type(), payload->response(), type);
}

// Builds the transfer description that the upload composers read; only these four fields are set.
common::FileTransferInfo transfer(std::string guid, std::string name, std::int64_t size, bool isAutoDownload)
{
    common::FileTransferInfo info;
    info.guid = std::move(guid);
    info.name = std::move(name);
    info.size = size;
    info.isAutoDownload = isAutoDownload;
    return info;
}

// One composed message and what a reader must find in it.
struct Case {
    // Passed to SCOPED_TRACE so that a failure inside the check names the message that caused it.
    std::string name;
    // Composed when the case list is built, not when the test reads it.
    ByteBuffer bytes;
    // Runs against the verified root and holds the expectations for this one message.
    std::function<void(Message const&)> check;
};

// A customer event whose member has one scalar field at slot 4: the value
// read back, and whether it was written (it is not when it equals the default).
template <class Table, class Value>
Case scalarEvent(std::string name, ByteBuffer bytes, CustomerEvents::CustomerEvent type, Value (Table::*field)() const,
                 Value expected, bool written)
{
    // The lambda captures by value because the Case outlives this call, and type, field, expected
    // and written must still be valid when the test runs it.
    return {std::move(name), std::move(bytes), [=](Message const& message) {
                auto const* event = customerEventAs<Table>(message, type);
                ASSERT_NE(event, nullptr);
                EXPECT_EQ((event->*field)(), expected);
                // The builder leaves out a scalar equal to its schema default. For example,
                // UnattendedDeploy 0 reads back 0 and is expected to be absent from slot 4.
                EXPECT_EQ(has(event, 4), written);
            }};
}

// A customer event whose member is a table without fields.
template <class Table>
Case emptyEvent(std::string name, ByteBuffer bytes, CustomerEvents::CustomerEvent type)
{
    return {std::move(name), std::move(bytes),
            [=](Message const& message) { EXPECT_NE(customerEventAs<Table>(message, type), nullptr); }};
}

Case serviceStatus(std::string name, ServiceStatus status, CustomerEvents::ServiceElevationEvents type,
                   std::optional<std::int32_t> reason)
{
    // Every service-status case uses the same elevation flow id, so each check can compare it
    // against "flow-9".
    return {std::move(name), ComposeServiceStatus(status, "flow-9"), [=](Message const& message) {
                auto const* event = customerEventAs<CustomerEvents::ServiceElevationEvent>(
                    message, CustomerEvents::CustomerEvent_ServiceElevationEvent);
                ASSERT_NE(event, nullptr);
                EXPECT_EQ(textOrEmpty(event->elevationFlowId()), "flow-9");
                // ASSERT rather than EXPECT, because the event_as_ accessors below are only
                // meaningful when the union type matches.
                ASSERT_EQ(event->event_type(), type);
                ASSERT_NE(event->event(), nullptr);
                // Only these two members carry a reason. The other status cases pass an empty
                // optional, which is never compared because they don't take these branches.
                if (type == CustomerEvents::ServiceElevationEvents_CredentialsNeeded) {
                    EXPECT_EQ(event->event_as_CredentialsNeeded()->reason(), reason);
                } else if (type == CustomerEvents::ServiceElevationEvents_ElevationFailed) {
                    EXPECT_EQ(event->event_as_ElevationFailed()->reason(), reason);
                }
            }};
}

// The case name uses the numeric state value. An empty pausedReason means the state must read back
// as Active, and any value means it must read back as Paused with that reason.
Case rcState(RcState state, std::optional<std::int8_t> pausedReason)
{
    return {fmt::format("RcStateChange {}", static_cast<int>(state)), ComposeRcStateChangeEvent(state),
            [=](Message const& message) {
                auto const* change = customerEventAs<CustomerEvents::RcStateChange>(
                    message, CustomerEvents::CustomerEvent_RcStateChange);
                ASSERT_NE(change, nullptr);
                if (!pausedReason) {
                    EXPECT_NE(change->state_as_Active(), nullptr);
                    return;
                }
                ASSERT_NE(change->state_as_Paused(), nullptr);
                EXPECT_EQ(change->state_as_Paused()->reason(), *pausedReason);
                // Reason 0 equals the default and so is omitted. InputFail maps to paused reason
                // 0, so its slot 4 is expected to be absent.
                EXPECT_EQ(has(change->state_as_Paused(), 4), *pausedReason != 0);
            }};
}

// expectedKiB is the value the composer should derive from the byte size. For example, 1536 bytes
// gives 1 KiB, rounded down.
Case uploadStarted(std::int64_t size, std::int32_t expectedKiB, bool isAutoDownload)
{
    return {fmt::format("UploadStarted {} bytes", size),
            ComposeUploadStartedMessage(kSessionId, transfer("guid-1", "report.pdf", size, isAutoDownload)),
            [=](Message const& message) {
                auto const* started = fileTransferAs<FileTransferEvents::UploadStarted>(
                    message, FileTransferEvents::FileTransferEvent_UploadStarted);
                ASSERT_NE(started, nullptr);
                EXPECT_EQ(textOrEmpty(started->fileGuid()), "guid-1");
                EXPECT_EQ(textOrEmpty(started->fileName()), "report.pdf");
                EXPECT_EQ(started->fileSizeKb(), expectedKiB);
                // Slot 8 is fileSizeKb, which is left out when it is 0 (the 1023-byte case).
                EXPECT_EQ(has(started, 8), expectedKiB != 0);
                EXPECT_EQ(started->isAutoDownload(), isAutoDownload);
                // Slot 10 is written only when isAutoDownload is false, which is how the builder
                // behaves when the schema default of that field is true.
                EXPECT_EQ(has(started, 10), !isAutoDownload);
                // The source is expected to be Applet whatever the input, since FileTransferInfo
                // has no source field set here.
                EXPECT_EQ(started->source(), FileTransferEvents::Source_Applet);
            }};
}

common::DesktopSessionInfo desktopSession(std::string user, std::uint64_t id, int type, int state)
{
    // Wraps the numeric id in a SessionId so that the cases below can be written as literals.
    return common::DesktopSessionInfo(std::move(user), common::SessionId(id), type, state);
}

// The bytes of every case are composed right here, while the list is built. Any composer assertion
// therefore fires before the first test inspects anything.
std::vector<Case> everyComposedMessage()
{
    using DS = common::DesktopSessionInfo;
    std::vector<Case> cases;

    // The join request, with and without optional content.
    for (bool const flags : {true, false}) {
        // One flag drives all the booleans, the feature list and the elevation flow id, so one
        // case sets every optional input and the other sets none.
        std::vector<Features::Feature> const features =
            flags ? std::vector<Features::Feature>{Features::Feature_Chat, Features::Feature_SetAutoLogin}
                  : std::vector<Features::Feature>{};
        // The empty second argument comes back as reservedText1, and the final false comes back as
        // reservedFlag.
        cases.push_back({fmt::format("ConnectToSession flags {}", flags),
                         ComposeConnectToSession(kSessionId, "", AppletToBackend::ClientType_Applet, flags, "host-a",
                                                 "10.0.0.7", "00:11:22:33:44:55", features, flags, flags,
                                                 "Reception PC", flags, flags ? "flow-1" : "", false),
                         [=](Message const& message) {
                             auto const* join = payloadAs<AppletToBackend::ConnectToSession>(
                                 message, AppletToBackend::Payload_ConnectToSession);
                             ASSERT_NE(join, nullptr);
                             EXPECT_EQ(textOrEmpty(join->sessionId()), kSessionId);
                             // Slot 6 is the second field. The empty string is still created and
                             // referenced, so the slot is present.
                             EXPECT_TRUE(has(join, 6)) << "reservedText1 is always written";
                             EXPECT_EQ(textOrEmpty(join->reservedText1()), "");
                             EXPECT_EQ(join->clientType(), 3);
                             EXPECT_EQ(join->isServiceMode(), flags);
                             ASSERT_NE(join->version(), nullptr);
                             auto const* version = join->version();
                             // The version table is expected to spell programVersion as four
                             // dotted numbers.
                             EXPECT_EQ(fmt::format("{}.{}.{}.{}", version->major(), version->minor(), version->patch(),
                                                   version->build()),
                                       common::util::programVersion());
                             EXPECT_FALSE(has(version, 10)) << "no preRelease";
                             EXPECT_FALSE(has(join, 14)) << "reservedText2 is never written";
                             EXPECT_EQ(textOrEmpty(join->hostName()), "host-a");
                             EXPECT_EQ(textOrEmpty(join->ipAddresses()), "10.0.0.7");
                             EXPECT_EQ(textOrEmpty(join->macAddresses()), "00:11:22:33:44:55");
                             // With flags false the feature vector is empty but still present, so
                             // the pointer must not be null.
                             ASSERT_NE(join->features(), nullptr) << "features is always written";
                             EXPECT_EQ(std::vector<std::int16_t>(join->features()->begin(), join->features()->end()),
                                       std::vector<std::int16_t>(features.begin(), features.end()));
                             EXPECT_EQ(join->isPremium(), flags);
                             EXPECT_EQ(join->hasActiveUserSession(), flags);
                             EXPECT_EQ(textOrEmpty(join->deviceName()), "Reception PC");
                             EXPECT_EQ(join->isKioskMode(), flags);
                             // Strings are written even when empty, unlike scalars equal to their
                             // default.
                             EXPECT_TRUE(has(join, 32)) << "elevationFlowId is written also when empty";
                             EXPECT_EQ(textOrEmpty(join->elevationFlowId()), flags ? "flow-1" : "");
                             EXPECT_FALSE(join->reservedFlag());
                             // reservedFlag is false, which is its default, so slot 34 is left
                             // out.
                             EXPECT_FALSE(has(join, 34));
                             EXPECT_FALSE(has(join, 36)) << "reservedText3 is never written";
                         }});
    }
    // Heartbeat has no fields, so only the union type is checked.
    cases.push_back({"Heartbeat", ComposeHeartbeat(), [](Message const& message) {
                         EXPECT_NE(payloadAs<AppletToBackend::Heartbeat>(message, AppletToBackend::Payload_Heartbeat),
                                   nullptr);
                     }});

    // Session commands.
    cases.push_back({"CustomerSessionEnd", ComposeCustomerSessionEnd(kSessionId), [](Message const& message) {
                         auto const* end = commandAs<SessionCommands::CustomerSessionEnd>(
                             message, SessionCommands::SessionCommand_CustomerSessionEnd);
                         ASSERT_NE(end, nullptr);
                         // flag reads back true even though slot 4 is absent, because true is the
                         // schema default.
                         EXPECT_TRUE(end->flag());
                         EXPECT_FALSE(has(end, 4)) << "true is the default";
                     }});
    cases.push_back({"ReportCustomerRebooting", ComposeReportCustomerRebooting(kSessionId), [](Message const& message) {
                         EXPECT_NE(commandAs<SessionCommands::ReportCustomerRebooting>(
                                       message, SessionCommands::SessionCommand_ReportCustomerRebooting),
                                   nullptr);
                     }});
    cases.push_back(
        {"MediaMessage", ComposeMediaMessage(kSessionId, R"({"sdp":"answer"})"), [](Message const& message) {
             auto const* media = commandAs<SessionCommands::MediaSessionCommandPayload>(
                 message, SessionCommands::SessionCommand_MediaSessionCommandPayload);
             ASSERT_NE(media, nullptr);
             ASSERT_NE(media->command_as_MediaAnswer(), nullptr);
             EXPECT_EQ(textOrEmpty(media->command_as_MediaAnswer()->message()), R"({"sdp":"answer"})");
         }});
    cases.push_back({"SendChatMessage", ComposeSendChatMessage(kSessionId, "Grüezi"), [](Message const& message) {
                         auto const* chat = commandAs<SessionCommands::SendChatMessage>(
                             message, SessionCommands::SessionCommand_SendChatMessage);
                         ASSERT_NE(chat, nullptr);
                         EXPECT_EQ(textOrEmpty(chat->message()), "Grüezi");
                     }});
    // An empty chat text is still written as an empty string, so slot 4 is present.
    cases.push_back({"SendChatMessage empty", ComposeSendChatMessage(kSessionId, ""), [](Message const& message) {
                         auto const* chat = commandAs<SessionCommands::SendChatMessage>(
                             message, SessionCommands::SessionCommand_SendChatMessage);
                         ASSERT_NE(chat, nullptr);
                         EXPECT_TRUE(has(chat, 4)) << "an empty text is written";
                     }});
    cases.push_back({"StartRemotePrinting", ComposeStartRemotePrinting(kSessionId, "/home/ann/print me.pdf"),
                     [](Message const& message) {
                         auto const* printing = commandAs<SessionCommands::StartRemotePrinting>(
                             message, SessionCommands::SessionCommand_StartRemotePrinting);
                         ASSERT_NE(printing, nullptr);
                         EXPECT_EQ(textOrEmpty(printing->filePath()), "/home/ann/print me.pdf");
                         // The second field of StartRemotePrinting is never set by this composer,
                         // so slot 6 stays absent.
                         EXPECT_FALSE(has(printing, 6));
                     }});
    for (auto const command : {CustomerScreenSharingCommand::Pause, CustomerScreenSharingCommand::Resume}) {
        // Pause is paired with RemoteControl and Resume with RemoteView, so the two loop passes
        // cover both access types.
        bool const pause = command == CustomerScreenSharingCommand::Pause;
        cases.push_back(
            {pause ? "ScreenShare Pause" : "ScreenShare Resume",
             ComposeSendCustomerScreenShareCommand(kSessionId, command,
                                                   pause ? RemoteAccessTypes::RemoteAccessType_RemoteControl
                                                         : RemoteAccessTypes::RemoteAccessType_RemoteView),
             [=](Message const& message) {
                 auto const* access = commandAs<RemoteAccessCommands::RemoteAccessCommandPayload>(
                     message, SessionCommands::
                                  SessionCommand_KinloProtocol_Session_RemoteAccessCommands_RemoteAccessCommandPayload);
                 ASSERT_NE(access, nullptr);
                 EXPECT_EQ(access->command_type(), pause ? RemoteAccessCommands::RemoteAccessCommand_Pause
                                                         : RemoteAccessCommands::RemoteAccessCommand_Resume);
                 // Pause and Resume are union members, so the command table must exist even though
                 // it is not read further.
                 EXPECT_NE(access->command(), nullptr);
                 // accessType is expected to read 1 for RemoteControl and 0 for RemoteView.
                 EXPECT_EQ(access->accessType(), pause ? 1 : 0);
             }});
    }

    // File-transfer events: sizes in KiB, rounded down, from 64-bit sizes.
    cases.push_back(uploadStarted(1023, 0, true));
    // 1536 / 1024 = 1.5, rounded down to 1. isAutoDownload false also makes slot 10 present.
    cases.push_back(uploadStarted(1536, 1, false));
    // 3 GiB = 3 × 2^30 bytes, which gives 3 × 2^20 = 3145728 KiB. That checks a size above 32 bits
    // still fits after division.
    cases.push_back(uploadStarted(std::int64_t{3} << 30, 3 << 20, true));
    // A size of -1 is expected to come back as -1 KiB, not to be rounded.
    cases.push_back(uploadStarted(-1, -1, true));
    // Only the guid is checked; the name, size and auto-download flag passed in are not read back.
    cases.push_back({"UploadFinished", ComposeUploadFinishedMessage(kSessionId, transfer("guid-2", "a.txt", 5, true)),
                     [](Message const& message) {
                         auto const* finished = fileTransferAs<FileTransferEvents::UploadFinished>(
                             message, FileTransferEvents::FileTransferEvent_UploadFinished);
                         ASSERT_NE(finished, nullptr);
                         EXPECT_EQ(textOrEmpty(finished->fileGuid()), "guid-2");
                     }});
    cases.push_back(
        {"DownloadStarted", ComposeDownloadStartedMessage(kSessionId, "guid-3"), [](Message const& message) {
             auto const* started = fileTransferAs<FileTransferEvents::DownloadStarted>(
                 message, FileTransferEvents::FileTransferEvent_DownloadStarted);
             ASSERT_NE(started, nullptr);
             EXPECT_EQ(textOrEmpty(started->fileGuid()), "guid-3");
         }});
    cases.push_back({"Cancelled", ComposeCancelledMessage(kSessionId, "guid-4"), [](Message const& message) {
                         auto const* cancelled = fileTransferAs<FileTransferEvents::Cancelled>(
                             message, FileTransferEvents::FileTransferEvent_Cancelled);
                         ASSERT_NE(cancelled, nullptr);
                         EXPECT_EQ(textOrEmpty(cancelled->fileGuid()), "guid-4");
                         // Cancelled, like UploadStarted, is expected to report the Applet as its
                         // source.
                         EXPECT_EQ(cancelled->source(), FileTransferEvents::Source_Applet);
                     }});

    // Customer events.
    cases.push_back(emptyEvent<CustomerEvents::ResetMediaConnection>(
        "ResetMediaConnection", ComposeResetMediaConnection(), CustomerEvents::CustomerEvent_ResetMediaConnection));
    cases.push_back({"ClipboardChanged", ComposeClipboardChanged("copied\ntext"), [](Message const& message) {
                         auto const* clipboard = customerEventAs<CustomerEvents::ClipboardTextChanged>(
                             message, CustomerEvents::CustomerEvent_ClipboardTextChanged);
                         ASSERT_NE(clipboard, nullptr);
                         EXPECT_EQ(textOrEmpty(clipboard->text()), "copied\ntext");
                     }});
    // Reasons 0, 1 and 2 are expected to be kept as they are.
    cases.push_back(serviceStatus("CredentialsNeeded 0", CredentialsNeeded{0},
                                  CustomerEvents::ServiceElevationEvents_CredentialsNeeded, 0));
    cases.push_back(serviceStatus("CredentialsNeeded 1", CredentialsNeeded{1},
                                  CustomerEvents::ServiceElevationEvents_CredentialsNeeded, 1));
    cases.push_back(serviceStatus("CredentialsNeeded 2", CredentialsNeeded{2},
                                  CustomerEvents::ServiceElevationEvents_CredentialsNeeded, 2));
    // Reason 7 has no mapping and is expected to read back as 0.
    cases.push_back(serviceStatus("CredentialsNeeded 7", CredentialsNeeded{7},
                                  CustomerEvents::ServiceElevationEvents_CredentialsNeeded, 0));
    cases.push_back(serviceStatus("WaitingForCustomerToAcceptUAC", WaitingForCustomerToAcceptUAC{},
                                  CustomerEvents::ServiceElevationEvents_WaitingForCustomerToAcceptUAC, {}));
    cases.push_back(serviceStatus("ElevationStarted", ElevationStarted{},
                                  CustomerEvents::ServiceElevationEvents_ElevationStarted, {}));
    // ElevationFailed keeps reason 1.
    cases.push_back(serviceStatus("ElevationFailed 1", ElevationFailed{1},
                                  CustomerEvents::ServiceElevationEvents_ElevationFailed, 1));
    // ElevationFailed with reason 3 has no mapping and is expected to read back as 0.
    cases.push_back(serviceStatus("ElevationFailed 3", ElevationFailed{3},
                                  CustomerEvents::ServiceElevationEvents_ElevationFailed, 0));
    cases.push_back(serviceStatus("AlreadyElevated", AlreadyElevated{},
                                  CustomerEvents::ServiceElevationEvents_AlreadyElevated, {}));
    // Events 0, 1 and 2 are kept, while 3 and -1 both collapse to 2. Each value is expected to be
    // written only when it is non-zero.
    for (auto const& [event, reported] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 2}, {-1, 2}}) {
        cases.push_back(scalarEvent(fmt::format("UnattendedDeploy {}", event),
                                    ComposeUnattendedDeployMessage(UnattendedDeployEvents{event}),
                                    CustomerEvents::CustomerEvent_UnattendedDeployEvent,
                                    &CustomerEvents::UnattendedDeployEvent::event, reported, reported != 0));
    }
    // The customer's answer to remote control: a console without user
    // outranks the answer, and a decline is reported as one.
    for (auto const& [accepted, noUser, result] :
         {std::tuple{true, false, 1}, {false, false, 0}, {true, true, 2}, {false, true, 2}}) {
        // The result must be 1 for accepted, 0 for declined (left out as the default) and 2
        // whenever there is no user, whatever the answer.
        cases.push_back(scalarEvent(fmt::format("RemoteControlPermission accepted {} noUser {}", accepted, noUser),
                                    ComposeRemoteControlPermissionMessage(accepted, noUser),
                                    CustomerEvents::CustomerEvent_RemoteControlPermission,
                                    &CustomerEvents::RemoteControlPermission::result, std::int8_t(result),
                                    result != 0));
    }
    // Autologon events 1 and 2 trade places on the wire, and 0 stays 0.
    for (auto const& [event, reported] : {std::pair{0, 0}, {1, 2}, {2, 1}}) {
        cases.push_back(scalarEvent(fmt::format("Autologon {}", event),
                                    ComposeAutologonEventMessage(AutologonEvent{event}),
                                    CustomerEvents::CustomerEvent_AutologonEvent,
                                    &CustomerEvents::AutologonEvent::event, reported, reported != 0));
    }
    // Active is the only state without a paused reason.
    cases.push_back(rcState(RcState::Active, {}));
    // InputFail becomes Paused with reason 0. The other paused states map to reasons 1 through 4
    // in order.
    cases.push_back(rcState(RcState::InputFail, 0));
    cases.push_back(rcState(RcState::Paused, 1));
    cases.push_back(rcState(RcState::CustomerControlling, 2));
    cases.push_back(rcState(RcState::PausedOther, 3));
    cases.push_back(rcState(RcState::RdpWindowMinimized, 4));
    // Lock, unlock, sign-out and sign-in are expected to map to 0 through 3. Only ScreenLock (0)
    // leaves slot 4 absent.
    for (auto const& [event, reported] : {std::pair{common::SessionChangeEvent::ScreenLock, 0},
                                          {common::SessionChangeEvent::ScreenUnlock, 1},
                                          {common::SessionChangeEvent::SignOut, 2},
                                          {common::SessionChangeEvent::SignIn, 3}}) {
        cases.push_back(scalarEvent(fmt::format("LoginScreen {}", common::toString(event)),
                                    ComposeLoginScreenEvent(event), CustomerEvents::CustomerEvent_LoginScreenEvent,
                                    &CustomerEvents::LoginScreenEvent::event, std::int8_t(reported), reported != 0));
    }
    // Initialisation and event-block failures swap places on the wire.
    for (auto const& [type, reported] :
         {std::pair{FatalErrorType::MediaSessionFailure, CustomerEvents::FailureType_MediaSessionFailure},
          {FatalErrorType::InitFailed, CustomerEvents::FailureType_InitFailed},
          {FatalErrorType::EventBlockSenderFailure, CustomerEvents::FailureType_EventBlockSenderFailure},
          {FatalErrorType::DataChannelInitFailed, CustomerEvents::FailureType_DataChannelInitFailed},
          {FatalErrorType::DataChannelConnectionLost, CustomerEvents::FailureType_DataChannelConnectionLost}}) {
        // The case name uses the numeric error type, and every case sends the same message text.
        cases.push_back({fmt::format("ComponentFailure {}", static_cast<int>(type)),
                         ComposeComponentFailureMessage(type, "capture stopped"), [=](Message const& message) {
                             auto const* failure = customerEventAs<CustomerEvents::NativeComponentFailure>(
                                 message, CustomerEvents::CustomerEvent_NativeComponentFailure);
                             ASSERT_NE(failure, nullptr);
                             EXPECT_EQ(failure->failureType(), reported);
                             EXPECT_EQ(textOrEmpty(failure->message()), "capture stopped");
                         }});
    }
    // Both texts are expected back in the order they were passed.
    cases.push_back({"H7MV4AutoLoginAvailable", ComposeH7MV4AutoLoginAvailableMessage("first", "second"),
                     [](Message const& message) {
                         auto const* available = customerEventAs<CustomerEvents::H7MV4AutoLoginAvailable>(
                             message, CustomerEvents::CustomerEvent_H7MV4AutoLoginAvailable);
                         ASSERT_NE(available, nullptr);
                         EXPECT_EQ(textOrEmpty(available->firstText()), "first");
                         EXPECT_EQ(textOrEmpty(available->secondText()), "second");
                     }});
    // The unavailable variant is a table without fields, so only its union type is checked.
    cases.push_back(emptyEvent<CustomerEvents::H7MV4AutoLoginUnavailable>(
        "H7MV4AutoLoginUnavailable", ComposeH7MV4AutoLoginUnavailableMessage(),
        CustomerEvents::CustomerEvent_H7MV4AutoLoginUnavailable));
    // The composer writes true, and true is the default, so the flag reads true but slot 4 is
    // absent.
    cases.push_back(scalarEvent("ForcedSessionTakeover", ComposeForcedSessionTakeoverMessage(),
                                CustomerEvents::CustomerEvent_ForcedSessionTakeover,
                                &CustomerEvents::ForcedSessionTakeover::flag, true, false));
    for (bool const value : {true, false}) {
        // For these three events true is written and false is left out as the default.
        cases.push_back(scalarEvent(fmt::format("BlankScreenResult {}", value), ComposeBlankScreenResultMessage(value),
                                    CustomerEvents::CustomerEvent_BlankScreenResult,
                                    &CustomerEvents::BlankScreenResult::success, value, value));
        cases.push_back(scalarEvent(fmt::format("WallpaperResult {}", value), ComposeWallpaperResultMessage(value),
                                    CustomerEvents::CustomerEvent_ToggleWallpaperResult,
                                    &CustomerEvents::ToggleWallpaperResult::success, value, value));
        // UAC presence is inverted: present becomes state 0 (omitted), and absent becomes state 1
        // (written).
        cases.push_back(scalarEvent(fmt::format("UACPresence {}", value), ComposeUACPresence(value),
                                    CustomerEvents::CustomerEvent_UacEvent, &CustomerEvents::UacEvent::state,
                                    std::int16_t(value ? 0 : 1), !value));
        cases.push_back(scalarEvent(fmt::format("EndUserInputToggle {}", value),
                                    ComposeEndUserInputToggleMessage(value),
                                    CustomerEvents::CustomerEvent_EndUserInputToggled,
                                    &CustomerEvents::EndUserInputToggled::enabled, value, value));
    }
    // Capturers 0 and 1 are kept, while 5 has no mapping and is expected to read back as 0.
    for (auto const& [capturer, result] : {std::pair{0, 0}, {1, 1}, {5, 0}}) {
        cases.push_back(scalarEvent(fmt::format("SelectScreenCapturerResult {}", capturer),
                                    ComposeSelectScreenCapturerResultMessage(SelectScreenCapturerResultEvent{capturer}),
                                    CustomerEvents::CustomerEvent_SelectScreenCapturerResult,
                                    &CustomerEvents::SelectScreenCapturerResult::result, std::int8_t(result),
                                    result != 0));
    }
    cases.push_back(
        {"DesktopSessionsChanged",
         ComposeDesktopSessionsChangedMessage({{9, desktopSession("bob", 9, DS::Console, DS::Connected)},
                                               {2, desktopSession("ann", 2, DS::RDP, DS::Active)},
                                               {5, desktopSession("", 5, DS::ICA, DS::Disconnected)}},
                                              common::SessionId(2)),
         [](Message const& message) {
             auto const* changed = customerEventAs<CustomerEvents::DesktopSessionsChanged>(
                 message, CustomerEvents::CustomerEvent_DesktopSessionsChanged);
             ASSERT_NE(changed, nullptr);
             EXPECT_EQ(changed->activeSessionId(), 2u);
             ASSERT_NE(changed->sessions(), nullptr);
             struct Expected {
                 std::uint64_t id;
                 CustomerEvents::DesktopProtocolType protocolType;
                 CustomerEvents::DesktopSessionState state;
                 std::string user;
             };
             // RDP maps to Rdp, while Console and ICA both map to Other. Connected is kept, and
             // Active and Disconnected both map to Other.
             std::vector<Expected> const expected = {
                 {2, CustomerEvents::DesktopProtocolType_Rdp, CustomerEvents::DesktopSessionState_Other, "ann"},
                 {5, CustomerEvents::DesktopProtocolType_Other, CustomerEvents::DesktopSessionState_Other, ""},
                 {9, CustomerEvents::DesktopProtocolType_Other, CustomerEvents::DesktopSessionState_Connected, "bob"}};
             ASSERT_EQ(changed->sessions()->size(), expected.size());
             for (std::size_t i = 0; i < expected.size(); ++i) {
                 auto const* session = changed->sessions()->Get(static_cast<flatbuffers::uoffset_t>(i));
                 EXPECT_EQ(session->sessionId(), expected[i].id);
                 EXPECT_EQ(session->protocolType(), expected[i].protocolType);
                 EXPECT_EQ(session->state(), expected[i].state);
                 // Slot 10 is userName. Session 5 has an empty user, and its string must still be
                 // present.
                 EXPECT_TRUE(has(session, 10)) << "the user name is written also when empty";
                 EXPECT_EQ(textOrEmpty(session->userName()), expected[i].user);
             }
         }});
    // With no sessions, the list is written empty rather than left out, and the active id is
    // expected to be kNoSession.
    cases.push_back({"DesktopSessionsChanged none", ComposeDesktopSessionsChangedMessage({}, common::SessionId()),
                     [](Message const& message) {
                         auto const* changed = customerEventAs<CustomerEvents::DesktopSessionsChanged>(
                             message, CustomerEvents::CustomerEvent_DesktopSessionsChanged);
                         ASSERT_NE(changed, nullptr);
                         ASSERT_NE(changed->sessions(), nullptr) << "an empty list is written";
                         EXPECT_EQ(changed->sessions()->size(), 0u);
                         EXPECT_EQ(changed->activeSessionId(), common::SessionId::kNoSession);
                     }});

    // File-browser responses.
    common::FMFolderContent listing;
    listing.path = "/home/ann";
    // The 5 GiB file size checks that 64-bit sizes survive, and the folder uses -1 for its size
    // and timestamp.
    listing.entries = {
        {"notes.txt", std::int64_t{5} << 30, 1700000000, false}, {"Documents", -1, -1, true}, {"empty", 0, 0, false}};
    listing.error = common::FMFolderContent::PermissionDenied;
    cases.push_back({"FolderContent", ComposeFolderContentMessage(listing), [](Message const& message) {
                         auto const* content = responseAs<FileBrowserResponses::FolderContent>(
                             message, FileBrowserResponses::FileBrowserResponse_FolderContent);
                         ASSERT_NE(content, nullptr);
                         EXPECT_EQ(textOrEmpty(content->path()), "/home/ann");
                         // Slots 6 and 8 of FolderContent are never filled by the composer for
                         // this input.
                         EXPECT_FALSE(has(content, 6));
                         EXPECT_FALSE(has(content, 8));
                         EXPECT_EQ(content->error(), FileBrowserResponses::FolderContentError_PermissionDenied);
                         ASSERT_NE(content->entries(), nullptr);
                         ASSERT_EQ(content->entries()->size(), 3u);
                         auto const* file = content->entries()->Get(0)->item_as_File();
                         ASSERT_NE(file, nullptr);
                         EXPECT_EQ(textOrEmpty(file->name()), "notes.txt");
                         EXPECT_EQ(file->size(), std::int64_t{5} << 30);
                         EXPECT_EQ(file->lastModified(), 1700000000);
                         auto const* folder = content->entries()->Get(1)->item_as_Folder();
                         ASSERT_NE(folder, nullptr);
                         EXPECT_EQ(textOrEmpty(folder->name()), "Documents");
                         // A zero-size file is still written as a File entry with size 0.
                         auto const* empty = content->entries()->Get(2)->item_as_File();
                         ASSERT_NE(empty, nullptr);
                         EXPECT_EQ(textOrEmpty(empty->name()), "empty");
                         EXPECT_EQ(empty->size(), 0);
                     }});
    // A default-built listing still writes its empty path (slot 4) and an empty entries vector,
    // and reports NoError.
    cases.push_back({"FolderContent empty", ComposeFolderContentMessage({}), [](Message const& message) {
                         auto const* content = responseAs<FileBrowserResponses::FolderContent>(
                             message, FileBrowserResponses::FileBrowserResponse_FolderContent);
                         ASSERT_NE(content, nullptr);
                         EXPECT_TRUE(has(content, 4));
                         ASSERT_NE(content->entries(), nullptr);
                         EXPECT_EQ(content->entries()->size(), 0u);
                         EXPECT_EQ(content->error(), FileBrowserResponses::FolderContentError_NoError);
                     }});
    for (auto const permission :
         {FileBrowserPermission::Pending, FileBrowserPermission::Granted, FileBrowserPermission::Declined}) {
        // The enum's numeric value is expected unchanged in the response's result field.
        auto const number = static_cast<std::int8_t>(permission);
        cases.push_back({fmt::format("FileBrowserPermissionResponse {}", number),
                         ComposeFileBrowserPermissionResponse(permission), [=](Message const& message) {
                             auto const* response = responseAs<FileBrowserResponses::FileBrowserPermissionResponse>(
                                 message, FileBrowserResponses::FileBrowserResponse_FileBrowserPermissionResponse);
                             ASSERT_NE(response, nullptr);
                             EXPECT_EQ(response->result(), number);
                         }});
    }
    return cases;
}

TEST(MessageComposer, EveryMessageVerifiesAndReadsBack)
{
    // ASSERT inside the loop returns from the whole test, so the first case whose buffer is empty
    // or fails to verify stops all later cases.
    for (auto const& c : everyComposedMessage()) {
        SCOPED_TRACE(c.name);
        // An empty buffer is what composers return for unmapped values, so an empty one here means
        // a mapping failed.
        ASSERT_FALSE(c.bytes.empty());
        // Only a verified root is handed to the checks, so their field reads never touch
        // unverified offsets.
        auto const* message = protocol::verifiedRoot<Message>(c.bytes);
        ASSERT_NE(message, nullptr) << "does not verify";
        c.check(*message);
    }
}

// Values without a mapping: the assertion names them, and the caller gets an
// empty buffer (nothing to send) or a message whose innermost value is missing.
TEST(MessageComposer, ValuesWithoutMappingAreAsserted)
{
    // The three shapes a refused value can take: no bytes at all, a customer event with no event
    // table, or a session command with no command table.
    enum class Outcome { Empty, CustomerEventWithoutValue, SessionCommandWithoutValue };
    struct Refusal {
        std::function<ByteBuffer()> compose;
        std::string assertion;
        Outcome outcome;
    };
    // Each value lies outside its composer's mapping: autologon 3 and -1, an unhandled error type
    // and the raw number 6, permission 3, session events EndSession and None, and screen-share
    // command 2.
    std::vector<Refusal> const refusals = {
        {[] { return ComposeAutologonEventMessage(AutologonEvent{3}); }, "Unhandled autologon event", Outcome::Empty},
        {[] { return ComposeAutologonEventMessage(AutologonEvent{-1}); }, "Unhandled autologon event", Outcome::Empty},
        {[] { return ComposeComponentFailureMessage(FatalErrorType::ZeroTrustVaultValidationFailed, "x"); },
         "Not handled type in ComposeComponentFailureMessage!", Outcome::Empty},
        {[] { return ComposeComponentFailureMessage(static_cast<FatalErrorType>(6), "x"); },
         "Not handled type in ComposeComponentFailureMessage!", Outcome::Empty},
        {[] { return ComposeFileBrowserPermissionResponse(static_cast<FileBrowserPermission>(3)); },
         "Unhandled file browser permission", Outcome::Empty},
        {[] { return ComposeLoginScreenEvent(common::SessionChangeEvent::EndSession); },
         "Not handled type in ComposeLoginScreenEvent!", Outcome::CustomerEventWithoutValue},
        {[] { return ComposeLoginScreenEvent(common::SessionChangeEvent::None); },
         "Not handled type in ComposeLoginScreenEvent!", Outcome::CustomerEventWithoutValue},
        {[] {
             return ComposeSendCustomerScreenShareCommand(kSessionId, static_cast<CustomerScreenSharingCommand>(2),
                                                          RemoteAccessTypes::RemoteAccessType_RemoteControl);
         },
         "Not handled type in ComposeSendCustomerPausedScreenShare!", Outcome::SessionCommandWithoutValue},
    };
    for (auto const& refusal : refusals) {
        SCOPED_TRACE(refusal.assertion);
        // Created fresh in each iteration, before compose runs, so the check below only sees what
        // this one call logged.
        fixtures::LogCapture log;
        auto const bytes = refusal.compose();
        EXPECT_TRUE(log.has("assert", "error", refusal.assertion));
        switch (refusal.outcome) {
        case Outcome::Empty: EXPECT_TRUE(bytes.empty()); break;
        case Outcome::CustomerEventWithoutValue: {
            // The event value is required: such a message does not verify.
            EXPECT_EQ(protocol::verifiedRoot<Message>(bytes), nullptr);
            auto const* payload = flatbuffers::GetRoot<Message>(bytes.data())
                                      ->payload_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload();
            ASSERT_NE(payload, nullptr);
            EXPECT_EQ(payload->event_type(), CustomerEvents::CustomerEvent_LoginScreenEvent);
            // The union type is set, but its member table is absent.
            EXPECT_EQ(payload->event(), nullptr);
            break;
        }
        case Outcome::SessionCommandWithoutValue: {
            // Unlike the customer event, a session command with no command member still verifies,
            // so the verified root can be used here.
            auto const* message = protocol::verifiedRoot<Message>(bytes);
            ASSERT_NE(message, nullptr);
            auto const* payload = message->payload_as_KinloProtocol_Session_SessionCommands_SessionCommandPayload();
            ASSERT_NE(payload, nullptr);
            EXPECT_EQ(
                payload->command_type(),
                SessionCommands::SessionCommand_KinloProtocol_Session_RemoteAccessCommands_RemoteAccessCommandPayload);
            // The command type names the remote-access payload, but its table was never written.
            EXPECT_EQ(payload->command(), nullptr);
            break;
        }
        }
    }
}

} // namespace
} // namespace corvale::service::messagecomposer
