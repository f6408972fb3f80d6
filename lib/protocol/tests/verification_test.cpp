/*
 * Feeds hand-made and builder-made buffers to the message verifiers and checks which ones are
 * accepted. verifies() picks the verifier for one of four message roots. The helpers below it wrap
 * a value in the nested session-event and customer-event layers, so one absent field can sit deep
 * inside an otherwise valid message. The table-driven tests cover required and optional fields and
 * the upper bound of every union's type. They also cover unknown extra fields, an odd start
 * offset, and the verifier's limit on how many tables it counts.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "protocol/backend_messages.h"
#include "protocol/data_channel.h"
#include "test_messages.h"

namespace protocol::test {
namespace {

// Selects which message root verifies() checks a buffer as.
enum class Root { Backend, Console, AppletToBackend, AppletToConsole };

bool verifies(Root root, ByteBuffer const& bytes)
{
    // Backend and console buffers go through the library's own verify functions. The two
    // applet-side roots use verifiedRoot with the generated message type.
    switch (root) {
    case Root::Backend:
        return verifyBackendMessage(bytes) != nullptr;
    case Root::Console:
        return verifyConsoleMessage(bytes) != nullptr;
    case Root::AppletToBackend:
        return verifiedRoot<AppletToBackend::Message>(bytes) != nullptr;
    case Root::AppletToConsole:
        return verifiedRoot<AppletToConsole::Message>(bytes) != nullptr;
    }
    // Reached only for a Root value outside the four enumerators.
    return false;
}

// A table with one field: a string in slot 4 when `text` is set.
Value tableWithText(Builder& builder, char const* text)
{
    // The string is created before StartTable, because the builder cannot create a string while a
    // table is open.
    auto const string = text != nullptr ? builder.CreateString(text) : flatbuffers::Offset<flatbuffers::String>();
    auto const start = builder.StartTable();
    // Slot 4 is the first field's vtable offset. AddOffset skips a null offset, so when text is
    // null the table ends with no field at all.
    builder.AddOffset(4, string);
    return Value(builder.EndTable(start));
}

ByteBuffer sessionEventMessage(Builder& builder, SessionEvents::SessionEvent type, Value value)
{
    // Wraps value as a session event inside a backend message, with sessionEvent's default id,
    // time and text.
    return backendMessage(builder, BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload,
                          sessionEvent(builder, type, value));
}

ByteBuffer customerEventMessage(Builder& builder, CustomerEvents::CustomerEvent type, Value value)
{
    // Adds one more layer: the customer event payload becomes the session event's value.
    return sessionEventMessage(builder,
                               SessionEvents::SessionEvent_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload,
                               CustomerEvents::CreateCustomerEventPayload(builder, type, value).Union());
}

// One verification row: the root to check the buffer as, a function that produces the bytes, and
// whether the verifier should accept them.
struct BufferCase {
    char const* name;
    Root root;
    std::function<ByteBuffer()> build;
    bool accepted;
};

ByteBuffer built(std::function<ByteBuffer(Builder&)> const& build)
{
    // Each buffer gets its own builder, so no row sees bytes left over from another.
    auto builder = makeBuilder();
    return build(builder);
}

ByteBuffer heartbeat()
{
    return built([](Builder& builder) {
        // A valid heartbeat, the baseline that the cut-by-one row breaks.
        return backendMessage(builder, BackendToApplet::Payload_Heartbeat, emptyTable(builder));
    });
}

TEST(Verification, MalformedBuffersAreRejectedAsTheProtocolSays)
{
    // Rows mix hand-written byte buffers that break the root offset with builder-made buffers that
    // leave out one field. Each accepted row is the counterpart that shows which field may be
    // absent.
    std::vector<BufferCase> cases = {
        {"empty buffer", Root::Backend, [] { return ByteBuffer{}; }, false},
        {"three bytes", Root::Backend, [] { return ByteBuffer{4, 0, 0}; }, false},
        {"three bytes on the data channel", Root::Console, [] { return ByteBuffer{4, 0, 0}; }, false},
        {"root offset at the end", Root::Backend, [] { return ByteBuffer{8, 0, 0, 0, 0, 0, 0, 0}; }, false},
        {"root offset past the end", Root::Backend, [] { return ByteBuffer{0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0}; },
         false},
        {"root offset pointing at itself", Root::Backend, [] { return ByteBuffer{0, 0, 0, 0, 0, 0, 0, 0}; }, false},
        {"a heartbeat", Root::Backend, heartbeat, true},
        {"a heartbeat cut by one byte", Root::Backend,
         [] {
             auto bytes = heartbeat();
             // Dropping the last byte leaves data the message refers to past the end of the
             // buffer.
             bytes.pop_back();
             return bytes;
         },
         false},
        {"a string without its terminating zero", Root::Backend,
         [] {
             auto bytes = built([](Builder& builder) {
                 return backendMessage(builder, BackendToApplet::Payload_ConnectToSessionRejected,
                                       BackendToApplet::CreateConnectToSessionRejectedDirect(builder, "abc").Union());
             });
             // std::begin and std::end of the literal span its four characters, including the
             // terminating zero, so the search finds the string together with its terminator.
             auto const at = std::search(bytes.begin(), bytes.end(), std::begin("abc"), std::end("abc"));
             // at[3] is that terminator. Overwriting it with 'd' leaves a string with no zero
             // inside the buffer, which the verifier must reject.
             at[3] = 'd';
             return bytes;
         },
         false},
        {"payload type without value", Root::Backend,
         [] { return built([](Builder& builder) { return backendMessage(builder, BackendToApplet::Payload_Heartbeat, 0); }); },
         false},
        {"payload type NONE written, without value", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // ForceDefaults makes the builder write the NONE type even though it equals the
                 // default. A written NONE without a value is still rejected.
                 builder.ForceDefaults(true);
                 return backendMessage(builder, BackendToApplet::Payload_NONE, 0);
             });
         },
         false},
        {"no payload at all", Root::Backend,
         [] { return built([](Builder& builder) { return finish(builder, emptyTable(builder)); }); },
         false},
        {"payload type NONE with a value", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // NONE with a value is accepted, just as type 0 with a value is in the union test
                 // below.
                 return backendMessage(builder, BackendToApplet::Payload_NONE, emptyTable(builder));
             });
         },
         true},
        {"accepted without missed events", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // Only the description is given. With the missed-events vector left out, the
                 // message is rejected.
                 return backendMessage(builder, BackendToApplet::Payload_ConnectToSessionAccepted,
                                       BackendToApplet::CreateConnectToSessionAcceptedDirect(builder, "hi").Union());
             });
         },
         false},
        {"accepted without description", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // An empty missed-events vector is written but the description is null, and the
                 // message is rejected.
                 std::vector<flatbuffers::Offset<SessionEvents::SessionEventPayload>> none;
                 return backendMessage(
                     builder, BackendToApplet::Payload_ConnectToSessionAccepted,
                     BackendToApplet::CreateConnectToSessionAcceptedDirect(builder, nullptr, &none).Union());
             });
         },
         false},
        {"accepted with no missed events and no features", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // Description and an empty missed-events vector, with features left out, are
                 // accepted, so features may be absent.
                 std::vector<flatbuffers::Offset<SessionEvents::SessionEventPayload>> none;
                 return backendMessage(
                     builder, BackendToApplet::Payload_ConnectToSessionAccepted,
                     BackendToApplet::CreateConnectToSessionAcceptedDirect(builder, "hi", &none).Union());
             });
         },
         true},
        {"accepted with a missed event without text", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // The second event has a null text. The verifier checks each element of the
                 // vector, so one such event rejects the whole message.
                 std::vector<flatbuffers::Offset<SessionEvents::SessionEventPayload>> missed = {
                     SessionEvents::CreateSessionEventPayloadDirect(builder, "event-1", 0, "",
                                                                    SessionEvents::SessionEvent_SnapshotTaken,
                                                                    emptyTable(builder)),
                     SessionEvents::CreateSessionEventPayloadDirect(builder, "event-2", 0, nullptr,
                                                                    SessionEvents::SessionEvent_SnapshotTaken,
                                                                    emptyTable(builder)),
                 };
                 return backendMessage(
                     builder, BackendToApplet::Payload_ConnectToSessionAccepted,
                     BackendToApplet::CreateConnectToSessionAcceptedDirect(builder, "hi", &missed).Union());
             });
         },
         false},
        {"session event without text", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // A null text, where sessionEvent would write an empty one.
                 auto const event = SessionEvents::CreateSessionEventPayloadDirect(
                     builder, "event-1", 0, nullptr, SessionEvents::SessionEvent_SnapshotTaken, emptyTable(builder));
                 return backendMessage(
                     builder, BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload,
                     event.Union());
             });
         },
         false},
        {"session event without id", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // A null id with everything else present.
                 auto const event = SessionEvents::CreateSessionEventPayloadDirect(
                     builder, nullptr, 0, "", SessionEvents::SessionEvent_SnapshotTaken, emptyTable(builder));
                 return backendMessage(
                     builder, BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload,
                     event.Union());
             });
         },
         false},
        {"session event without its event", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // The session event type is set, but its value is 0, so the inner union has no
                 // table.
                 return sessionEventMessage(builder, SessionEvents::SessionEvent_SnapshotTaken, 0);
             });
         },
         false},
        {"media message without its first text", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // The first of the three strings is null; the other two are present.
                 return backendMessage(builder, BackendToApplet::Payload_MediaMessage,
                                       BackendToApplet::CreateMediaMessageDirect(builder, nullptr, "b", "c").Union());
             });
         },
         false},
        {"website without url", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // Only the first string is given, and without the url the message is rejected.
                 return backendMessage(builder, BackendToApplet::Payload_OpenWebsite,
                                       BackendToApplet::CreateOpenWebsiteDirect(builder, "firefox").Union());
             });
         },
         false},
        {"website without browser", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // The first string is null and the url is present, and this is accepted.
                 return backendMessage(builder, BackendToApplet::Payload_OpenWebsite,
                                       BackendToApplet::CreateOpenWebsiteDirect(builder, nullptr, "https://a/").Union());
             });
         },
         true},
        {"remote access without type but with a value", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // A NONE type with an empty table inside the session event is accepted.
                 return sessionEventMessage(
                     builder, SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload,
                     RemoteAccessEvents::CreateRemoteAccessEventPayload(builder, RemoteAccessEvents::RemoteAccessEvent_NONE,
                                                                        emptyTable(builder))
                         .Union());
             });
         },
         true},
        {"remote access start without its peer", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // Started as an empty table lacks its peer and is rejected.
                 return sessionEventMessage(
                     builder, SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload,
                     RemoteAccessEvents::CreateRemoteAccessEventPayload(
                         builder, RemoteAccessEvents::RemoteAccessEvent_Started, emptyTable(builder))
                         .Union());
             });
         },
         false},
        {"stream settings changed without settings", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // StreamSettingsChanged as an empty table, without settings, is accepted.
                 return sessionEventMessage(
                     builder,
                     SessionEvents::SessionEvent_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload,
                     StreamSettingsEvents::CreateStreamSettingsEventPayload(
                         builder, StreamSettingsEvents::StreamSettingsEvent_StreamSettingsChanged, emptyTable(builder))
                         .Union());
             });
         },
         true},
        {"stream settings without quality", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // Settings are present but without their quality field. The message is rejected,
                 // so quality is required once settings exist.
                 auto const settings = StreamSettings::CreateStreamSettings(builder, false);
                 auto const changed = StreamSettingsEvents::CreateStreamSettingsChanged(builder, settings);
                 return sessionEventMessage(
                     builder,
                     SessionEvents::SessionEvent_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload,
                     StreamSettingsEvents::CreateStreamSettingsEventPayload(
                         builder, StreamSettingsEvents::StreamSettingsEvent_StreamSettingsChanged, changed.Union())
                         .Union());
             });
         },
         false},
        {"remote-control state Paused without its table", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // CreateRcStateChange gets only the state, and the message without the state's
                 // table is accepted.
                 return customerEventMessage(
                     builder, CustomerEvents::CustomerEvent_RcStateChange,
                     CustomerEvents::CreateRcStateChange(builder, CustomerEvents::RemoteControlState_Paused).Union());
             });
         },
         true},
        {"service elevation event without its table", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // Likewise, only the elevation state is given, and the absent table is accepted.
                 return customerEventMessage(builder, CustomerEvents::CustomerEvent_ServiceElevationEvent,
                                             CustomerEvents::CreateServiceElevationEvent(
                                                 builder, CustomerEvents::ServiceElevationEvents_ElevationStarted)
                                                 .Union());
             });
         },
         true},
        {"customer event SystemInfo without json", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // SystemInfo as an empty table lacks its json and is rejected.
                 return customerEventMessage(builder, CustomerEvents::CustomerEvent_SystemInfo, emptyTable(builder));
             });
         },
         false},
        {"customer command 19 without fields", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // LoginRequest, value 19, has no required field, so an empty table is accepted.
                 return backendMessage(
                     builder, BackendToApplet::Payload_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload,
                     CustomerCommands::CreateCustomerCommandPayload(
                         builder, CustomerCommands::CustomerCommand_LoginRequest, emptyTable(builder))
                         .Union());
             });
         },
         true},
        {"service mode request without password", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // ServiceModeRequest gets only its first string; without the password it is
                 // rejected.
                 return backendMessage(
                     builder, BackendToApplet::Payload_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload,
                     CustomerCommands::CreateCustomerCommandPayload(
                         builder, CustomerCommands::CustomerCommand_ServiceModeRequest,
                         CustomerCommands::CreateServiceModeRequestDirect(builder, "admin").Union())
                         .Union());
             });
         },
         false},
        {"file-browser permission request without path", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // An empty permission request is accepted.
                 return backendMessage(
                     builder,
                     BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload,
                     FileBrowserCommands::CreateFileBrowserCommandPayload(
                         builder, FileBrowserCommands::FileBrowserCommand_FileBrowserPermissionRequest,
                         emptyTable(builder))
                         .Union());
             });
         },
         true},
        {"file-manager request without path", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // An empty file-manager request is rejected.
                 return backendMessage(
                     builder,
                     BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload,
                     FileBrowserCommands::CreateFileBrowserCommandPayload(
                         builder, FileBrowserCommands::FileBrowserCommand_RequestFileManager, emptyTable(builder))
                         .Union());
             });
         },
         false},
        {"upload started without file guid", Root::Backend,
         [] {
             return built([](Builder& builder) {
                 // tableWithText with null writes a table with no field, so the upload lacks its
                 // file guid.
                 return sessionEventMessage(
                     builder, SessionEvents::SessionEvent_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload,
                     FileTransferEvents::CreateFileTransferEventPayload(
                         builder, FileTransferEvents::FileTransferEvent_UploadStarted, tableWithText(builder, nullptr))
                         .Union());
             });
         },
         false},
        {"console message without content", Root::Console,
         [] { return built([](Builder& builder) { return finish(builder, emptyTable(builder)); }); },
         false},
        {"console content type without value", Root::Console,
         [] {
             // Pong type set with value offset 0 is rejected.
             return built([](Builder& builder) { return consoleMessage(builder, ConsoleToApplet::Payload_Pong, 0); });
         },
         false},
        {"mouse event without position", Root::Console,
         [] {
             return built([](Builder& builder) {
                 // A mouse event without its position is rejected. The round-trip test always
                 // builds a point first.
                 return consoleMessage(builder, ConsoleToApplet::Payload_KinloProtocol_RemoteControl_MouseEvents_MouseEvent,
                                       emptyTable(builder));
             });
         },
         false},
        {"content type 17 without fields", Root::Console,
         [] {
             return built([](Builder& builder) {
                 // ThirdConsoleCommand, value 17, without fields is accepted.
                 return consoleMessage(builder, ConsoleToApplet::Payload_ThirdConsoleCommand, emptyTable(builder));
             });
         },
         true},
        {"active monitors without ids", Root::Console,
         [] {
             return built([](Builder& builder) {
                 // SetActiveMonitors with no id vector is accepted, which matches the empty list
                 // the absent-fields test reads back.
                 return consoleMessage(builder,
                                       ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors,
                                       emptyTable(builder));
             });
         },
         true},
    };
    for (auto const& c : cases) {
        // Each row's buffer is built fresh, and the row's name is printed on failure.
        EXPECT_EQ(verifies(c.root, c.build()), c.accepted) << c.name;
    }
}

// One union: a message that holds it with the member type `type` and an
// empty table as its value.
struct UnionCase {
    char const* name;
    Root root;
    // The highest member value of the union, taken from its generated _MAX constant.
    std::uint8_t highest;
    // Builds a complete root message that holds the union with the given raw type and value,
    // through whatever outer layers the union sits in.
    std::function<ByteBuffer(Builder&, std::uint8_t type, Value value)> build;
};

TEST(Verification, EachUnionRejectsATypeAboveItsHighestMember)
{
    // One row per union in the schema. Inner unions are reached by wrapping them in outer payloads
    // with fixed, valid member types.
    std::vector<UnionCase> cases = {
        {"BackendToApplet::Payload", Root::Backend, BackendToApplet::Payload_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return backendMessage(b, BackendToApplet::Payload(type), value);
         }},
        {"SessionEvent", Root::Backend, SessionEvents::SessionEvent_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return sessionEventMessage(b, SessionEvents::SessionEvent(type), value);
         }},
        {"MediaSessionEvent", Root::Backend, MediaSessionEvents::MediaSessionEvent_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             // MediaSessionEvent sits inside a session event whose type selects the media session
             // payload.
             return sessionEventMessage(
                 b, SessionEvents::SessionEvent_KinloProtocol_Session_MediaSessionEvents_MediaSessionEventPayload,
                 MediaSessionEvents::CreateMediaSessionEventPayloadDirect(
                     b, "", MediaSessionEvents::MediaSessionEvent(type), value)
                     .Union());
         }},
        {"FileTransferEvent", Root::Backend, FileTransferEvents::FileTransferEvent_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return sessionEventMessage(
                 b, SessionEvents::SessionEvent_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload,
                 FileTransferEvents::CreateFileTransferEventPayload(b, FileTransferEvents::FileTransferEvent(type), value)
                     .Union());
         }},
        {"RemoteAccessEvent", Root::Backend, RemoteAccessEvents::RemoteAccessEvent_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return sessionEventMessage(
                 b, SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload,
                 RemoteAccessEvents::CreateRemoteAccessEventPayload(b, RemoteAccessEvents::RemoteAccessEvent(type), value)
                     .Union());
         }},
        {"StreamSettingsEvent", Root::Backend, StreamSettingsEvents::StreamSettingsEvent_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return sessionEventMessage(
                 b, SessionEvents::SessionEvent_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload,
                 StreamSettingsEvents::CreateStreamSettingsEventPayload(
                     b, StreamSettingsEvents::StreamSettingsEvent(type), value)
                     .Union());
         }},
        {"CustomerEvent", Root::Backend, CustomerEvents::CustomerEvent_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return customerEventMessage(b, CustomerEvents::CustomerEvent(type), value);
         }},
        {"RemoteControlState", Root::Backend, CustomerEvents::RemoteControlState_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             // RemoteControlState and ServiceElevationEvents are unions inside customer event
             // tables, so the type and value are passed to those tables' builders.
             return customerEventMessage(
                 b, CustomerEvents::CustomerEvent_RcStateChange,
                 CustomerEvents::CreateRcStateChange(b, CustomerEvents::RemoteControlState(type), value).Union());
         }},
        {"ServiceElevationEvents", Root::Backend, CustomerEvents::ServiceElevationEvents_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return customerEventMessage(
                 b, CustomerEvents::CustomerEvent_ServiceElevationEvent,
                 CustomerEvents::CreateServiceElevationEvent(b, CustomerEvents::ServiceElevationEvents(type), value)
                     .Union());
         }},
        {"CustomerCommand", Root::Backend, CustomerCommands::CustomerCommand_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return backendMessage(
                 b, BackendToApplet::Payload_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload,
                 CustomerCommands::CreateCustomerCommandPayload(b, CustomerCommands::CustomerCommand(type), value).Union());
         }},
        {"FileBrowserCommand", Root::Backend, FileBrowserCommands::FileBrowserCommand_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return backendMessage(
                 b, BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload,
                 FileBrowserCommands::CreateFileBrowserCommandPayload(b, FileBrowserCommands::FileBrowserCommand(type),
                                                                      value)
                     .Union());
         }},
        {"ConsoleToApplet::Payload", Root::Console, ConsoleToApplet::Payload_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return consoleMessage(b, ConsoleToApplet::Payload(type), value);
         }},
        {"AppletToBackend::Payload", Root::AppletToBackend, AppletToBackend::Payload_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return finish(b, AppletToBackend::CreateMessage(b, AppletToBackend::Payload(type), value));
         }},
        {"SessionCommand", Root::AppletToBackend, SessionCommands::SessionCommand_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             // A session command carries a session id string, and the command union sits inside
             // the applet-to-backend payload.
             auto const command =
                 SessionCommands::CreateSessionCommandPayloadDirect(b, "session", SessionCommands::SessionCommand(type), value);
             return finish(b, AppletToBackend::CreateMessage(
                                  b, AppletToBackend::Payload_KinloProtocol_Session_SessionCommands_SessionCommandPayload,
                                  command.Union()));
         }},
        {"MediaSessionCommand", Root::AppletToBackend, SessionCommands::MediaSessionCommand_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             // MediaSessionCommand is two layers in: inside a session command, which is inside the
             // message.
             auto const media =
                 SessionCommands::CreateMediaSessionCommandPayload(b, SessionCommands::MediaSessionCommand(type), value);
             auto const command = SessionCommands::CreateSessionCommandPayloadDirect(
                 b, "session", SessionCommands::SessionCommand_MediaSessionCommandPayload, media.Union());
             return finish(b, AppletToBackend::CreateMessage(
                                  b, AppletToBackend::Payload_KinloProtocol_Session_SessionCommands_SessionCommandPayload,
                                  command.Union()));
         }},
        {"RemoteAccessCommand", Root::AppletToBackend, RemoteAccessCommands::RemoteAccessCommand_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             auto const access = RemoteAccessCommands::CreateRemoteAccessCommandPayload(
                 b, RemoteAccessCommands::RemoteAccessCommand(type), value);
             auto const command = SessionCommands::CreateSessionCommandPayloadDirect(
                 b, "session",
                 SessionCommands::SessionCommand_KinloProtocol_Session_RemoteAccessCommands_RemoteAccessCommandPayload,
                 access.Union());
             return finish(b, AppletToBackend::CreateMessage(
                                  b, AppletToBackend::Payload_KinloProtocol_Session_SessionCommands_SessionCommandPayload,
                                  command.Union()));
         }},
        {"FileBrowserResponse", Root::AppletToBackend, FileBrowserResponses::FileBrowserResponse_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             auto const response = FileBrowserResponses::CreateFileBrowserResponsePayload(
                 b, FileBrowserResponses::FileBrowserResponse(type), value);
             return finish(
                 b, AppletToBackend::CreateMessage(
                        b, AppletToBackend::Payload_KinloProtocol_FileTransfer_FileBrowserResponses_FileBrowserResponsePayload,
                        response.Union()));
         }},
        {"FolderEntry", Root::AppletToBackend, FileBrowserResponses::FolderEntry_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             std::vector<flatbuffers::Offset<FileBrowserResponses::Entry>> entries = {
                 FileBrowserResponses::CreateEntry(b, FileBrowserResponses::FolderEntry(type), value)};
             auto const content = FileBrowserResponses::CreateFolderContentDirect(b, "/", 0, 0, &entries);
             auto const response = FileBrowserResponses::CreateFileBrowserResponsePayload(
                 b, FileBrowserResponses::FileBrowserResponse_FolderContent, content.Union());
             return finish(
                 b, AppletToBackend::CreateMessage(
                        b, AppletToBackend::Payload_KinloProtocol_FileTransfer_FileBrowserResponses_FileBrowserResponsePayload,
                        response.Union()));
         }},
        {"AppletToConsole::Payload", Root::AppletToConsole, AppletToConsole::Payload_MAX,
         [](Builder& b, std::uint8_t type, Value value) {
             return finish(b, AppletToConsole::CreateMessage(b, AppletToConsole::Payload(type), value));
         }},
    };
    // Collects row names, so the count at the end catches rows copied without renaming.
    std::set<std::string> names;
    for (auto const& c : cases) {
        names.insert(c.name);
        // Each attempt gets a fresh builder, with an empty table as the value.
        auto verifiesWith = [&](std::uint8_t type) {
            auto builder = makeBuilder();
            auto const value = emptyTable(builder);
            return verifies(c.root, c.build(builder, type, value));
        };
        // Type 0 with a value verifies, matching the NONE-with-value row above.
        EXPECT_TRUE(verifiesWith(0)) << c.name << ": type 0 with a value";
        // One above the highest member must be rejected. For example, ConsoleToApplet::Payload's
        // highest member is 17, so 18 is rejected.
        EXPECT_FALSE(verifiesWith(c.highest + 1)) << c.name << ": one above the highest member";
        // 255, the top of the byte-sized type field, must be rejected too.
        EXPECT_FALSE(verifiesWith(255)) << c.name << ": 255";
    }
    // Nineteen rows, each with a distinct name.
    EXPECT_EQ(names.size(), 19u) << "every union of the schema";
}

TEST(Verification, ExtraFieldsAndUnalignedBuffersStillVerify)
{
    auto builder = makeBuilder();
    // ConnectionEstablished with a fifth field the schema does not know.
    auto const start = builder.StartTable();
    // The period is written because 1000 differs from the default argument 0; a value equal to the
    // default would be skipped.
    builder.AddElement<std::int32_t>(BackendToApplet::ConnectionEstablished::VT_HEARTBEATPERIODMS, 1000, 0);
    // Slot 12 is the vtable offset of the fifth field (4 + 2 * 4). The verifier lets it through,
    // and its value 77 is never read.
    builder.AddElement<std::int64_t>(12, 77, 0);
    auto const established = Value(builder.EndTable(start));
    auto const bytes = backendMessage(builder, BackendToApplet::Payload_ConnectionEstablished, established);
    auto const* message = verifyBackendMessage(bytes);
    ASSERT_NE(message, nullptr);
    // The known field still reads back as 1000, so the extra field does not shift it.
    EXPECT_EQ(readConnectionSettings(*message->payload_as_ConnectionEstablished()).heartbeatPeriodMs, 1000u);

    // The same bytes one byte into a larger buffer: alignment is not checked.
    ByteBuffer shifted(bytes.size() + 1);
    // The copy starts one byte into the vector, and the first byte stays zero.
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    // verifyBackendMessage takes a span, so the shifted view is checked in place without copying.
    EXPECT_NE(verifyBackendMessage(std::span(shifted).subspan(1)), nullptr);
}

TEST(Verification, AtMostAMillionTables)
{
    // Every missed event is the same table pair (event and its member), so
    // the buffer stays small while the verifier counts each element again.
    auto withMissedEvents = [](std::size_t count) {
        auto builder = makeBuilder();
        auto const event =
            sessionEvent(builder, SessionEvents::SessionEvent_SnapshotTaken, emptyTable(builder));
        // Every element holds the same event offset, so only the offset vector grows with count.
        std::vector<flatbuffers::Offset<SessionEvents::SessionEventPayload>> missed(
            count, flatbuffers::Offset<SessionEvents::SessionEventPayload>(event.o));
        // The description is an empty string rather than null, so it is present as the accepted
        // table requires.
        return backendMessage(builder, BackendToApplet::Payload_ConnectToSessionAccepted,
                              BackendToApplet::CreateConnectToSessionAcceptedDirect(builder, "", &missed).Union());
    };
    // The root, the accepted table, and two tables per missed event.
    EXPECT_NE(verifyBackendMessage(withMissedEvents((kVerifierMaxTables - 2) / 2)), nullptr);
    // For an even limit L, (L - 2) / 2 events make exactly L tables and verify, while one more
    // event makes L + 2 and is rejected. With L = 1,000,000 that is 499,999 events accepted and
    // 500,000 rejected.
    EXPECT_EQ(verifyBackendMessage(withMissedEvents((kVerifierMaxTables - 2) / 2 + 1)), nullptr);
}

} // namespace
} // namespace protocol::test
