/*
 * Each record names its JSON members in a Persist template, and IpcMessageVariant gathers all of
 * them so that IpcMessage can wrap any one. A sender builds a record, wraps it and calls
 * ToString(); a receiver calls IpcMessage::FromString() and takes the record out with get<R>().
 * Records without members derive from NoMembers instead of declaring an empty Persist. DiagCommand
 * carries a second variant, DiagCommandVariant, inside one message, and the extern template at the
 * end keeps the envelope's code for IpcMessageVariant out of the files that include this one.
 */
#pragma once
// The catalogue of interprocess messages.
//
// Every message one process role sends to another is one record below, held
// by interprocess::ipcmessages::IpcMessage (the envelope of
// abstract_ipc_message.h over IpcMessageVariant). Each record is a plain value
// whose members are its JSON members, in Persist order, with their defaults;
// a received text that lacks members leaves them at these defaults. The "$"
// type name of a record is its class name, letter for letter (note
// UseDesktopDuplicaton). Enums travel as integers and are read without
// checking against their named values. Secrets are held as Sensitive.
//
//   IpcMessage(QuitRequest{}).ToString()
//     == R"({"message":{"finalQuit":true,"uninstallNecessary":false,"$":"QuitRequest"}})"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/optional/optional.hpp>

#include "interprocess/types/file_transfer_info.h"
#include "common/logging/log_level.h"
#include "interprocess/types/monitor_data.h"
#include "interprocess/types/session_change_event.h"
#include "interprocess/types/rect.h"
#include "interprocess/types/resolution.h"
#include "interprocess/types/system_message.h"
#include "interprocess/messages/abstract_ipc_message.h"
#include "interprocess/messages/common_records.h"
#include "interprocess/messages/sensitive.h"
#include "interprocess/types/network_test_result.h"
#include "persistence/persist.h"

namespace interprocess::ipcmessages {

// The records without members; their text is {"$": name}.
using persistence::NoMembers;

// The credentials are carried by ProxyPasswordResponse, whose username and password are Sensitive,
// unlike the two plain strings here.
struct ProxyPasswordRequest {
    std::string description;
    std::string from;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("description", description)
                & persistence::member("from", from);
    }
};

struct ProxyPasswordResponse {
    std::string from;
    // Wide strings, unlike ProxyInfo's narrow user and password, so a value cannot be moved
    // between the two records without a conversion.
    Sensitive<std::wstring> username;
    Sensitive<std::wstring> password;
    // False by default, so a text without "cancelled" reads as an answer given, even when both
    // credentials are empty.
    bool cancelled = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("from", from)
                & persistence::member("username", username)
                & persistence::member("password", password)
                & persistence::member("cancelled", cancelled);
    }
};

struct UnattendedPermissionRequest : NoMembers {};

struct UnattendedPermissionResponse {
    // A text without "decline" reads as false, the same value a granting answer writes.
    bool decline = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("decline", decline);
    }
};

struct RemoteControlPermissionRequest {
    std::string agentName;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("agentName", agentName);
    }
};

// decline and timeout are independent flags: nothing here keeps a text from setting both, and
// either one missing reads as false.
struct RemoteControlPermissionResponse {
    bool decline = false;
    bool timeout = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("decline", decline)
                & persistence::member("timeout", timeout);
    }
};

struct RemoteControlHidePermissionRequest : NoMembers {};

// A text without "paused" reads as false; sessionId is taken as written, and an empty one stays
// empty.
struct StartRemoteControlRequest {
    std::string sessionId;
    bool paused = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("sessionId", sessionId)
                & persistence::member("paused", paused);
    }
};

struct StartRemoteControlResponse {
    // res{} is Success (0), so a text without "res" reads as success; an integer other than 0 or 1
    // is kept as it is, outside both names.
    enum class Result : std::int32_t { Success = 0, PermissionMissing = 1 };

    Result res{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("res", res);
    }
};

struct StopRemoteControl : NoMembers {};

struct InputFailStateRequest : NoMembers {};

// fail defaults to false, so a text without "fail" reports no failure.
struct InputFailStateResponse {
    bool fail = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("fail", fail);
    }
};

struct OpenUrlRequest {
    std::string browser;
    std::string url;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("browser", browser)
                & persistence::member("url", url);
    }
};

// The record's member shares the envelope's name: in
// {"message":{"message":"...","$":"MediaOffer"}} the inner "message" is this string and the outer
// one the envelope's member. MediaAnswer has the same shape under its own "$".
struct MediaOffer {
    std::string message;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("message", message);
    }
};

struct MediaAnswer {
    std::string message;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("message", message);
    }
};

struct ProxyInfo {
    ProxyInfo() = default;
    // Takes the four members in Persist order; user and password are stored in their Sensitive
    // members.
    ProxyInfo(std::string address, std::uint16_t port, std::string user, std::string password);

    std::string address;
    // 0 until set; a text without "port" leaves it 0.
    std::uint16_t port = 0;
    Sensitive<std::string> user;
    Sensitive<std::string> password;

    // All four members equal.
    bool operator==(ProxyInfo const& other) const = default;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("address", address)
                & persistence::member("port", port)
                & persistence::member("user", user)
                & persistence::member("password", password);
    }
};

// Type is one byte on this side, but the text carries only the integer: 0 to 3 are the named
// values, and rebootType{} is Restart, which a text without "rebootType" also yields.
struct RebootByUser {
    // The kind of power event the window observed.
    enum class Type : std::uint8_t { Restart = 0, Logout = 1, Shutdown = 2, Sleep = 3 };

    Type rebootType{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("rebootType", rebootType);
    }
};

struct CustomerCloseRequest {
    bool logoff = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("logoff", logoff);
    }
};

// finalQuit defaults to true, so both QuitRequest{} and a received text missing "finalQuit" ask
// for a final quit; uninstallNecessary stays false unless set.
struct QuitRequest {
    bool finalQuit = true;
    bool uninstallNecessary = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("finalQuit", finalQuit)
                & persistence::member("uninstallNecessary", uninstallNecessary);
    }
};

struct CtrlAltDelRequest : NoMembers {};

struct FileBrowserPermissionRequest : NoMembers {};

struct FileBrowserPermissionResponse {
    bool decline = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("decline", decline);
    }
};

struct FileSendRequest {
    std::string path;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("path", path);
    }
};

struct FileTransferFinished {
    std::string filePath;
    std::string fileGuid;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("filePath", filePath)
                & persistence::member("fileGuid", fileGuid);
    }
};

// The enum names 1 and 2 only: state{} is 0, so a default record, or a text without "state", holds
// neither OnHold nor PickedUp.
struct ConsoleStateChangedRequest {
    enum class State : std::int32_t { OnHold = 1, PickedUp = 2 };

    State state{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("state", state);
    }
};

struct EnableClipboardSyncRequest {
    bool enable = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("enable", enable);
    }
};

// Only text is Sensitive; forcePaste is a plain flag, false unless set.
struct SetTextClipboardRequest {
    Sensitive<std::string> text;
    bool forcePaste = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("text", text)
                & persistence::member("forcePaste", forcePaste);
    }
};

// Carries a forcePaste flag of its own, false by default; nothing in this record ties it to a
// request's value.
struct SetTextClipboardResponse {
    bool forcePaste = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("forcePaste", forcePaste);
    }
};

struct ForcePasteRequest : NoMembers {};

// The clipboard text travels in Sensitive, as in SetTextClipboardRequest.
struct ClipboardChanged {
    Sensitive<std::string> text;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("text", text);
    }
};

struct PauseRcRequest : NoMembers {};

struct ResumeRcRequest : NoMembers {};

struct ResetRcPauseRequest : NoMembers {};

// One of the eight records that are also DiagCommandVariant alternatives: it can arrive on its own
// or inside a DiagCommand, and IpcMessage::get<VideoBandwidthEstimateRequest>() finds only the
// first; inside a DiagCommand it is an alternative of the command.
struct VideoBandwidthEstimateRequest {
    std::int32_t minKbps = 0;
    std::int32_t maxKbps = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("minKbps", minKbps)
                & persistence::member("maxKbps", maxKbps);
    }
};

struct VideoMaxQuantizationRequest {
    std::int32_t maxQp = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("maxQp", maxQp);
    }
};

// state{} is None (0), the value a text without "state" also gives.
struct ScreenShare {
    enum class State : std::int32_t {
        None = 0,
        TechnicianStarted = 1,
        TechnicianEnded = 2,
        CustomerStarted = 3,
        CustomerEnded = 4,
        CustomerPaused = 5,
        CustomerResumed = 6,
    };

    State state{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("state", state);
    }
};

// The monitors of the shared screen as two parallel arrays: monitorIDs[i] is
// the monitor whose rectangle is monitorRects[i]. allMonitorId stands for all
// monitors together (0xFFFFFFFF: none).
struct DisplayChanged {
    // Unlike a ScreenShare record, whose state starts at None, a DisplayChanged starts at
    // CustomerStarted, and a text without "state" keeps that.
    ScreenShare::State state = ScreenShare::State::CustomerStarted;
    // Only a received text can make the two arrays differ in length, as AddMonitorList appends to
    // both together. Example: ids [1,2] with a single rectangle give an empty GetMonitorList().
    std::vector<std::uint32_t> monitorIDs;
    std::vector<common::shapes::Rect> monitorRects;
    std::uint32_t allMonitorId = 0xFFFFFFFF;

    // One monitor per index of the two arrays; empty (and an assertion
    // logged) when their lengths differ.
    common::MonitorList GetMonitorList() const;
    // Appends each monitor's id and rectangle behind what the message holds.
    void AddMonitorList(std::vector<common::MonitorData> const& monitors);

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("state", state)
                & persistence::member("monitorIDs", monitorIDs)
                & persistence::member("monitorRects", monitorRects)
                & persistence::member("allMonitorId", allMonitorId);
    }
};

// ---- diagnostics commands ----

struct UseScreenServer : NoMembers {};

// The "$" of this record is this misspelt name, letter for letter: renaming the struct changes
// both the name written and the one accepted, so texts with the current spelling would no longer
// be read as this record.
struct UseDesktopDuplicaton : NoMembers {};

// enable defaults to true, so a text without "enable" reads as true; AgentInputLogging below has
// the same default.
struct EnableEndUserInput {
    bool enable = true;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("enable", enable);
    }
};

struct AgentInputLogging {
    bool enable = true;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("enable", enable);
    }
};

// A text without "destinationSessionId" leaves the all-ones default (4294967295), not 0.
struct RequestChangeDesktopSession {
    std::uint32_t destinationSessionId = 0xFFFFFFFF;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("destinationSessionId", destinationSessionId);
    }
};

// Last alternative of both variants: index 16 of DiagCommandVariant and 109 of IpcMessageVariant.
// A record inserted anywhere but at the end of a variant shifts the index of each record after it.
struct DataChannelPingSettings {
    std::uint32_t period = 0;
    std::uint32_t timeout = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("period", period)
                & persistence::member("timeout", timeout);
    }
};

// This record and the others up to EventPlaybackMaskKeys are not in IpcMessageVariant: they travel
// only inside a DiagCommand.
struct SetLogLevel {
    common::LogLevel level{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("level", level);
    }
};

struct SimulateCrash : NoMembers {};

struct SimulateMediaSessionError : NoMembers {};

struct SimulateBrokenDataChannel : NoMembers {};

struct SimulateScreenCaptureError : NoMembers {};

// level is a plain byte, unlike SetLogLevel's common::LogLevel; 0 unless set.
struct SetJingleLogLevel {
    std::uint8_t level = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("level", level);
    }
};

// enable defaults to false here, while the two EventPlayback records after it default to true; a
// text without "enable" takes the default of its own record.
struct EventPlaybackEnabled {
    bool enable = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("enable", enable);
    }
};

struct EventPlaybackFilterMouseMoves {
    bool enable = true;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("enable", enable);
    }
};

struct EventPlaybackMaskKeys {
    bool enable = true;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("enable", enable);
    }
};

// The diagnostics commands, in this order; eight of them are also messages.
using DiagCommandVariant = std::variant<
    SetLogLevel,
    SimulateCrash,
    SimulateMediaSessionError,
    SimulateBrokenDataChannel,
    SimulateScreenCaptureError,
    SetJingleLogLevel,
    EventPlaybackEnabled,
    EventPlaybackFilterMouseMoves,
    EventPlaybackMaskKeys,
    VideoBandwidthEstimateRequest,
    VideoMaxQuantizationRequest,
    UseScreenServer,
    UseDesktopDuplicaton,
    EnableEndUserInput,
    AgentInputLogging,
    RequestChangeDesktopSession,
    DataChannelPingSettings>;

// ---- messages ----

// A diagnostics command for the window or the remote-control process.
struct DiagCommand {
    // command{} holds a default SetLogLevel, the variant's first alternative, so DiagCommand{} and
    // a text without "command" both carry a SetLogLevel command.
    DiagCommandVariant command;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("command", command);
    }
};

struct ScreenLockEvent {
    common::SessionChangeEvent lockEvent{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("lockEvent", lockEvent);
    }
};

struct FatalError {
    // The defaults are none of the named values.
    enum class Type : std::int32_t {
        MediaSessionFailure = 0,
        InitFailed = 1,
        EventBlockSenderFailure = 2,
        DataChannelInitFailed = 3,
        DataChannelConnectionLost = 4,
        ZeroTrustVaultValidationFailed = 5,
    };
    enum class Component : std::int32_t { RemoteControl = 0 };
    enum class RequiredAction : std::int32_t { Nothing = 0, Restart = 1, StopSession = 2 };

    // 6 is one past the last named Type (0 to 5), 1 one past RemoteControl and 3 one past
    // StopSession, so a received text that omits one of these members stays apart from every named
    // value.
    Type type = static_cast<Type>(6);
    Component component = static_cast<Component>(1);
    RequiredAction requiredAction = static_cast<RequiredAction>(3);
    std::string message;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("type", type)
                & persistence::member("component", component)
                & persistence::member("requiredAction", requiredAction)
                & persistence::member("message", message);
    }
};

// command{} is Start (0), which a text without "command" also gives; WallpaperToggleCommand below
// defaults to Disable the same way.
struct ScreenBlankingCommand {
    enum class Command : std::int32_t { Start = 0, Stop = 1 };

    Command command{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("command", command);
    }
};

struct ScreenBlankingResult {
    // blanked defaults to true, so a text without "blanked" reads as true; WallpaperToggleResult's
    // succeeded has the same default.
    bool blanked = true;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("blanked", blanked);
    }
};

struct WallpaperToggleCommand {
    enum class Command : std::int32_t { Disable = 0, Restore = 1 };

    Command command{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("command", command);
    }
};

struct WallpaperToggleResult {
    bool succeeded = true;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("succeeded", succeeded);
    }
};

struct UACPresence {
    bool inProgress = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("inProgress", inProgress);
    }
};

// Not an IpcMessageVariant alternative: it travels only as SetVideoSettings.bandwidth. Each bound
// defaults to -1, which a text without it keeps.
struct VideoBandwidth {
    std::int32_t minBandwidthInKbps = -1;
    std::int32_t maxBandwidthInKbps = -1;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("minBandwidthInKbps", minBandwidthInKbps)
                & persistence::member("maxBandwidthInKbps", maxBandwidthInKbps);
    }
};

// Limits of the outgoing stream. The remote-control process also keeps it,
// as a plain object without "$", in its parameter "VideoSettings".
struct SetVideoSettings {
    // Its values are given meaning by the sender and the remote-control process.
    enum class QualityLevel : std::int8_t {};

    // Each limit is optional on its own; an empty bandwidth holds no VideoBandwidth at all, which
    // differs from one whose bounds are -1.
    boost::optional<VideoBandwidth> bandwidth;
    boost::optional<common::shapes::Resolution> resolution;
    // QualityLevel names no values, so any int8_t from -128 to 127 can be held as a level.
    boost::optional<QualityLevel> level;
    boost::optional<std::uint8_t> fps;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("bandwidth", bandwidth)
                & persistence::member("resolution", resolution)
                & persistence::member("level", level)
                & persistence::member("fps", fps);
    }
};

struct SetParameter {
    std::string key;
    std::string value;
    // false unless the text says true; key and value are plain strings, unchecked here.
    bool persistToRegistry = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("key", key)
                & persistence::member("value", value)
                & persistence::member("persistToRegistry", persistToRegistry);
    }
};

struct ChatMessage {
    std::int64_t time = 0;
    std::string messageId;
    std::string sender;
    // Only the message text is Sensitive; time, messageId and sender stay plain, and time is 0
    // unless set.
    Sensitive<std::string> message;
    bool ownMessage = false;
    bool history = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("time", time)
                & persistence::member("messageId", messageId)
                & persistence::member("sender", sender)
                & persistence::member("message", message)
                & persistence::member("ownMessage", ownMessage)
                & persistence::member("history", history);
    }
};

struct SystemMessage {
    std::int64_t time = 0;
    std::string messageId;
    common::SystemMessageType type{};
    common::SystemMessage message{};
    // A list of strings, empty when the text lacks "args".
    std::vector<std::string> args;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("time", time)
                & persistence::member("messageId", messageId)
                & persistence::member("type", type)
                & persistence::member("message", message)
                & persistence::member("args", args);
    }
};

struct PermissionsGranted {
    enum class PermissionType : std::int32_t { Accessibility = 0, ScreenRecording = 1 };

    // permissionType{} is Accessibility (0), the value a text without it also gives.
    PermissionType permissionType{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("permissionType", permissionType);
    }
};

struct AllPermissionsGranted : NoMembers {};

struct PermissionsMissing : NoMembers {};

struct CustomerControllingAction {
    bool inProgress = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("inProgress", inProgress);
    }
};

struct CustomerJoinSessionRequest {
    Sensitive<std::string> pinCode; // a secret: kept out of every log line

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("pinCode", pinCode);
    }
};

struct CustomerUninstallRequest : NoMembers {};

struct SessionStateChanged {
    bool sessionIsRunning = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("sessionIsRunning", sessionIsRunning);
    }
};

struct AppletDownloadStatus {
    // Values 0 to 2.
    enum class Status : std::int32_t {};

    Status status{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("status", status);
    }
};

struct StoreAutologonCredentials {
    StoreAutologonCredentials() = default;
    StoreAutologonCredentials(std::wstring const& username, std::wstring const& password);

    // Both members are optional: a default record holds neither, and the two-argument constructor
    // takes plain wide strings for them.
    boost::optional<Sensitive<std::wstring>> username;
    boost::optional<Sensitive<std::wstring>> password;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("username", username)
                & persistence::member("password", password);
    }
};

struct RevokeAutologonCredentials : NoMembers {};

struct AutologonCredentialsStored : NoMembers {};

struct AutologonCredentialsStoreFailed : NoMembers {};

struct AutologonCredentialsRevoked : NoMembers {};

struct AutologonCredentialsRevokeFailed : NoMembers {};

struct MediaSessionCreating : NoMembers {};

struct MediaSessionCreated : NoMembers {};

struct AttendedConnectionState {
    // The enum names 0 and 2 only; connectionState{} is Connected, and an integer 1 in a text is
    // kept as an unnamed value.
    enum class ConnectionState : std::int32_t { Connected = 0, Reconnecting = 2 };

    ConnectionState connectionState{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("connectionState", connectionState);
    }
};

struct UpdateStatusChanged {
    // UpdateStatus names no values; status{} is 0 and any int32_t from a text is kept.
    enum class UpdateStatus : std::int32_t {};

    UpdateStatus status{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("status", status);
    }
};

struct FileTransferItem {
    // Written through RecordTraits<common::FileTransferInfo> of common_records.h, as one nested
    // object.
    common::FileTransferInfo info;
    bool history = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("info", info)
                & persistence::member("history", history);
    }
};

struct FileTransferCancelled {
    std::string fileGuid;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("fileGuid", fileGuid);
    }
};

struct FileTransferDownload {
    std::string fileGuid;
    std::string path;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("fileGuid", fileGuid)
                & persistence::member("path", path);
    }
};

struct FileTransferEnabled {
    bool enable = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("enable", enable);
    }
};

struct NewVersionAvailable {
    std::string newVersion;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("newVersion", newVersion);
    }
};

struct NetworkDiagnosticStartCommand : NoMembers {};

struct NetworkDiagnosticTestResult {
    std::string testName;
    networkchecker::NetworkTestResultIssue issue{};
    networkchecker::NetworkTestResultSeverity severity{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("testName", testName)
                & persistence::member("issue", issue)
                & persistence::member("severity", severity);
    }
};

struct ConnectionStateChanged {
    enum class State : std::int32_t { Connected = 0, Disconnected = 1, Interrupted = 2 };

    // state defaults to Disconnected (1), not the enum's 0, Connected, so a text without "state"
    // reads as disconnected; deviceId stays empty unless the text carries it.
    State state = State::Disconnected;
    boost::optional<std::string> deviceId;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("state", state)
                & persistence::member("deviceId", deviceId);
    }
};

struct LockWorkstationRequest : NoMembers {};

struct LockWorkstationResponse {
    // success defaults to false, so a text without "success" reads as a failure.
    bool success = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("success", success);
    }
};

struct ElevationRequested : NoMembers {};

struct ElevationFailed : NoMembers {};

struct VoIpCallRequested {
    std::string agentName;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("agentName", agentName);
    }
};

struct VoIpCallCanceled : NoMembers {};

struct VoIpCallAccepted : NoMembers {};

struct VoIpCallDeclined : NoMembers {};

struct VoIpCallMissed : NoMembers {};

struct VoIpCallConnected : NoMembers {};

struct VoIpCallDisconnected : NoMembers {};

struct VoIpCallEnded : NoMembers {};

struct VoIpCallHungUp : NoMembers {};

struct VoIpDialogClosed : NoMembers {};

struct VoIpToggleMicrophoneMute : NoMembers {};

struct VoIpMicrophoneMuteStateChanged {
    // muted and remote are independent flags, both false by default.
    bool muted = false;
    bool remote = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("muted", muted)
                & persistence::member("remote", remote);
    }
};

struct RequestPinCodeRequest : NoMembers {};

struct SelectScreenCapturerResult {
    enum class ScreenCapturer : std::int32_t { DesktopDuplication = 0, ScreenServer = 1 };

    // screenCapturer{} is DesktopDuplication (0), the value a text without it also gives.
    ScreenCapturer screenCapturer{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("screenCapturer", screenCapturer);
    }
};

struct PublicKeyAndCompanyIdMismatch : NoMembers {};

struct PublicKeyAndCompanyIdMismatchResponse : NoMembers {};

struct DeviceManagementNotAvailable : NoMembers {};

struct DeviceManagementNotAvailableResponse : NoMembers {};

struct SetCursor {
    // The only float declared in this file: a NaN or infinite transparency makes
    // IpcMessage::ToString() return an empty text (abstract_ipc_message.h).
    float transparency = 0.0f;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("transparency", transparency);
    }
};

struct ToggleUiVisibility {
    // The JSON name is the field's name, with its capital U.
    bool UiVisibility = true;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("UiVisibility", UiVisibility);
    }
};

struct ProvisioningSslError {
    std::string errorDetails;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("errorDetails", errorDetails);
    }
};

struct CollectSupportFiles {
    std::string targetDir;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("targetDir", targetDir);
    }
};

struct SupportFilesCollected {
    std::string path;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("path", path);
    }
};

struct DeviceTouchServiceAvailable {
    std::string url;
    Sensitive<std::string> token; // a secret: kept out of every log line

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("url", url)
                & persistence::member("token", token);
    }
};

struct RdpWindowMinimized : NoMembers {};

// Every interprocess message; the index of a record is its place here.
using IpcMessageVariant = std::variant<
    ProxyPasswordRequest,
    ProxyPasswordResponse,
    UnattendedPermissionRequest,
    UnattendedPermissionResponse,
    RemoteControlPermissionRequest,
    RemoteControlPermissionResponse,
    RemoteControlHidePermissionRequest,
    StartRemoteControlRequest,
    StartRemoteControlResponse,
    StopRemoteControl,
    InputFailStateRequest,
    InputFailStateResponse,
    OpenUrlRequest,
    MediaOffer,
    MediaAnswer,
    ProxyInfo,
    RebootByUser,
    CustomerCloseRequest,
    QuitRequest,
    CtrlAltDelRequest,
    FileBrowserPermissionRequest,
    FileBrowserPermissionResponse,
    FileSendRequest,
    FileTransferFinished,
    ConsoleStateChangedRequest,
    EnableClipboardSyncRequest,
    SetTextClipboardRequest,
    SetTextClipboardResponse,
    ForcePasteRequest,
    ClipboardChanged,
    PauseRcRequest,
    ResumeRcRequest,
    ResetRcPauseRequest,
    VideoBandwidthEstimateRequest,
    VideoMaxQuantizationRequest,
    DisplayChanged,
    DiagCommand,
    ScreenLockEvent,
    FatalError,
    ScreenBlankingCommand,
    ScreenBlankingResult,
    WallpaperToggleCommand,
    WallpaperToggleResult,
    UACPresence,
    SetVideoSettings,
    SetParameter,
    ChatMessage,
    SystemMessage,
    PermissionsGranted,
    AllPermissionsGranted,
    PermissionsMissing,
    CustomerControllingAction,
    ScreenShare,
    CustomerJoinSessionRequest,
    CustomerUninstallRequest,
    SessionStateChanged,
    AppletDownloadStatus,
    StoreAutologonCredentials,
    RevokeAutologonCredentials,
    AutologonCredentialsStored,
    AutologonCredentialsStoreFailed,
    AutologonCredentialsRevoked,
    AutologonCredentialsRevokeFailed,
    MediaSessionCreating,
    MediaSessionCreated,
    AttendedConnectionState,
    UpdateStatusChanged,
    FileTransferItem,
    FileTransferCancelled,
    FileTransferDownload,
    FileTransferEnabled,
    NewVersionAvailable,
    NetworkDiagnosticStartCommand,
    NetworkDiagnosticTestResult,
    ConnectionStateChanged,
    LockWorkstationRequest,
    LockWorkstationResponse,
    ElevationRequested,
    ElevationFailed,
    VoIpCallRequested,
    VoIpCallCanceled,
    VoIpCallAccepted,
    VoIpCallDeclined,
    VoIpCallMissed,
    VoIpCallConnected,
    VoIpCallDisconnected,
    VoIpCallEnded,
    VoIpCallHungUp,
    VoIpDialogClosed,
    VoIpToggleMicrophoneMute,
    VoIpMicrophoneMuteStateChanged,
    RequestPinCodeRequest,
    UseScreenServer,
    UseDesktopDuplicaton,
    SelectScreenCapturerResult,
    PublicKeyAndCompanyIdMismatch,
    PublicKeyAndCompanyIdMismatchResponse,
    DeviceManagementNotAvailable,
    DeviceManagementNotAvailableResponse,
    SetCursor,
    ToggleUiVisibility,
    ProvisioningSslError,
    EnableEndUserInput,
    CollectSupportFiles,
    SupportFilesCollected,
    AgentInputLogging,
    RequestChangeDesktopSession,
    DeviceTouchServiceAvailable,
    RdpWindowMinimized,
    DataChannelPingSettings>;

using IpcMessage = AbstractIpcMessage<IpcMessageVariant>;

} // namespace interprocess::ipcmessages

// Instantiated once, in ipcmessages.cpp.
extern template class interprocess::AbstractIpcMessage<interprocess::ipcmessages::IpcMessageVariant>;
