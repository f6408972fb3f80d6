/*
 * Checks that each union member of the backend-to-applet schema survives building and reading back
 * through readBackendMessage. This covers nested session, customer, file transfer, file browser,
 * remote access and media session members. Each test lists one MemberCase per member and hands the
 * list to expectEveryMemberReadsBack with three lambdas: wrap builds the enclosing tables,
 * holderOf walks from the root to the union's holder, and typeOf reads its tag. Further tests pin
 * the declared defaults, the clamp and range rules of the read helpers, and the "backend" error
 * record for bytes that fail to verify.
 */
#include "protocol/backend_messages.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "test_messages.h"

namespace protocol::test {
namespace {

using BackendToApplet::Message;

// One member of a union: how the test builds its table and what the reader
// must find in it, given the table that holds the union.
template <class Holder, class Type>
struct MemberCase {
    // The union tag under test. The holder's tag must equal it after the read, and it also fills
    // the coverage set.
    Type type;
    // Builds the member's own table into the given builder and returns its offset. It runs before
    // wrap because a FlatBuffers table must be finished before any table that refers to it is
    // started.
    std::function<Value(Builder&)> value;
    // Runs only after the message verified, the holder was found and its tag matched. It may
    // therefore dereference the typed accessor of its own member without a null check.
    std::function<void(Holder const&)> check;
};

// Builds every case into a backend message with `wrap`, reads it back through
// the reader, finds the union's holder with `holderOf` and checks its type and
// fields. The cases must cover every member from 1 to `highest`.
template <class Holder, class Type, class Wrap, class HolderOf, class TypeOf>
void expectEveryMemberReadsBack(std::vector<MemberCase<Holder, Type>> const& cases, Type highest, Wrap wrap,
                                HolderOf holderOf, TypeOf typeOf)
{
    // Holds tags as int so they can be compared with the 1..highest range built below. Duplicated
    // cases collapse to one entry, so a duplicate cannot hide a missing member.
    std::set<int> covered;
    for (auto const& member : cases) {
        // Labels every failure below with the member's number, since all cases run in one loop and
        // would otherwise report the same source line.
        SCOPED_TRACE(testing::Message() << "member " << static_cast<int>(member.type));
        // Recorded before anything is built, so a member whose case fails still counts as covered.
        // The coverage check at the end then reports only members with no case at all.
        covered.insert(member.type);
        // A fresh builder per member keeps offsets from one case out of the next buffer.
        auto builder = makeBuilder();
        // The member table is finished first, and its offset is then handed to wrap to be placed
        // inside the outer tables.
        auto const value = member.value(builder);
        // wrap finishes the whole buffer, so bytes holds a complete root message ready for the
        // reader.
        auto const bytes = wrap(builder, member.type, value);
        // Fresh metrics per case, so the empty-records check below sees only this message's
        // records.
        RecordingMetrics metrics;
        auto const* message = readBackendMessage(bytes, metrics);
        // ADD_FAILURE plus continue is used rather than ASSERT, because an ASSERT would return
        // from this helper and silently skip the remaining members and the coverage check.
        if (message == nullptr) {
            ADD_FAILURE() << "the message does not verify";
            continue;
        }
        // A message that verifies must not leave an invalid-message record behind.
        EXPECT_TRUE(metrics.errorRecords.empty());
        // holderOf walks through the outer unions with their typed accessors. These give null when
        // an outer tag names a different member, which is the failure reported next.
        Holder const* holder = holderOf(*message);
        if (holder == nullptr) {
            ADD_FAILURE() << "the union's holder is missing";
            continue;
        }
        // typeOf may also check fields of the holder itself, as the session event test does with
        // the shared id and time.
        EXPECT_EQ(typeOf(*holder), member.type);
        member.check(*holder);
    }
    std::set<int> all;
    // Tag 0 is the FlatBuffers union's NONE value and never a case, so the range starts at 1. For
    // a highest of 4 the expected set is {1, 2, 3, 4}.
    for (int type = 1; type <= highest; ++type) {
        all.insert(type);
    }
    // Fails both when a member has no case and when a case uses a tag above highest.
    EXPECT_EQ(covered, all);
}

// Members without fields: the reader finds the table under its type.
template <class Holder, class Type, class ValueOf>
MemberCase<Holder, Type> withoutFields(Type type, ValueOf valueOf)
{
    // emptyTable builds the member as a table with no fields. A field-free table has nothing to
    // compare, so the check only needs the untyped union pointer to be set.
    return {type, emptyTable, [valueOf](Holder const& holder) { EXPECT_NE(valueOf(holder), nullptr); }};
}

std::vector<std::int16_t> features(flatbuffers::Vector<std::int16_t> const* vector)
{
    // An absent vector reads as an empty list, so it compares equal to an empty expectation
    // instead of being dereferenced.
    return vector == nullptr ? std::vector<std::int16_t>() : std::vector<std::int16_t>(vector->begin(), vector->end());
}

ByteBuffer sessionEventMessage(Builder& builder, SessionEvents::SessionEvent type, Value value)
{
    // Every event goes out with id event-7 and time 1234. The session event test checks both
    // through its typeOf lambda, once per member.
    return backendMessage(builder, BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload,
                          sessionEvent(builder, type, value, "event-7", 1234));
}

template <class Table>
Table const* asTable(ByteBuffer const& bytes)
{
    // Reads the root without verification. It is only applied to buffers this file has just
    // finished itself.
    return flatbuffers::GetRoot<Table>(bytes.data());
}

SessionEvents::SessionEventPayload const* sessionEventOf(Message const& message)
{
    // Null when the message's payload is another root member, which makes
    // expectEveryMemberReadsBack report a missing holder.
    return message.payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload();
}

TEST(BackendMessages, EveryRootPayloadReadsBack)
{
    using Case = MemberCase<Message, BackendToApplet::Payload>;
    // One case per root payload member. The message itself is the union's holder here, so holderOf
    // at the end returns its argument.
    std::vector<Case> cases = {
        {BackendToApplet::Payload_Heartbeat, emptyTable,
         [](Message const& message) { EXPECT_NE(message.payload_as_Heartbeat(), nullptr); }},
        {BackendToApplet::Payload_ConnectToSessionAccepted,
         [](Builder& builder) {
             // The two missed events are built before the accepted table so it can refer to them.
             // One has a nested PickedUp table and the other an empty RecordingStarted table.
             std::vector<flatbuffers::Offset<SessionEvents::SessionEventPayload>> missed = {
                 SessionEvents::CreateSessionEventPayloadDirect(
                     builder, "event-1", 5, "", SessionEvents::SessionEvent_PickedUp,
                     SessionEvents::CreatePickedUpDirect(builder, "Ann").Union()),
                 SessionEvents::CreateSessionEventPayloadDirect(builder, "event-2", 6, "",
                                                                SessionEvents::SessionEvent_RecordingStarted,
                                                                emptyTable(builder)),
            };
             // Feature constants are stored as an int16 vector, the same element type that
             // features() copies back out.
             std::vector<std::int16_t> enabled = {Features::Feature_Chat, Features::Feature_FileTransfer};
             // The Direct form builds the description string and both vectors from these pointers
             // before starting its own table.
             return BackendToApplet::CreateConnectToSessionAcceptedDirect(builder, "welcome", &missed, &enabled)
                 .Union();
         },
         [](Message const& message) {
             auto const* accepted = message.payload_as_ConnectToSessionAccepted();
             EXPECT_EQ(textOrEmpty(accepted->description()), "welcome");
             EXPECT_EQ(features(accepted->features()),
                       (std::vector<std::int16_t>{Features::Feature_Chat, Features::Feature_FileTransfer}));
             auto const* missed = accepted->missedEvents();
             // ASSERT inside a check lambda returns only from the lambda, so Get(1) is never
             // reached when the count is wrong.
             ASSERT_EQ(missed->size(), 2u);
             EXPECT_EQ(textOrEmpty(missed->Get(0)->id()), "event-1");
             EXPECT_EQ(missed->Get(0)->time(), 5);
             EXPECT_EQ(textOrEmpty(missed->Get(0)->event_as_PickedUp()->technicianName()), "Ann");
             // The second event has no fields, so only its tag is compared.
             EXPECT_EQ(missed->Get(1)->event_type(), SessionEvents::SessionEvent_RecordingStarted);
         }},
        {BackendToApplet::Payload_ConnectToSessionRejected,
         [](Builder& builder) { return BackendToApplet::CreateConnectToSessionRejectedDirect(builder, "no").Union(); },
         [](Message const& message) {
             EXPECT_EQ(textOrEmpty(message.payload_as_ConnectToSessionRejected()->text()), "no");
         }},
        {BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload,
         [](Builder& builder) {
             // Built by the shared sessionEvent helper with its own id and time, unlike the fixed
             // event-7 and 1234 that sessionEventMessage writes.
             return sessionEvent(builder, SessionEvents::SessionEvent_RecordingStopped, emptyTable(builder), "event-9",
                                 77);
         },
         [](Message const& message) {
             auto const* event = sessionEventOf(message);
             EXPECT_EQ(textOrEmpty(event->id()), "event-9");
             EXPECT_EQ(event->time(), 77);
             EXPECT_EQ(event->event_type(), SessionEvents::SessionEvent_RecordingStopped);
         }},
        {BackendToApplet::Payload_MediaMessage,
         [](Builder& builder) {
             return BackendToApplet::CreateMediaMessageDirect(builder, "first", "second", R"({"type":"offer"})")
                 .Union();
         },
         [](Message const& message) {
             // The media text is JSON carried as one plain string and read back byte for byte.
             // Only this third field is checked here.
             EXPECT_EQ(textOrEmpty(message.payload_as_MediaMessage()->message()), R"({"type":"offer"})");
         }},
        {BackendToApplet::Payload_RebootRequest,
         [](Builder& builder) { return BackendToApplet::CreateRebootRequest(builder, 2).Union(); },
         [](Message const& message) { EXPECT_EQ(readRebootMode(*message.payload_as_RebootRequest()), 2); }},
        {BackendToApplet::Payload_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload,
         [](Builder& builder) {
             // A nested command payload with a field-free member. EveryCustomerCommandReadsBack
             // covers each command member in depth.
             return CustomerCommands::CreateCustomerCommandPayload(
                        builder, CustomerCommands::CustomerCommand_LoginRequest, emptyTable(builder))
                 .Union();
         },
         [](Message const& message) {
             EXPECT_EQ(message.payload_as_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload()
                           ->command_type(),
                       CustomerCommands::CustomerCommand_LoginRequest);
         }},
        {BackendToApplet::Payload_OpenWebsite,
         [](Builder& builder) {
             return BackendToApplet::CreateOpenWebsiteDirect(builder, "firefox", "https://example.org/").Union();
         },
         [](Message const& message) {
             EXPECT_EQ(textOrEmpty(message.payload_as_OpenWebsite()->browser()), "firefox");
             EXPECT_EQ(textOrEmpty(message.payload_as_OpenWebsite()->url()), "https://example.org/");
         }},
        {BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload,
         [](Builder& builder) {
             return FileBrowserCommands::CreateFileBrowserCommandPayload(
                        builder, FileBrowserCommands::FileBrowserCommand_FileBrowserPermissionRequest,
                        emptyTable(builder))
                 .Union();
         },
         [](Message const& message) {
             EXPECT_EQ(
                 message.payload_as_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload()
                     ->command_type(),
                 FileBrowserCommands::FileBrowserCommand_FileBrowserPermissionRequest);
         }},
        {BackendToApplet::Payload_ConnectToSessionPending,
         [](Builder& builder) {
             return BackendToApplet::CreateConnectToSessionPendingDirect(builder, "wait").Union();
         },
         [](Message const& message) {
             EXPECT_EQ(textOrEmpty(message.payload_as_ConnectToSessionPending()->text()), "wait");
         }},
        {BackendToApplet::Payload_ConnectionEstablished,
         [](Builder& builder) { return BackendToApplet::CreateConnectionEstablished(builder, -5, 1000, 2000, -1).Union(); },
         [](Message const& message) {
             // The heartbeat period -5 and the ping timeout -1 were written negative, and
             // readConnectionSettings clamps both to 0. The two positive values pass through.
             EXPECT_EQ(readConnectionSettings(*message.payload_as_ConnectionEstablished()),
                       (ConnectionSettings{0, 1000, 2000, 0}));
         }},
    };
    expectEveryMemberReadsBack(
        cases, BackendToApplet::Payload_MAX,
        [](Builder& builder, BackendToApplet::Payload type, Value value) {
            // Only the root wrapper is needed here. Because highest is Payload_MAX, every root
            // member must have a case above.
            return backendMessage(builder, type, value);
        },
        [](Message const& message) { return &message; },
        [](Message const& message) { return message.payload_type(); });
}

TEST(BackendMessages, EverySessionEventReadsBack)
{
    using Payload = SessionEvents::SessionEventPayload;
    using Case = MemberCase<Payload, SessionEvents::SessionEvent>;
    // Builds cases for session events without fields, checked through the untyped event pointer.
    auto empty = [](SessionEvents::SessionEvent type) {
        return withoutFields<Payload>(type, [](Payload const& payload) { return payload.event(); });
    };
    std::vector<Case> cases = {
        {SessionEvents::SessionEvent_Initiated,
         [](Builder& builder) { return SessionEvents::CreateInitiated(builder, 42).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.event_as_Initiated()->firstValue(), 42); }},
        {SessionEvents::SessionEvent_CustomerConnected,
         [](Builder& builder) { return SessionEvents::CreateCustomerConnected(builder, 3, 4).Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(payload.event_as_CustomerConnected()->firstValue(), 3);
             EXPECT_EQ(payload.event_as_CustomerConnected()->secondValue(), 4);
         }},
        {SessionEvents::SessionEvent_PickedUp,
         [](Builder& builder) { return SessionEvents::CreatePickedUpDirect(builder, "Ann", true).Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.event_as_PickedUp()->technicianName()), "Ann");
             // The flag is passed as true here. Transferred below leaves it out and reads false.
             EXPECT_TRUE(payload.event_as_PickedUp()->flag());
         }},
        {SessionEvents::SessionEvent_Ended,
         [](Builder& builder) {
             // The end reason is a schema enum and is compared by its named constant.
             return SessionEvents::CreateEnded(builder, SessionEvents::EndReason_TechnicalHoldTimedOut).Union();
         },
         [](Payload const& payload) {
             EXPECT_EQ(payload.event_as_Ended()->reason(), SessionEvents::EndReason_TechnicalHoldTimedOut);
         }},
        {SessionEvents::SessionEvent_PutOnTechnicalHold,
         [](Builder& builder) { return SessionEvents::CreatePutOnTechnicalHold(builder, 9).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.event_as_PutOnTechnicalHold()->firstValue(), 9); }},
        empty(SessionEvents::SessionEvent_ReturnedFromTechnicalHold),
        empty(SessionEvents::SessionEvent_IrrecoverablyInterrupted),
        {SessionEvents::SessionEvent_KinloProtocol_Session_MediaSessionEvents_MediaSessionEventPayload,
         [](Builder& builder) {
             // The member is itself a media session payload with text and an inner tag.
             // EveryMediaSessionEventReadsBack covers that payload's own members.
             return MediaSessionEvents::CreateMediaSessionEventPayloadDirect(
                        builder, "media", MediaSessionEvents::MediaSessionEvent_ThirdMediaSessionEvent,
                        emptyTable(builder))
                 .Union();
         },
         [](Payload const& payload) {
             auto const* media = payload.event_as_KinloProtocol_Session_MediaSessionEvents_MediaSessionEventPayload();
             EXPECT_EQ(textOrEmpty(media->text()), "media");
             EXPECT_EQ(media->event_type(), MediaSessionEvents::MediaSessionEvent_ThirdMediaSessionEvent);
         }},
        empty(SessionEvents::SessionEvent_SmsStatusEvent),
        {SessionEvents::SessionEvent_ChatMessageReceived,
         [](Builder& builder) {
             // MessageSource is built from the raw number 2, and the reader returns that same
             // number.
             return SessionEvents::CreateChatMessageReceivedDirect(builder, SessionEvents::MessageSource(2), "hello",
                                                                   "Bob", 99)
                 .Union();
         },
         [](Payload const& payload) {
             auto const* chat = payload.event_as_ChatMessageReceived();
             EXPECT_EQ(chat->source(), 2);
             EXPECT_EQ(textOrEmpty(chat->message()), "hello");
             EXPECT_EQ(textOrEmpty(chat->sender()), "Bob");
             EXPECT_EQ(chat->time(), 99);
         }},
        empty(SessionEvents::SessionEvent_SnapshotTaken),
        empty(SessionEvents::SessionEvent_RemoteAccessRequested),
        {SessionEvents::SessionEvent_ClipboardSyncToggled,
         [](Builder& builder) { return SessionEvents::CreateClipboardSyncToggled(builder, true).Union(); },
         [](Payload const& payload) { EXPECT_TRUE(payload.event_as_ClipboardSyncToggled()->enabled()); }},
        {SessionEvents::SessionEvent_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload,
         [](Builder& builder) {
             // Two union levels: the session event holds a file transfer payload, which holds a
             // DownloadStarted table built first.
             return FileTransferEvents::CreateFileTransferEventPayload(
                        builder, FileTransferEvents::FileTransferEvent_DownloadStarted,
                        FileTransferEvents::CreateDownloadStartedDirect(builder, "guid-3").Union())
                 .Union();
         },
         [](Payload const& payload) {
             auto const* transfer =
                 payload.event_as_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload();
             EXPECT_EQ(textOrEmpty(transfer->event_as_DownloadStarted()->fileGuid()), "guid-3");
         }},
        {SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload,
         [](Builder& builder) {
             // The peer is made without a role and Started refers to it, so both are finished
             // before the payload that holds them. accessType is set alongside the union.
             auto const started = RemoteAccessEvents::CreateStarted(builder, RemoteAccessEvents::CreatePeer(builder, 5));
             return RemoteAccessEvents::CreateRemoteAccessEventPayload(
                        builder, RemoteAccessEvents::RemoteAccessEvent_Started, started.Union(),
                        KinloProtocol::Session::RemoteAccessTypes::RemoteAccessType_RemoteControl)
                 .Union();
         },
         [](Payload const& payload) {
             auto const* access = payload.event_as_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload();
             EXPECT_EQ(access->accessType(), KinloProtocol::Session::RemoteAccessTypes::RemoteAccessType_RemoteControl);
             EXPECT_EQ(access->event_as_Started()->peer()->id(), 5);
         }},
        {SessionEvents::SessionEvent_Transferred,
         [](Builder& builder) { return SessionEvents::CreateTransferredDirect(builder, "Bea").Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.event_as_Transferred()->technicianName()), "Bea");
             // No flag was passed to the Direct builder, so the reader sees false.
             EXPECT_FALSE(payload.event_as_Transferred()->flag());
         }},
        empty(SessionEvents::SessionEvent_RecordingStarted),
        empty(SessionEvents::SessionEvent_RecordingStopped),
        {SessionEvents::SessionEvent_FeaturesEnabled,
         [](Builder& builder) {
             std::vector<std::int16_t> enabled = {Features::Feature_Voip, Features::Feature_SetAutoLogin};
             return SessionEvents::CreateFeaturesEnabledDirect(builder, &enabled).Union();
         },
         [](Payload const& payload) {
             EXPECT_EQ(features(payload.event_as_FeaturesEnabled()->features()),
                       (std::vector<std::int16_t>{Features::Feature_Voip, Features::Feature_SetAutoLogin}));
         }},
        {SessionEvents::SessionEvent_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload,
         [](Builder& builder) {
             // Built innermost first: resolution, then quality, settings, the changed event and
             // finally the payload that refers to it.
             auto const resolution = StreamSettings::CreateStreamResolution(builder, 1280, 720);
             // Level 3, 1280 by 720, 100 to 2000 kbps and 25 fps. Since 25 is not -1,
             // readFrameRate returns it unchanged further down.
             auto const quality = StreamSettings::CreateStreamQuality(builder, 3, resolution, 100, 2000, 25);
             auto const settings = StreamSettings::CreateStreamSettings(builder, false, quality);
             auto const changed = StreamSettingsEvents::CreateStreamSettingsChanged(builder, settings);
             return StreamSettingsEvents::CreateStreamSettingsEventPayload(
                        builder, StreamSettingsEvents::StreamSettingsEvent_StreamSettingsChanged, changed.Union())
                 .Union();
         },
         [](Payload const& payload) {
             auto const* settings =
                 payload.event_as_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload()
                     ->event_as_StreamSettingsChanged()
                     ->settings();
             ASSERT_NE(settings, nullptr);
             EXPECT_FALSE(settings->wallpaper());
             auto const* quality = settings->quality();
             EXPECT_EQ(quality->level(), 3);
             EXPECT_EQ(quality->resolution()->width(), 1280);
             EXPECT_EQ(quality->resolution()->height(), 720);
             EXPECT_EQ(quality->minKbps(), 100);
             EXPECT_EQ(quality->maxKbps(), 2000);
             EXPECT_EQ(readFrameRate(*quality), 25);
         }},
        {SessionEvents::SessionEvent_ConsoleConnected,
         [](Builder& builder) {
             // Identity id 7 with name c. ConsoleDisconnected below builds an identity without a
             // name to cover the absent case.
             return SessionEvents::CreateConsoleConnected(builder, SessionEvents::CreateIdentityDirect(builder, 7, "c"),
                                                          8)
                 .Union();
         },
         [](Payload const& payload) {
             auto const* connected = payload.event_as_ConsoleConnected();
             EXPECT_EQ(connected->identity()->id(), 7);
             EXPECT_EQ(textOrEmpty(connected->identity()->name()), "c");
             EXPECT_EQ(connected->firstValue(), 8);
         }},
        {SessionEvents::SessionEvent_ConsoleDisconnected,
         [](Builder& builder) {
             return SessionEvents::CreateConsoleDisconnected(builder, SessionEvents::CreateIdentity(builder, 7), 9, 10)
                 .Union();
         },
         [](Payload const& payload) {
             auto const* disconnected = payload.event_as_ConsoleDisconnected();
             EXPECT_EQ(disconnected->identity()->id(), 7);
             // The identity was built without a name, so textOrEmpty turns the null string into an
             // empty one.
             EXPECT_EQ(textOrEmpty(disconnected->identity()->name()), "");
             EXPECT_EQ(disconnected->firstValue(), 9);
             EXPECT_EQ(disconnected->secondValue(), 10);
         }},
        {SessionEvents::SessionEvent_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload,
         [](Builder& builder) {
             return CustomerEvents::CreateCustomerEventPayload(builder, CustomerEvents::CustomerEvent_InputFail,
                                                               CustomerEvents::CreateInputFail(builder, true).Union())
                 .Union();
         },
         [](Payload const& payload) {
             auto const* customer = payload.event_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload();
             EXPECT_TRUE(customer->event_as_InputFail()->failed());
         }},
        {SessionEvents::SessionEvent_FeaturesDisabled,
         [](Builder& builder) {
             // One disabled feature with a reason and a value, held in a vector of table offsets.
             std::vector<flatbuffers::Offset<SessionEvents::DisabledFeature>> disabled = {
                 SessionEvents::CreateDisabledFeature(builder, Features::Feature_Voip,
                                                      SessionEvents::FeatureDisabledReason_ClientAppIncompatible, 3)};
             return SessionEvents::CreateFeaturesDisabledDirect(builder, &disabled).Union();
         },
         [](Payload const& payload) {
             auto const* disabled = payload.event_as_FeaturesDisabled()->features();
             ASSERT_EQ(disabled->size(), 1u);
             EXPECT_EQ(disabled->Get(0)->feature(), Features::Feature_Voip);
             EXPECT_EQ(disabled->Get(0)->reason(), SessionEvents::FeatureDisabledReason_ClientAppIncompatible);
             EXPECT_EQ(disabled->Get(0)->firstValue(), 3);
         }},
        {SessionEvents::SessionEvent_ClientDisconnected,
         [](Builder& builder) { return SessionEvents::CreateClientDisconnected(builder, 11, 12).Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(payload.event_as_ClientDisconnected()->firstValue(), 11);
             EXPECT_EQ(payload.event_as_ClientDisconnected()->secondValue(), 12);
         }},
    };
    // The typeOf lambda here also checks the fixed id and time that sessionEventMessage wrote, so
    // every member's envelope is checked as well.
    expectEveryMemberReadsBack(cases, SessionEvents::SessionEvent_MAX, sessionEventMessage, sessionEventOf,
                               [](Payload const& payload) {
                                   EXPECT_EQ(textOrEmpty(payload.id()), "event-7");
                                   EXPECT_EQ(payload.time(), 1234);
                                   return payload.event_type();
                               });
}

TEST(BackendMessages, EveryCustomerCommandReadsBack)
{
    using Payload = CustomerCommands::CustomerCommandPayload;
    using Case = MemberCase<Payload, CustomerCommands::CustomerCommand>;
    // Builds cases for field-free customer commands, checked through the untyped command pointer.
    auto empty = [](CustomerCommands::CustomerCommand type) {
        return withoutFields<Payload>(type, [](Payload const& payload) { return payload.command(); });
    };
    std::vector<Case> cases = {
        empty(CustomerCommands::CustomerCommand_StartSystemInfoPolling),
        empty(CustomerCommands::CustomerCommand_StopSystemInfoPolling),
        {CustomerCommands::CustomerCommand_ServiceModeRequest,
         [](Builder& builder) {
             return CustomerCommands::CreateServiceModeRequestDirect(builder, "admin", "secret", "flow-1").Union();
         },
         [](Payload const& payload) {
             auto const* request = payload.command_as_ServiceModeRequest();
             EXPECT_EQ(textOrEmpty(request->userName()), "admin");
             EXPECT_EQ(textOrEmpty(request->password()), "secret");
             EXPECT_EQ(textOrEmpty(request->elevationFlowId()), "flow-1");
         }},
        empty(CustomerCommands::CustomerCommand_UserCredentialRequest),
        {CustomerCommands::CustomerCommand_UnattendedInstallRequest,
         [](Builder& builder) {
             return CustomerCommands::CreateUnattendedInstallRequestDirect(builder, "https://example.org/agent.zip")
                 .Union();
         },
         [](Payload const& payload) {
             auto const* request = payload.command_as_UnattendedInstallRequest();
             EXPECT_EQ(textOrEmpty(request->downloadUrl()), "https://example.org/agent.zip");
             // additionalCmdArgs was not passed, so the absent string reads as empty.
             EXPECT_EQ(textOrEmpty(request->additionalCmdArgs()), "");
         }},
        empty(CustomerCommands::CustomerCommand_StartRemoteView),
        empty(CustomerCommands::CustomerCommand_EndRemoteView),
        empty(CustomerCommands::CustomerCommand_StartRemoteControl),
        empty(CustomerCommands::CustomerCommand_EndRemoteControl),
        {CustomerCommands::CustomerCommand_SetClipboardText,
         [](Builder& builder) { return CustomerCommands::CreateSetClipboardTextDirect(builder, "copied", true).Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.command_as_SetClipboardText()->text()), "copied");
             EXPECT_TRUE(payload.command_as_SetClipboardText()->forcePaste());
         }},
        {CustomerCommands::CustomerCommand_CheckH7MV4StoredCredentials,
         [](Builder& builder) {
             return CustomerCommands::CreateCheckH7MV4StoredCredentialsDirect(builder, "check").Union();
         },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.command_as_CheckH7MV4StoredCredentials()->text()), "check");
         }},
        empty(CustomerCommands::CustomerCommand_InjectH7MV4Credentials),
        {CustomerCommands::CustomerCommand_SetBlankScreen,
         [](Builder& builder) { return CustomerCommands::CreateSetBlankScreen(builder, true).Union(); },
         [](Payload const& payload) { EXPECT_TRUE(payload.command_as_SetBlankScreen()->enable()); }},
        {CustomerCommands::CustomerCommand_RemoteControlPermissionRequest,
         [](Builder& builder) {
             return CustomerCommands::CreateRemoteControlPermissionRequestDirect(builder, "Ann").Union();
         },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.command_as_RemoteControlPermissionRequest()->agentName()), "Ann");
         }},
        {CustomerCommands::CustomerCommand_ToggleWallpaper,
         [](Builder& builder) { return CustomerCommands::CreateToggleWallpaper(builder, true).Union(); },
         [](Payload const& payload) { EXPECT_TRUE(payload.command_as_ToggleWallpaper()->enable()); }},
        {CustomerCommands::CustomerCommand_SelectScreenCapturer,
         [](Builder& builder) { return CustomerCommands::CreateSelectScreenCapturer(builder, true).Union(); },
         [](Payload const& payload) { EXPECT_TRUE(payload.command_as_SelectScreenCapturer()->value()); }},
        {CustomerCommands::CustomerCommand_RequestVoip,
         [](Builder& builder) { return CustomerCommands::CreateRequestVoipDirect(builder, "call-1", "Ann").Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.command_as_RequestVoip()->callId()), "call-1");
             EXPECT_EQ(textOrEmpty(payload.command_as_RequestVoip()->agentName()), "Ann");
         }},
        {CustomerCommands::CustomerCommand_CancelVoip,
         [](Builder& builder) { return CustomerCommands::CreateCancelVoipDirect(builder, "call-1").Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.command_as_CancelVoip()->callId()), "call-1");
         }},
        empty(CustomerCommands::CustomerCommand_LoginRequest),
        {CustomerCommands::CustomerCommand_SetCursor,
         [](Builder& builder) { return CustomerCommands::CreateSetCursor(builder, 0.5f).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.command_as_SetCursor()->transparency(), 0.5f); }},
        {CustomerCommands::CustomerCommand_EnableEndUserInput,
         [](Builder& builder) { return CustomerCommands::CreateEnableEndUserInput(builder, true).Union(); },
         [](Payload const& payload) { EXPECT_TRUE(payload.command_as_EnableEndUserInput()->enable()); }},
        {CustomerCommands::CustomerCommand_ChangeActiveDesktopSession,
         [](Builder& builder) {
             // 0x100000002 needs more than 32 bits. A read that dropped the high word would give 2
             // instead.
             return CustomerCommands::CreateChangeActiveDesktopSession(builder, 0x100000002ull).Union();
         },
         [](Payload const& payload) {
             EXPECT_EQ(payload.command_as_ChangeActiveDesktopSession()->sessionId(), 0x100000002ull);
         }},
        {CustomerCommands::CustomerCommand_SetAutoLogin,
         [](Builder& builder) { return CustomerCommands::CreateSetAutoLogin(builder, true).Union(); },
         [](Payload const& payload) { EXPECT_TRUE(payload.command_as_SetAutoLogin()->enable()); }},
    };
    // Commands sit directly under the root payload, so wrap builds only the command payload and
    // the backend message around it.
    expectEveryMemberReadsBack(
        cases, CustomerCommands::CustomerCommand_MAX,
        [](Builder& builder, CustomerCommands::CustomerCommand type, Value value) {
            return backendMessage(builder,
                                  BackendToApplet::Payload_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload,
                                  CustomerCommands::CreateCustomerCommandPayload(builder, type, value).Union());
        },
        [](Message const& message) {
            return message.payload_as_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload();
        },
        [](Payload const& payload) { return payload.command_type(); });
}

TEST(BackendMessages, EveryCustomerEventReadsBack)
{
    using Payload = CustomerEvents::CustomerEventPayload;
    using Case = MemberCase<Payload, CustomerEvents::CustomerEvent>;
    // Builds cases for field-free customer events, checked through the untyped event pointer.
    auto empty = [](CustomerEvents::CustomerEvent type) {
        return withoutFields<Payload>(type, [](Payload const& payload) { return payload.event(); });
    };
    // Builds cases for Voip events whose only field is a call id. create is the member's Direct
    // maker and read is its typed accessor, both captured by copy.
    auto callId = [](CustomerEvents::CustomerEvent type, auto create, auto read) {
        return Case{type, [create](Builder& builder) { return create(builder, "call-2").Union(); },
                    [read](Payload const& payload) { EXPECT_EQ(textOrEmpty(read(payload)->callId()), "call-2"); }};
    };
    // Takes the plain table maker by its signature: the generated object API
    // overloads the same name.
    auto success = []<typename Table>(CustomerEvents::CustomerEvent type,
                                      flatbuffers::Offset<Table> (*create)(flatbuffers::FlatBufferBuilder&, bool),
                                      auto read) {
        // Each of these members carries one success flag, written as true so a field left at false
        // would fail.
        return Case{type, [create](Builder& builder) { return create(builder, true).Union(); },
                    [read](Payload const& payload) { EXPECT_TRUE(read(payload)->success()); }};
    };
    std::vector<Case> cases = {
        {CustomerEvents::CustomerEvent_SystemInfo,
         [](Builder& builder) { return CustomerEvents::CreateSystemInfoDirect(builder, R"({"data":{}})").Union(); },
         [](Payload const& payload) { EXPECT_EQ(textOrEmpty(payload.event_as_SystemInfo()->json()), R"({"data":{}})"); }},
        {CustomerEvents::CustomerEvent_ServiceStateReport,
         [](Builder& builder) { return CustomerEvents::CreateServiceStateReport(builder, 3).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.event_as_ServiceStateReport()->state(), 3); }},
        {CustomerEvents::CustomerEvent_UnattendedDeployEvent,
         [](Builder& builder) { return CustomerEvents::CreateUnattendedDeployEvent(builder, 2).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.event_as_UnattendedDeployEvent()->event(), 2); }},
        {CustomerEvents::CustomerEvent_InputFail,
         [](Builder& builder) { return CustomerEvents::CreateInputFail(builder, true).Union(); },
         [](Payload const& payload) { EXPECT_TRUE(payload.event_as_InputFail()->failed()); }},
        empty(CustomerEvents::CustomerEvent_RemoteViewStarted),
        {CustomerEvents::CustomerEvent_RemoteViewFailed,
         [](Builder& builder) { return CustomerEvents::CreateRemoteViewFailedDirect(builder, "view").Union(); },
         [](Payload const& payload) { EXPECT_EQ(textOrEmpty(payload.event_as_RemoteViewFailed()->reason()), "view"); }},
        empty(CustomerEvents::CustomerEvent_RemoteViewEnded),
        empty(CustomerEvents::CustomerEvent_RemoteControlStarted),
        {CustomerEvents::CustomerEvent_RemoteControlFailed,
         [](Builder& builder) { return CustomerEvents::CreateRemoteControlFailedDirect(builder).Union(); },
         [](Payload const& payload) {
             // No reason was passed, so the absent string reads as empty.
             EXPECT_EQ(textOrEmpty(payload.event_as_RemoteControlFailed()->reason()), "");
         }},
        empty(CustomerEvents::CustomerEvent_RemoteControlEnded),
        empty(CustomerEvents::CustomerEvent_ResetMediaConnection),
        {CustomerEvents::CustomerEvent_ClipboardTextChanged,
         [](Builder& builder) { return CustomerEvents::CreateClipboardTextChangedDirect(builder, "copied").Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.event_as_ClipboardTextChanged()->text()), "copied");
         }},
        {CustomerEvents::CustomerEvent_AutologonEvent,
         [](Builder& builder) { return CustomerEvents::CreateAutologonEvent(builder, 2).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.event_as_AutologonEvent()->event(), 2); }},
        {CustomerEvents::CustomerEvent_RcStateChange,
         [](Builder& builder) {
             // RcStateChange holds its own union. The Paused table is built before the change that
             // refers to it, and its reason is read through the typed accessor.
             return CustomerEvents::CreateRcStateChange(builder, CustomerEvents::RemoteControlState_Paused,
                                                        CustomerEvents::CreatePaused(builder, 3).Union())
                 .Union();
         },
         [](Payload const& payload) {
             EXPECT_EQ(payload.event_as_RcStateChange()->state_as_Paused()->reason(), 3);
         }},
        {CustomerEvents::CustomerEvent_LoginScreenEvent,
         [](Builder& builder) { return CustomerEvents::CreateLoginScreenEvent(builder, 3).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.event_as_LoginScreenEvent()->event(), 3); }},
        {CustomerEvents::CustomerEvent_NativeComponentFailure,
         [](Builder& builder) {
             return CustomerEvents::CreateNativeComponentFailureDirect(
                        builder, CustomerEvents::FailureType_DataChannelInitFailed, "lost")
                 .Union();
         },
         [](Payload const& payload) {
             auto const* failure = payload.event_as_NativeComponentFailure();
             EXPECT_EQ(failure->failureType(), CustomerEvents::FailureType_DataChannelInitFailed);
             EXPECT_EQ(textOrEmpty(failure->message()), "lost");
         }},
        {CustomerEvents::CustomerEvent_ServiceElevationEvent,
         [](Builder& builder) {
             // ServiceElevationEvent nests a union of elevation events plus a flow id string. Both
             // the inner table and the string are checked.
             return CustomerEvents::CreateServiceElevationEventDirect(
                        builder, CustomerEvents::ServiceElevationEvents_ElevationFailed,
                        CustomerEvents::CreateElevationFailed(builder, 1).Union(), "flow-2")
                 .Union();
         },
         [](Payload const& payload) {
             auto const* elevation = payload.event_as_ServiceElevationEvent();
             EXPECT_EQ(elevation->event_as_ElevationFailed()->reason(), 1);
             EXPECT_EQ(textOrEmpty(elevation->elevationFlowId()), "flow-2");
         }},
        {CustomerEvents::CustomerEvent_H7MV4AutoLoginAvailable,
         [](Builder& builder) { return CustomerEvents::CreateH7MV4AutoLoginAvailableDirect(builder, "a", "b").Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.event_as_H7MV4AutoLoginAvailable()->firstText()), "a");
             EXPECT_EQ(textOrEmpty(payload.event_as_H7MV4AutoLoginAvailable()->secondText()), "b");
         }},
        empty(CustomerEvents::CustomerEvent_H7MV4AutoLoginUnavailable),
        {CustomerEvents::CustomerEvent_ForcedSessionTakeover,
         [](Builder& builder) { return CustomerEvents::CreateForcedSessionTakeover(builder, false).Union(); },
         [](Payload const& payload) { EXPECT_FALSE(payload.event_as_ForcedSessionTakeover()->flag()); }},
        success(CustomerEvents::CustomerEvent_BlankScreenResult, CustomerEvents::CreateBlankScreenResult,
                [](Payload const& payload) { return payload.event_as_BlankScreenResult(); }),
        {CustomerEvents::CustomerEvent_RemoteControlPermission,
         [](Builder& builder) { return CustomerEvents::CreateRemoteControlPermission(builder, 2).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.event_as_RemoteControlPermission()->result(), 2); }},
        success(CustomerEvents::CustomerEvent_ToggleWallpaperResult, CustomerEvents::CreateToggleWallpaperResult,
                [](Payload const& payload) { return payload.event_as_ToggleWallpaperResult(); }),
        {CustomerEvents::CustomerEvent_UacEvent,
         [](Builder& builder) { return CustomerEvents::CreateUacEvent(builder, 1).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.event_as_UacEvent()->state(), 1); }},
        callId(CustomerEvents::CustomerEvent_VoipAccepted, CustomerEvents::CreateVoipAcceptedDirect,
               [](Payload const& payload) { return payload.event_as_VoipAccepted(); }),
        callId(CustomerEvents::CustomerEvent_VoipDeclined, CustomerEvents::CreateVoipDeclinedDirect,
               [](Payload const& payload) { return payload.event_as_VoipDeclined(); }),
        callId(CustomerEvents::CustomerEvent_VoipMissed, CustomerEvents::CreateVoipMissedDirect,
               [](Payload const& payload) { return payload.event_as_VoipMissed(); }),
        {CustomerEvents::CustomerEvent_SelectScreenCapturerResult,
         [](Builder& builder) { return CustomerEvents::CreateSelectScreenCapturerResult(builder, 1).Union(); },
         [](Payload const& payload) { EXPECT_EQ(payload.event_as_SelectScreenCapturerResult()->result(), 1); }},
        {CustomerEvents::CustomerEvent_EndUserInputToggled,
         [](Builder& builder) { return CustomerEvents::CreateEndUserInputToggled(builder, true).Union(); },
         [](Payload const& payload) { EXPECT_TRUE(payload.event_as_EndUserInputToggled()->enabled()); }},
        {CustomerEvents::CustomerEvent_DesktopSessionsChanged,
         [](Builder& builder) {
             // One Rdp session in state Connected with id 5, and 5 is also given as the active
             // session id.
             std::vector<flatbuffers::Offset<CustomerEvents::DesktopSessionInfo>> sessions = {
                 CustomerEvents::CreateDesktopSessionInfoDirect(builder, 5, CustomerEvents::DesktopProtocolType_Rdp,
                                                                CustomerEvents::DesktopSessionState_Connected, "ann")};
             return CustomerEvents::CreateDesktopSessionsChangedDirect(builder, &sessions, 5).Union();
         },
         [](Payload const& payload) {
             auto const* changed = payload.event_as_DesktopSessionsChanged();
             ASSERT_EQ(changed->sessions()->size(), 1u);
             auto const* session = changed->sessions()->Get(0);
             EXPECT_EQ(session->sessionId(), 5u);
             EXPECT_EQ(session->protocolType(), CustomerEvents::DesktopProtocolType_Rdp);
             EXPECT_EQ(session->state(), CustomerEvents::DesktopSessionState_Connected);
             EXPECT_EQ(textOrEmpty(session->userName()), "ann");
             EXPECT_EQ(changed->activeSessionId(), 5u);
         }},
        success(CustomerEvents::CustomerEvent_RebootResult, CustomerEvents::CreateRebootResult,
                [](Payload const& payload) { return payload.event_as_RebootResult(); }),
        success(CustomerEvents::CustomerEvent_SetAutoLoginResult, CustomerEvents::CreateSetAutoLoginResult,
                [](Payload const& payload) { return payload.event_as_SetAutoLoginResult(); }),
    };
    // Customer events travel inside a session event, so wrap nests the customer payload through
    // sessionEventMessage and holderOf walks both union levels.
    expectEveryMemberReadsBack(
        cases, CustomerEvents::CustomerEvent_MAX,
        [](Builder& builder, CustomerEvents::CustomerEvent type, Value value) {
            return sessionEventMessage(
                builder, SessionEvents::SessionEvent_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload,
                CustomerEvents::CreateCustomerEventPayload(builder, type, value).Union());
        },
        [](Message const& message) {
            return sessionEventOf(message)->event_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload();
        },
        [](Payload const& payload) { return payload.event_type(); });
}

TEST(BackendMessages, EveryFileTransferEventReadsBack)
{
    using Payload = FileTransferEvents::FileTransferEventPayload;
    using Case = MemberCase<Payload, FileTransferEvents::FileTransferEvent>;
    // The members that carry only the required file guid, some with a source.
    auto guid = [](FileTransferEvents::FileTransferEvent type, auto create, auto read) {
        // create is the member's Direct maker and read its typed accessor, both captured by copy
        // into the case.
        return Case{type, [create](Builder& builder) { return create(builder, "guid-1").Union(); },
                    [read](Payload const& payload) { EXPECT_EQ(textOrEmpty(read(payload)->fileGuid()), "guid-1"); }};
    };
    auto guidAndSource = [](FileTransferEvents::FileTransferEvent type, auto create, auto read) {
        return Case{type,
                    [create](Builder& builder) {
                        // Source is built from the raw value 1 and compared as a number on read.
                        return create(builder, "guid-2", FileTransferEvents::Source(1)).Union();
                    },
                    [read](Payload const& payload) {
                        EXPECT_EQ(textOrEmpty(read(payload)->fileGuid()), "guid-2");
                        EXPECT_EQ(read(payload)->source(), 1);
                    }};
    };
    auto mediaConnection = [](FileTransferEvents::FileTransferEvent type, auto create, auto read) {
        return Case{type,
                    [create](Builder& builder) {
                        // Builds cases for the two media connection members, which share text, a
                        // value and a source.
                        return create(builder, "connection", 7, FileTransferEvents::Source(1)).Union();
                    },
                    [read](Payload const& payload) {
                        EXPECT_EQ(textOrEmpty(read(payload)->text()), "connection");
                        EXPECT_EQ(read(payload)->firstValue(), 7);
                        EXPECT_EQ(read(payload)->source(), 1);
                    }};
    };
    std::vector<Case> cases = {
        {FileTransferEvents::FileTransferEvent_UploadStarted,
         [](Builder& builder) {
             // isAutoDownload is written as false and the source left out. The defaults test shows
             // an absent isAutoDownload reads true, so false here proves the written value came
             // back.
             return FileTransferEvents::CreateUploadStartedDirect(builder, "guid-0", "a.txt", 12, false).Union();
         },
         [](Payload const& payload) {
             auto const* started = payload.event_as_UploadStarted();
             EXPECT_EQ(textOrEmpty(started->fileGuid()), "guid-0");
             EXPECT_EQ(textOrEmpty(started->fileName()), "a.txt");
             EXPECT_EQ(started->fileSizeKb(), 12);
             EXPECT_FALSE(started->isAutoDownload());
             // No source was passed, so it reads as its default Source_Applet.
             EXPECT_EQ(started->source(), FileTransferEvents::Source_Applet);
         }},
        guid(FileTransferEvents::FileTransferEvent_UploadFinished, FileTransferEvents::CreateUploadFinishedDirect,
             [](Payload const& payload) { return payload.event_as_UploadFinished(); }),
        guid(FileTransferEvents::FileTransferEvent_DownloadStarted, FileTransferEvents::CreateDownloadStartedDirect,
             [](Payload const& payload) { return payload.event_as_DownloadStarted(); }),
        guidAndSource(FileTransferEvents::FileTransferEvent_Cancelled, FileTransferEvents::CreateCancelledDirect,
                      [](Payload const& payload) { return payload.event_as_Cancelled(); }),
        guid(FileTransferEvents::FileTransferEvent_Failed, FileTransferEvents::CreateFailedDirect,
             [](Payload const& payload) { return payload.event_as_Failed(); }),
        mediaConnection(FileTransferEvents::FileTransferEvent_MediaConnectionInitiated,
                        FileTransferEvents::CreateMediaConnectionInitiatedDirect,
                        [](Payload const& payload) { return payload.event_as_MediaConnectionInitiated(); }),
        mediaConnection(FileTransferEvents::FileTransferEvent_MediaConnectionCancelled,
                        FileTransferEvents::CreateMediaConnectionCancelledDirect,
                        [](Payload const& payload) { return payload.event_as_MediaConnectionCancelled(); }),
        {FileTransferEvents::FileTransferEvent_Requested,
         [](Builder& builder) {
             // One file table with two values and two strings, wrapped in the Requested table next
             // to its own value and text.
             std::vector<flatbuffers::Offset<FileTransferEvents::File>> files = {
                 FileTransferEvents::CreateFileDirect(builder, 1, "file", 2, "second")};
             return FileTransferEvents::CreateRequestedDirect(builder, 9, "request", &files).Union();
         },
         [](Payload const& payload) {
             auto const* requested = payload.event_as_Requested();
             EXPECT_EQ(requested->firstValue(), 9);
             EXPECT_EQ(textOrEmpty(requested->text()), "request");
             ASSERT_EQ(requested->files()->size(), 1u);
             auto const* file = requested->files()->Get(0);
             EXPECT_EQ(file->firstValue(), 1);
             EXPECT_EQ(textOrEmpty(file->text()), "file");
             EXPECT_EQ(file->secondValue(), 2);
             EXPECT_EQ(textOrEmpty(file->secondText()), "second");
         }},
        guidAndSource(FileTransferEvents::FileTransferEvent_Approved, FileTransferEvents::CreateApprovedDirect,
                      [](Payload const& payload) { return payload.event_as_Approved(); }),
        guidAndSource(FileTransferEvents::FileTransferEvent_Declined, FileTransferEvents::CreateDeclinedDirect,
                      [](Payload const& payload) { return payload.event_as_Declined(); }),
        guidAndSource(FileTransferEvents::FileTransferEvent_FileTransferCancelled,
                      FileTransferEvents::CreateFileTransferCancelledDirect,
                      [](Payload const& payload) { return payload.event_as_FileTransferCancelled(); }),
        {FileTransferEvents::FileTransferEvent_TransferProgress,
         [](Builder& builder) {
             // The progress detail is a table built before TransferProgress refers to it. Only its
             // third value is checked here.
             auto const progress = KinloProtocol::FileTransfer::CreateProgressDetail(builder, 1, 2, 3);
             return FileTransferEvents::CreateTransferProgressDirect(builder, progress, "guid-4").Union();
         },
         [](Payload const& payload) {
             auto const* progress = payload.event_as_TransferProgress();
             EXPECT_EQ(progress->progress()->thirdValue(), 3);
             EXPECT_EQ(textOrEmpty(progress->fileGuid()), "guid-4");
         }},
        {FileTransferEvents::FileTransferEvent_TransferFinished,
         [](Builder& builder) { return FileTransferEvents::CreateTransferFinishedDirect(builder, "guid-5", 5).Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(textOrEmpty(payload.event_as_TransferFinished()->fileGuid()), "guid-5");
             EXPECT_EQ(payload.event_as_TransferFinished()->firstValue(), 5);
         }},
        {FileTransferEvents::FileTransferEvent_KinloProtocol_FileTransfer_ProgressDetail,
         [](Builder& builder) { return KinloProtocol::FileTransfer::CreateProgressDetail(builder, 1, 2, 3).Union(); },
         [](Payload const& payload) {
             // ProgressDetail is also a union member in its own right, so the case above builds it
             // directly as the member table and all three values are compared.
             auto const* detail = payload.event_as_KinloProtocol_FileTransfer_ProgressDetail();
             EXPECT_EQ(detail->firstValue(), 1);
             EXPECT_EQ(detail->secondValue(), 2);
             EXPECT_EQ(detail->thirdValue(), 3);
         }},
        {FileTransferEvents::FileTransferEvent_FileTransferUnavailable,
         [](Builder& builder) { return FileTransferEvents::CreateFileTransferUnavailable(builder, 1, 2).Union(); },
         [](Payload const& payload) {
             EXPECT_EQ(payload.event_as_FileTransferUnavailable()->firstValue(), 1);
             EXPECT_EQ(payload.event_as_FileTransferUnavailable()->secondValue(), 2);
         }},
    };
    expectEveryMemberReadsBack(
        cases, FileTransferEvents::FileTransferEvent_MAX,
        [](Builder& builder, FileTransferEvents::FileTransferEvent type, Value value) {
            // File transfer events travel inside a session event, like customer events, so wrap
            // and holderOf go through two union levels.
            return sessionEventMessage(
                builder, SessionEvents::SessionEvent_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload,
                FileTransferEvents::CreateFileTransferEventPayload(builder, type, value).Union());
        },
        [](Message const& message) {
            return sessionEventOf(message)
                ->event_as_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload();
        },
        [](Payload const& payload) { return payload.event_type(); });
}

TEST(BackendMessages, EveryFileBrowserCommandReadsBack)
{
    using Payload = FileBrowserCommands::FileBrowserCommandPayload;
    using Case = MemberCase<Payload, FileBrowserCommands::FileBrowserCommand>;
    auto path = [](FileBrowserCommands::FileBrowserCommand type, auto create, auto read) {
        // Builds cases for commands whose only field is a path. create is the Direct maker and
        // read the typed accessor.
        return Case{type, [create](Builder& builder) { return create(builder, "/home/ann").Union(); },
                    [read](Payload const& payload) { EXPECT_EQ(textOrEmpty(read(payload)->path()), "/home/ann"); }};
    };
    std::vector<Case> cases = {
        path(FileBrowserCommands::FileBrowserCommand_SendFolderContent, FileBrowserCommands::CreateSendFolderContentDirect,
             [](Payload const& payload) { return payload.command_as_SendFolderContent(); }),
        path(FileBrowserCommands::FileBrowserCommand_SendFile, FileBrowserCommands::CreateSendFileDirect,
             [](Payload const& payload) { return payload.command_as_SendFile(); }),
        withoutFields<Payload>(FileBrowserCommands::FileBrowserCommand_FileBrowserPermissionRequest,
                               [](Payload const& payload) { return payload.command(); }),
        path(FileBrowserCommands::FileBrowserCommand_RequestFileManager,
             FileBrowserCommands::CreateRequestFileManagerDirect,
             [](Payload const& payload) { return payload.command_as_RequestFileManager(); }),
    };
    expectEveryMemberReadsBack(
        cases, FileBrowserCommands::FileBrowserCommand_MAX,
        [](Builder& builder, FileBrowserCommands::FileBrowserCommand type, Value value) {
            // File browser commands sit directly under the root payload, so one union level is
            // built and walked.
            return backendMessage(
                builder, BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload,
                FileBrowserCommands::CreateFileBrowserCommandPayload(builder, type, value).Union());
        },
        [](Message const& message) {
            return message.payload_as_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload();
        },
        [](Payload const& payload) { return payload.command_type(); });
}

TEST(BackendMessages, EveryRemoteAccessEventReadsBackWithItsPeer)
{
    using Payload = RemoteAccessEvents::RemoteAccessEventPayload;
    using Case = MemberCase<Payload, RemoteAccessEvents::RemoteAccessEvent>;
    // Each member with another peer: role absent, 1, 1 and an unknown 7.
    auto member = [](RemoteAccessEvents::RemoteAccessEvent type, std::int16_t role, std::optional<PeerRole> expected) {
        return Case{type,
                    [type, role](Builder& builder) {
                        // The peer id is 40 plus the member's tag, so each case checks that it
                        // found its own peer rather than another member's.
                        auto const peer = RemoteAccessEvents::CreatePeer(builder, 40 + type, role);
                        // The member table is built by hand with Started's peer slot for every
                        // member type. remoteAccessPeer reads it through the accessor of the tag
                        // it is filed under, so each member's peer must sit in that same slot for
                        // the check to pass.
                        auto const start = builder.StartTable();
                        builder.AddOffset(RemoteAccessEvents::Started::VT_PEER, peer);
                        return Value(builder.EndTable(start));
                    },
                    [type, expected](Payload const& payload) {
                        auto const* peer = remoteAccessPeer(payload);
                        ASSERT_NE(peer, nullptr);
                        EXPECT_EQ(peer->id(), 40 + type);
                        // readPeerRole maps 0 and 1 to Technician and Customer, and the unknown 7
                        // to an empty result.
                        EXPECT_EQ(readPeerRole(*peer), expected);
                    }};
    };
    std::vector<Case> cases = {
        member(RemoteAccessEvents::RemoteAccessEvent_Started, 0, PeerRole::Technician),
        member(RemoteAccessEvents::RemoteAccessEvent_Ended, 1, PeerRole::Customer),
        member(RemoteAccessEvents::RemoteAccessEvent_Paused, 1, PeerRole::Customer),
        member(RemoteAccessEvents::RemoteAccessEvent_Resumed, 7, std::nullopt),
    };
    // Remote access events travel inside a session event, so holderOf walks the root payload and
    // then the session event union.
    expectEveryMemberReadsBack(
        cases, RemoteAccessEvents::RemoteAccessEvent_MAX,
        [](Builder& builder, RemoteAccessEvents::RemoteAccessEvent type, Value value) {
            return sessionEventMessage(
                builder, SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload,
                RemoteAccessEvents::CreateRemoteAccessEventPayload(builder, type, value).Union());
        },
        [](Message const& message) {
            return sessionEventOf(message)->event_as_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload();
        },
        [](Payload const& payload) { return payload.event_type(); });
}

TEST(BackendMessages, EveryMediaSessionEventReadsBack)
{
    using Payload = MediaSessionEvents::MediaSessionEventPayload;
    using Case = MemberCase<Payload, MediaSessionEvents::MediaSessionEvent>;
    std::vector<Case> cases;
    // All four media session members carry no fields, so each case comes from withoutFields.
    for (auto type : {MediaSessionEvents::MediaSessionEvent_FirstMediaSessionEvent,
                      MediaSessionEvents::MediaSessionEvent_SecondMediaSessionEvent,
                      MediaSessionEvents::MediaSessionEvent_ThirdMediaSessionEvent,
                      MediaSessionEvents::MediaSessionEvent_FourthMediaSessionEvent}) {
        cases.push_back(withoutFields<Payload>(type, [](Payload const& payload) { return payload.event(); }));
    }
    expectEveryMemberReadsBack(
        cases, MediaSessionEvents::MediaSessionEvent_MAX,
        [](Builder& builder, MediaSessionEvents::MediaSessionEvent type, Value value) {
            // Each member is wrapped in a media payload with text "media", inside a session event.
            return sessionEventMessage(
                builder, SessionEvents::SessionEvent_KinloProtocol_Session_MediaSessionEvents_MediaSessionEventPayload,
                MediaSessionEvents::CreateMediaSessionEventPayloadDirect(builder, "media", type, value).Union());
        },
        [](Message const& message) {
            return sessionEventOf(message)->event_as_KinloProtocol_Session_MediaSessionEvents_MediaSessionEventPayload();
        },
        [](Payload const& payload) { return payload.event_type(); });
}

TEST(BackendMessages, AbsentFieldsReadAsTheirDefaults)
{
    auto builder = makeBuilder();
    // Every table empty: the reader sees the declared defaults.
    auto const settings = [&] {
        // No arguments after the builder, so every quality field takes its declared default.
        auto const quality = StreamSettings::CreateStreamQuality(builder);
        // wallpaper is passed as true, which the next test shows is also its default.
        return StreamSettings::CreateStreamSettings(builder, true, quality);
    }();
    auto const changed = StreamSettingsEvents::CreateStreamSettingsChanged(builder, settings);
    auto const bytes = sessionEventMessage(
        builder, SessionEvents::SessionEvent_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload,
        StreamSettingsEvents::CreateStreamSettingsEventPayload(
            builder, StreamSettingsEvents::StreamSettingsEvent_StreamSettingsChanged, changed.Union())
            .Union());
    // Verified directly without metrics, since only the defaults are under test here.
    auto const* message = verifyBackendMessage(bytes);
    ASSERT_NE(message, nullptr);
    auto const* read = sessionEventOf(*message)
                           ->event_as_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload()
                           ->event_as_StreamSettingsChanged()
                           ->settings();
    EXPECT_TRUE(read->wallpaper());
    EXPECT_EQ(read->quality()->level(), 0);
    // An absent table field reads as null, not as a table of defaults.
    EXPECT_EQ(read->quality()->resolution(), nullptr);
    // fps reads -1 when absent, and readFrameRate maps that to an empty result.
    EXPECT_EQ(read->quality()->fps(), -1);
    EXPECT_EQ(readFrameRate(*read->quality()), std::nullopt);
}

TEST(BackendMessages, TheDeclaredDefaultsAreLeftOutAndReadBack)
{
    // A scalar equal to its declared default is not written: the table is as
    // small as an empty one, and a reader of the empty table sees the value.
    auto sizeOf = [](auto create) {
        auto builder = makeBuilder();
        builder.Finish(create(builder));
        return builder.GetSize();
    };
    // A finished buffer whose root is a table without fields. It is reused below, read as each
    // kind of table in turn.
    auto const empty = [] {
        auto builder = makeBuilder();
        return finish(builder, emptyTable(builder));
    }();
    // Checks that sizeOf and finish agree on the empty table, so the comparisons below measure
    // only the table contents.
    EXPECT_EQ(sizeOf(emptyTable), empty.size());

    // Zero offsets leave both strings out, and a zero size and true auto-download equal their
    // defaults, so no field is written and the size matches the empty table.
    EXPECT_EQ(sizeOf([](Builder& b) { return FileTransferEvents::CreateUploadStarted(b, 0, 0, 0, true); }), empty.size());
    // Read as UploadStarted, the empty table yields the default true.
    EXPECT_TRUE(asTable<FileTransferEvents::UploadStarted>(empty)->isAutoDownload());

    EXPECT_EQ(sizeOf([](Builder& b) { return CustomerEvents::CreateForcedSessionTakeover(b, true); }), empty.size());
    EXPECT_TRUE(asTable<CustomerEvents::ForcedSessionTakeover>(empty)->flag());

    EXPECT_EQ(sizeOf([](Builder& b) { return SessionCommands::CreateCustomerSessionEnd(b, true); }), empty.size());
    EXPECT_TRUE(asTable<SessionCommands::CustomerSessionEnd>(empty)->flag());

    EXPECT_EQ(sizeOf([](Builder& b) { return StreamSettings::CreateStreamSettings(b, true); }), empty.size());
    EXPECT_TRUE(asTable<StreamSettings::StreamSettings>(empty)->wallpaper());

    // -1 is the fps default and the other arguments are zero or absent, so this quality is the
    // same size as an empty table.
    EXPECT_EQ(sizeOf([](Builder& b) { return StreamSettings::CreateStreamQuality(b, 0, 0, 0, 0, -1); }), empty.size());
    EXPECT_EQ(asTable<StreamSettings::StreamQuality>(empty)->fps(), -1);

    EXPECT_EQ(sizeOf([](Builder& b) { return BackendToApplet::CreateRebootRequest(b, 0); }), empty.size());
    // An absent reboot mode reads 0, which readRebootMode accepts.
    EXPECT_EQ(readRebootMode(*asTable<BackendToApplet::RebootRequest>(empty)), 0);
}

TEST(BackendMessages, ReadingRules)
{
    // Finishes a ConnectionEstablished table as the root and reads it with readConnectionSettings,
    // with no backend message around it.
    auto connection = [](std::int32_t heartbeatPeriod, std::int32_t heartbeatTimeout, std::int32_t pingPeriod,
                         std::int32_t pingTimeout) {
        auto builder = makeBuilder();
        builder.Finish(BackendToApplet::CreateConnectionEstablished(builder, heartbeatPeriod, heartbeatTimeout,
                                                                    pingPeriod, pingTimeout));
        return readConnectionSettings(
            *flatbuffers::GetRoot<BackendToApplet::ConnectionEstablished>(builder.GetBufferPointer()));
    };
    // Negative values clamp to 0, and positive values pass through.
    EXPECT_EQ(connection(-5, 1000, 2000, -1), (ConnectionSettings{0, 1000, 2000, 0}));
    // All zeros equal a value-initialized ConnectionSettings.
    EXPECT_EQ(connection(0, 0, 0, 0), (ConnectionSettings{}));
    // INT32_MAX fits in uint32 unchanged, as 2147483647.
    EXPECT_EQ(connection(INT32_MAX, 1, 2, 3), (ConnectionSettings{2147483647u, 1, 2, 3}));

    // Builds a RebootRequest as a bare root and passes it through readRebootMode.
    auto rebootMode = [](std::int32_t mode) {
        auto builder = makeBuilder();
        builder.Finish(BackendToApplet::CreateRebootRequest(builder, mode));
        return readRebootMode(*flatbuffers::GetRoot<BackendToApplet::RebootRequest>(builder.GetBufferPointer()));
    };
    EXPECT_EQ(rebootMode(0), 0);
    EXPECT_EQ(rebootMode(1), 1);
    EXPECT_EQ(rebootMode(2), 2);
    // Values above 2, and below 0 further down, are rejected.
    EXPECT_EQ(rebootMode(3), std::nullopt);
    EXPECT_EQ(rebootMode(7), std::nullopt);
    EXPECT_EQ(rebootMode(-1), std::nullopt);

    // Builds a StreamQuality with only fps set and passes it through readFrameRate.
    auto frameRate = [](std::int32_t fps) {
        auto builder = makeBuilder();
        builder.Finish(StreamSettings::CreateStreamQuality(builder, 0, 0, 0, 0, fps));
        return readFrameRate(*flatbuffers::GetRoot<StreamSettings::StreamQuality>(builder.GetBufferPointer()));
    };
    EXPECT_EQ(frameRate(-1), std::nullopt);
    EXPECT_EQ(frameRate(0), 0);
    EXPECT_EQ(frameRate(300), 300);
    // Only -1 maps to empty, so -2 is returned as it is.
    EXPECT_EQ(frameRate(-2), -2);
}

TEST(BackendMessages, SelectScreenCapturerReadsAnyNonZeroByteAsTrue)
{
    auto builder = makeBuilder();
    auto const start = builder.StartTable();
    // Writes raw byte 2 into the bool field's slot, a value that passing a bool argument cannot
    // produce.
    builder.AddElement<std::uint8_t>(CustomerCommands::SelectScreenCapturer::VT_VALUE, 2);
    auto const command = Value(builder.EndTable(start));
    auto const bytes = backendMessage(
        builder, BackendToApplet::Payload_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload,
        CustomerCommands::CreateCustomerCommandPayload(builder, CustomerCommands::CustomerCommand_SelectScreenCapturer,
                                                       command)
            .Union());
    auto const* message = verifyBackendMessage(bytes);
    ASSERT_NE(message, nullptr);
    // The generated bool accessor compares the stored byte with zero, so 2 reads as true.
    EXPECT_TRUE(message->payload_as_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload()
                    ->command_as_SelectScreenCapturer()
                    ->value());
}

TEST(BackendMessages, AnInvalidMessageIsCountedOnceAndGivesNothing)
{
    // An empty buffer, three bytes and eight bytes, none of which verifies.
    for (auto const& bytes : {ByteBuffer{}, ByteBuffer{1, 0, 0}, ByteBuffer{4, 0, 0, 0, 0, 0, 0, 0}}) {
        RecordingMetrics metrics;
        // readBackendMessage gives null for each buffer instead of a partial message.
        EXPECT_EQ(readBackendMessage(bytes, metrics), nullptr);
        // The error record names backend as its origin.
        EXPECT_EQ(invalidMessageOrigin(metrics), "backend");
    }
}

} // namespace
} // namespace protocol::test
