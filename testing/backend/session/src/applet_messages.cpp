/*
 * Turns one binary frame from the applet into an AppletMessage that tests can record and match.
 * readAppletMessage keeps its own copy of the bytes, verifies them as an AppletToBackend::Message,
 * picks a kind from the payload type, and hands the payload to one of the describe functions.
 * Those set the message's name and build a one-line summary through Line, appending key=value
 * pairs. AppletMessage::message() later reads the root again from the stored bytes. named and
 * ofKind build predicates over the name and kind fields for picking messages out of a recording.
 */
#include "backend-session/applet_messages.h"

#include <fmt/format.h>

#include "protocol/flatbuffers_io.h"
#include "protocol/schema/backend_channel_generated.h"
#include "wendrix/wire.h"

namespace backend {

namespace {

namespace AppletToBackend = KinloProtocol::Channels::AppletToBackend;
namespace CustomerEvents = KinloProtocol::Customer::CustomerEvents;
namespace FileBrowserResponses = KinloProtocol::FileTransfer::FileBrowserResponses;
namespace FileTransferEvents = KinloProtocol::FileTransfer::FileTransferEvents;
namespace RemoteAccessCommands = KinloProtocol::Session::RemoteAccessCommands;
namespace SessionCommands = KinloProtocol::Session::SessionCommands;

// Long texts (a system report) are cut in the summary.
constexpr std::size_t kShownTextLength = 120;

// A summary line: the name, then key=value pairs.
class Line {
public:
    explicit Line(std::string name) : text_(std::move(name)) {}

    // A null string leaves the pair out entirely, so absent fields do not show. A text longer than
    // 120 bytes shows only its first 120, then "..." and the full size: a 500-byte system report
    // ends in "(500 bytes)".
    Line& text(std::string_view key, flatbuffers::String const* value)
    {
        if (value == nullptr)
            return *this;
        std::string_view shown = value->string_view();
        if (shown.size() > kShownTextLength) {
            text_ += fmt::format(" {}=\"{}...\" ({} bytes)", key, shown.substr(0, kShownTextLength), shown.size());
        } else {
            text_ += fmt::format(" {}=\"{}\"", key, shown);
        }
        return *this;
    }
    // Unlike the overload above, this one always writes the pair, even when empty, and never
    // shortens it.
    Line& text(std::string_view key, std::string_view value)
    {
        text_ += fmt::format(" {}=\"{}\"", key, value);
        return *this;
    }
    template <class Number>
    Line& number(std::string_view key, Number value)
    {
        // The unary plus promotes small integer types to int before formatting.
        text_ += fmt::format(" {}={}", key, +value);
        return *this;
    }
    Line& flag(std::string_view key, bool value)
    {
        // fmt writes a bool as true or false.
        text_ += fmt::format(" {}={}", key, value);
        return *this;
    }
    Line& word(std::string_view value)
    {
        text_ += fmt::format(" {}", value);
        return *this;
    }
    // Moves the text out and leaves the line empty, so call it once, after the last append.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// Falls back to the numeric type when the name is null or empty: an unnamed type 42 becomes "type
// 42".
std::string nameOr(char const* name, unsigned type)
{
    return name != nullptr && *name != '\0' ? std::string(name) : fmt::format("type {}", type);
}

// The name is always "ConnectToSession", which is what named("ConnectToSession") matches on.
void describeJoin(AppletToBackend::ConnectToSession const& join, AppletMessage& out)
{
    out.name = "ConnectToSession";
    Line line(out.name);
    line.text("sessionId", join.sessionId()).number("clientType", static_cast<int>(join.clientType()));
    // The version is written as one word of four dotted parts, and only when the join carries one.
    if (auto const* version = join.version()) {
        line.word(fmt::format("version={}.{}.{}.{}", version->major(), version->minor(), version->patch(),
                              version->build()));
    }
    line.text("hostName", join.hostName())
        .text("ipAddresses", join.ipAddresses())
        .text("macAddresses", join.macAddresses())
        .flag("isServiceMode", join.isServiceMode())
        .flag("isPremium", join.isPremium())
        .flag("hasActiveUserSession", join.hasActiveUserSession())
        .text("deviceName", join.deviceName())
        .flag("isKioskMode", join.isKioskMode())
        .text("elevationFlowId", join.elevationFlowId());
    // Only the number of features is shown, not their values.
    if (auto const* features = join.features())
        line.number("features", features->size());
    out.summary = line.take();
}

// Replaces the name with the file-transfer event's own, so a transfer sent as a session command is
// matched by names such as "UploadStarted". The caller has already started the line with "session
// command".
void describeFileTransfer(FileTransferEvents::FileTransferEventPayload const& payload, Line& line,
                          AppletMessage& out)
{
    out.name = nameOr(FileTransferEvents::EnumNameFileTransferEvent(payload.event_type()), payload.event_type());
    line.word(out.name);
    // At most one branch matches, by union type; an event type not listed gets its name only.
    if (auto const* started = payload.event_as_UploadStarted()) {
        line.text("fileGuid", started->fileGuid())
            .text("fileName", started->fileName())
            .number("fileSizeKb", started->fileSizeKb())
            .flag("isAutoDownload", started->isAutoDownload())
            .number("source", static_cast<int>(started->source()));
    } else if (auto const* finished = payload.event_as_UploadFinished()) {
        line.text("fileGuid", finished->fileGuid());
    } else if (auto const* download = payload.event_as_DownloadStarted()) {
        line.text("fileGuid", download->fileGuid());
    } else if (auto const* cancelled = payload.event_as_Cancelled()) {
        line.text("fileGuid", cancelled->fileGuid()).number("source", static_cast<int>(cancelled->source()));
    } else if (auto const* failed = payload.event_as_Failed()) {
        line.text("fileGuid", failed->fileGuid());
    }
}

// The media library's signalling in words: its answer names the largest
// stream it will send (never the screen's size), its reports the link's state.
void describeMediaText(flatbuffers::String const* message, Line& line)
{
    // A null message is handed to the readers as empty text.
    const auto text = message ? message->string_view() : std::string_view();
    if (const auto answer = wendrix::wire::readAnswer(text)) {
        line.word("answer").text("codec", answer->codec);
        line.text("maxStreamResolution", fmt::format("{}x{}", answer->width, answer->height));
    } else if (const auto report = wendrix::wire::readPeriodicReport(text)) {
        line.word("report").number("backlogBytes", report->backlogBytes).number("callQuality", report->callQuality);
    } else {
        // Text that neither reader accepts is shown raw; a null message then adds nothing, since
        // text() skips null.
        line.text("message", message);
    }
}

// The name starts as the session command's own name. The branches below may replace it, and the
// session id is appended last whatever the command.
void describeSessionCommand(SessionCommands::SessionCommandPayload const& payload, AppletMessage& out)
{
    Line line("session command");
    out.name = nameOr(SessionCommands::EnumNameSessionCommand(payload.command_type()), payload.command_type());
    if (auto const* end = payload.command_as_CustomerSessionEnd()) {
        line.word(out.name).flag("flag", end->flag());
    } else if (auto const* media = payload.command_as_MediaSessionCommandPayload()) {
        // Every media command is named "MediaAnswer", whatever its inner command. Only a
        // MediaAnswer inner command gets its text described.
        out.name = "MediaAnswer";
        line.word(out.name);
        if (auto const* answer = media->command_as_MediaAnswer())
            describeMediaText(answer->message(), line);
    } else if (auto const* chat = payload.command_as_SendChatMessage()) {
        line.word(out.name).text("message", chat->message());
    } else if (auto const* transfer =
                   payload.command_as_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload()) {
        describeFileTransfer(*transfer, line, out);
    } else if (auto const* access =
                   payload.command_as_KinloProtocol_Session_RemoteAccessCommands_RemoteAccessCommandPayload()) {
        // A remote access command of type NONE is named "NONE" directly; any other type goes
        // through nameOr.
        out.name = access->command_type() == RemoteAccessCommands::RemoteAccessCommand_NONE
                       ? "NONE"
                       : nameOr(RemoteAccessCommands::EnumNameRemoteAccessCommand(access->command_type()),
                                access->command_type());
        line.word(out.name).number("accessType", static_cast<int>(access->accessType()));
    } else if (auto const* printing = payload.command_as_StartRemotePrinting()) {
        line.word(out.name).text("filePath", printing->filePath());
    } else {
        line.word(out.name);
    }
    line.text("sessionId", payload.sessionId());
    out.summary = line.take();
}

// Each event type adds its one or two telling fields. Event types not listed keep a summary of
// just "customer event" and the name.
void describeCustomerEvent(CustomerEvents::CustomerEventPayload const& payload, AppletMessage& out)
{
    out.name = nameOr(CustomerEvents::EnumNameCustomerEvent(payload.event_type()), payload.event_type());
    Line line("customer event " + out.name);
    if (auto const* info = payload.event_as_SystemInfo()) {
        line.text("json", info->json());
    } else if (auto const* report = payload.event_as_ServiceStateReport()) {
        line.number("state", report->state());
    } else if (auto const* deploy = payload.event_as_UnattendedDeployEvent()) {
        line.number("event", deploy->event());
    } else if (auto const* input = payload.event_as_InputFail()) {
        line.flag("failed", input->failed());
    } else if (auto const* viewFailed = payload.event_as_RemoteViewFailed()) {
        line.text("reason", viewFailed->reason());
    } else if (auto const* controlFailed = payload.event_as_RemoteControlFailed()) {
        line.text("reason", controlFailed->reason());
    } else if (auto const* clipboard = payload.event_as_ClipboardTextChanged()) {
        line.text("text", clipboard->text());
    } else if (auto const* autologon = payload.event_as_AutologonEvent()) {
        line.number("event", autologon->event());
    } else if (auto const* rcState = payload.event_as_RcStateChange()) {
        // The remote-control state is written as a bare word, with a reason only for the Paused
        // state.
        line.word(nameOr(CustomerEvents::EnumNameRemoteControlState(rcState->state_type()), rcState->state_type()));
        if (auto const* paused = rcState->state_as_Paused())
            line.number("reason", paused->reason());
    } else if (auto const* login = payload.event_as_LoginScreenEvent()) {
        line.number("event", login->event());
    } else if (auto const* failure = payload.event_as_NativeComponentFailure()) {
        line.number("failureType", static_cast<int>(failure->failureType())).text("message", failure->message());
    } else if (auto const* elevation = payload.event_as_ServiceElevationEvent()) {
        // For an elevation event, the state name is followed by a reason for CredentialsNeeded or
        // ElevationFailed, then the flow id in every case.
        line.word(nameOr(CustomerEvents::EnumNameServiceElevationEvents(elevation->event_type()),
                         elevation->event_type()));
        if (auto const* needed = elevation->event_as_CredentialsNeeded())
            line.number("reason", needed->reason());
        if (auto const* failed = elevation->event_as_ElevationFailed())
            line.number("reason", failed->reason());
        line.text("elevationFlowId", elevation->elevationFlowId());
    } else if (auto const* available = payload.event_as_H7MV4AutoLoginAvailable()) {
        line.text("firstText", available->firstText()).text("secondText", available->secondText());
    } else if (auto const* takeover = payload.event_as_ForcedSessionTakeover()) {
        line.flag("flag", takeover->flag());
    } else if (auto const* blank = payload.event_as_BlankScreenResult()) {
        line.flag("success", blank->success());
    } else if (auto const* permission = payload.event_as_RemoteControlPermission()) {
        line.number("result", permission->result());
    } else if (auto const* wallpaper = payload.event_as_ToggleWallpaperResult()) {
        line.flag("success", wallpaper->success());
    } else if (auto const* uac = payload.event_as_UacEvent()) {
        line.number("state", uac->state());
    } else if (auto const* accepted = payload.event_as_VoipAccepted()) {
        line.text("callId", accepted->callId());
    } else if (auto const* declined = payload.event_as_VoipDeclined()) {
        line.text("callId", declined->callId());
    } else if (auto const* missed = payload.event_as_VoipMissed()) {
        line.text("callId", missed->callId());
    } else if (auto const* capturer = payload.event_as_SelectScreenCapturerResult()) {
        line.number("result", capturer->result());
    } else if (auto const* toggled = payload.event_as_EndUserInputToggled()) {
        line.flag("enabled", toggled->enabled());
    } else if (auto const* sessions = payload.event_as_DesktopSessionsChanged()) {
        // A null session list counts as 0 sessions.
        line.number("sessions", sessions->sessions() != nullptr ? sessions->sessions()->size() : 0)
            .number("activeSessionId", sessions->activeSessionId());
    } else if (auto const* reboot = payload.event_as_RebootResult()) {
        line.flag("success", reboot->success());
    } else if (auto const* autoLogin = payload.event_as_SetAutoLoginResult()) {
        line.flag("success", autoLogin->success());
    }
    out.summary = line.take();
}

void describeFileBrowserResponse(FileBrowserResponses::FileBrowserResponsePayload const& payload, AppletMessage& out)
{
    // The NONE response is named explicitly, as for remote access commands.
    out.name = payload.response_type() == FileBrowserResponses::FileBrowserResponse_NONE
                   ? "NONE"
                   : nameOr(FileBrowserResponses::EnumNameFileBrowserResponse(payload.response_type()),
                            payload.response_type());
    Line line("file-browser response " + out.name);
    if (auto const* content = payload.response_as_FolderContent()) {
        // A null entries vector counts as 0. Only the count is shown, not the entries themselves.
        line.text("path", content->path())
            .number("entries", content->entries() != nullptr ? content->entries()->size() : 0)
            .number("error", static_cast<int>(content->error()));
    } else if (auto const* permission = payload.response_as_FileBrowserPermissionResponse()) {
        line.number("result", permission->result());
    }
    out.summary = line.take();
}

} // namespace

// Reads the root from the stored bytes without verifying again; it returns null whenever valid()
// does not hold.
AppletToBackend::Message const* AppletMessage::message() const
{
    if (!valid())
        return nullptr;
    return flatbuffers::GetRoot<AppletToBackend::Message>(bytes.data());
}

// The bytes are copied into out before verifying, so the root read by message() later always
// points into the message's own copy.
AppletMessage readAppletMessage(std::string_view bytes)
{
    AppletMessage out;
    out.bytes.assign(bytes);
    auto const* data = reinterpret_cast<unsigned char const*>(out.bytes.data());
    auto const* message = protocol::verifiedRoot<AppletToBackend::Message>({data, out.bytes.size()});
    // A frame that fails verification still yields a message, with kind Invalid and name
    // "invalid". It can be recorded and matched with ofKind like any other.
    if (message == nullptr) {
        out.kind = AppletMessage::Kind::Invalid;
        out.name = "invalid";
        out.summary = fmt::format("invalid frame of {} bytes", out.bytes.size());
        return out;
    }
    auto const type = message->payload_type();
    // A payload of type NONE is named "NONE"; any other type goes through nameOr, so an unnamed
    // one becomes "type <n>".
    out.name = type == AppletToBackend::Payload_NONE ? "NONE"
                                                     : nameOr(AppletToBackend::EnumNamePayload(type), type);
    // The bare name is the default summary. Heartbeats and unhandled payloads keep it, and the
    // describe functions overwrite it.
    out.summary = out.name;
    switch (type) {
    case AppletToBackend::Payload_Heartbeat:
        out.kind = AppletMessage::Kind::Heartbeat;
        break;
    case AppletToBackend::Payload_ConnectToSession:
        out.kind = AppletMessage::Kind::Join;
        if (auto const* join = message->payload_as_ConnectToSession())
            describeJoin(*join, out);
        break;
    case AppletToBackend::Payload_KinloProtocol_Session_SessionCommands_SessionCommandPayload:
        out.kind = AppletMessage::Kind::SessionCommand;
        if (auto const* command = message->payload_as_KinloProtocol_Session_SessionCommands_SessionCommandPayload())
            describeSessionCommand(*command, out);
        break;
    case AppletToBackend::Payload_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload:
        out.kind = AppletMessage::Kind::CustomerEvent;
        if (auto const* event = message->payload_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload())
            describeCustomerEvent(*event, out);
        break;
    case AppletToBackend::Payload_KinloProtocol_FileTransfer_FileBrowserResponses_FileBrowserResponsePayload:
        out.kind = AppletMessage::Kind::FileBrowserResponse;
        if (auto const* response =
                message->payload_as_KinloProtocol_FileTransfer_FileBrowserResponses_FileBrowserResponsePayload()) {
            describeFileBrowserResponse(*response, out);
        }
        break;
    // Covers Payload_NONE and any payload type not listed above, which all get kind None.
    default:
        out.kind = AppletMessage::Kind::None;
        break;
    }
    return out;
}

// Matches the exact name set by readAppletMessage, such as "ConnectToSession", "MediaAnswer" or an
// event name like "UploadStarted". The name is moved into the predicate, so it outlives the
// caller's string.
std::function<bool(AppletMessage const&)> named(std::string name)
{
    return [name = std::move(name)](AppletMessage const& message) { return message.name == name; };
}

// Matches on kind alone, e.g. ofKind(Kind::Heartbeat) for every heartbeat or ofKind(Kind::Invalid)
// for frames that failed verification.
std::function<bool(AppletMessage const&)> ofKind(AppletMessage::Kind kind)
{
    return [kind](AppletMessage const& message) { return message.kind == kind; };
}

} // namespace backend
