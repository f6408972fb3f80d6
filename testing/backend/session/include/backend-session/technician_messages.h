#pragma once
// What the backend sends the applet on the session WebSocket: one finished
// KinloProtocol::Channels::BackendToApplet::Message per binary frame, built
// here from plain values. Scalars equal to their declared default are left
// out, as every builder of the protocol does; strings given are written,
// also when empty.
//
//   peer.sendBinary(backend::technician::sessionEvent(backend::technician::pickedUp("Ann")));
//   peer.sendBinary(backend::technician::startRemoteControl());

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace flatbuffers {
class FlatBufferBuilder;
} // namespace flatbuffers

namespace backend {

// The bytes of one frame.
using Frame = std::string;

// One session event as the backend reports it: live (sessionEvent), or among
// the missed events of an accepted join.
struct SessionEvent {
    // KinloProtocol::Session::SessionEvents::SessionEvent.
    std::uint8_t type = 0;
    // Empty: the session backend gives the event the next id when it sends it.
    std::string id{};
    // Milliseconds since the epoch; 0: the moment the session backend sends it.
    std::int64_t time = 0;
    std::string text{};
    // Writes the member table and gives its offset (null: the member is left out).
    std::function<std::uint32_t(flatbuffers::FlatBufferBuilder&)> member{};
};

// The settings of ConnectionEstablished, in milliseconds; 0 is left out.
struct ConnectionSettings {
    std::int32_t heartbeatPeriodMs = 3000;
    std::int32_t heartbeatTimeoutMs = 20000;
    std::int32_t pingPeriodMs = 5000;
    std::int32_t pingTimeoutMs = 15000;
};

namespace technician {

// ---- session events ----

enum class Role : std::int16_t { Technician = 0, Customer = 1 };
enum class AccessType : std::int16_t { RemoteView = 0, RemoteControl = 1 };
enum class RemoteAccess : std::uint8_t { Started = 1, Ended = 2, Paused = 3, Resumed = 4 };
enum class EndReason : std::int16_t { CustomerEnded = 0, TechnicianEnded = 1, HoldTimedOut = 2 };

// Without a name the event carries none.
SessionEvent pickedUp(std::optional<std::string> technicianName);
SessionEvent ended(EndReason reason);
SessionEvent putOnTechnicalHold();
SessionEvent returnedFromTechnicalHold();
// Without a sender the applet names the technician it knows.
SessionEvent chatMessage(std::string message, std::optional<std::string> sender = std::nullopt,
                         std::int16_t source = 0);
SessionEvent clipboardSyncToggled(bool enabled);
SessionEvent transferred(std::string technicianName);
SessionEvent recordingStarted();
SessionEvent recordingStopped();
SessionEvent remoteAccess(RemoteAccess event, Role role, AccessType accessType = AccessType::RemoteControl);

struct StreamQuality {
    std::uint8_t level = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution{}; // width, height
    std::int32_t minKbps = 0;
    std::int32_t maxKbps = 0;
    std::int32_t fps = -1; // -1: no frame rate given
};
SessionEvent streamSettingsChanged(bool keepWallpaper, StreamQuality const& quality);

struct DisabledFeature {
    std::int16_t feature = 0; // KinloProtocol::Session::Features::Feature
    std::int16_t reason = 0;  // FeatureDisabledReason
};
SessionEvent featuresDisabled(std::vector<DisabledFeature> const& features);
// The customer event EndUserInputToggled, reported back as a session event.
SessionEvent endUserInputToggled(bool enabled);

// File-transfer events; source 1 is the technician.
struct UploadStarted {
    std::string fileGuid;
    std::string fileName;
    std::int32_t fileSizeKb = 0;
    bool isAutoDownload = true;
    std::int16_t source = 1;
};
SessionEvent uploadStarted(UploadStarted const& upload);
SessionEvent uploadFinished(std::string fileGuid);
SessionEvent downloadStarted(std::string fileGuid);
SessionEvent transferCancelled(std::string fileGuid, std::int16_t source = 1);
SessionEvent transferFailed(std::string fileGuid);

// An event whose member has no required field (Initiated, CustomerConnected,
// IrrecoverablyInterrupted, SmsStatusEvent, SnapshotTaken, ...), written as
// an empty table.
SessionEvent otherEvent(std::uint8_t type);

// ---- frames ----

Frame heartbeat();
Frame sessionEvent(SessionEvent const& event);
Frame connectToSessionAccepted(std::string const& description, std::vector<SessionEvent> const& missedEvents,
                               std::vector<std::int16_t> const& features);
Frame connectToSessionRejected(std::string const& text);
Frame connectToSessionPending(std::string const& text);
Frame connectionEstablished(ConnectionSettings const& settings);
// The media signalling text is the third string; the first two are the backend's own.
Frame mediaMessage(std::string const& message, std::string const& firstText = {}, std::string const& secondText = {});
// 0 normal, 1 forced, 2 safe mode (what the applet acts on); other values are sent as given.
Frame rebootRequest(std::int32_t rebootMode);
Frame openWebsite(std::string const& url, std::optional<std::string> const& browser = std::nullopt);

// File-browser commands.
Frame sendFolderContent(std::string const& path);
Frame sendFile(std::string const& path);
Frame fileBrowserPermissionRequest();
Frame requestFileManager(std::string const& path);

// Customer commands, one per member of CustomerCommand.
Frame startSystemInfoPolling();
Frame stopSystemInfoPolling();
Frame serviceModeRequest(std::string const& userName, std::string const& password,
                         std::optional<std::string> const& elevationFlowId = std::nullopt);
Frame userCredentialRequest();
Frame unattendedInstallRequest(std::string const& downloadUrl,
                               std::optional<std::string> const& additionalCmdArgs = std::nullopt);
Frame startRemoteView();
Frame endRemoteView();
Frame startRemoteControl();
Frame endRemoteControl();
Frame setClipboardText(std::string const& text, bool forcePaste = false);
Frame checkH7MV4StoredCredentials(std::string const& text);
Frame injectH7MV4Credentials();
Frame setBlankScreen(bool enable);
Frame remoteControlPermissionRequest(std::optional<std::string> const& agentName);
Frame toggleWallpaper(bool enable);
Frame selectScreenCapturer(bool value);
Frame requestVoip(std::string const& callId, std::optional<std::string> const& agentName = std::nullopt);
Frame cancelVoip(std::string const& callId);
Frame loginRequest();
Frame setCursor(float transparency);
Frame enableEndUserInput(bool enable);
Frame changeActiveDesktopSession(std::uint64_t sessionId);
Frame setAutoLogin(bool enable);

} // namespace technician
} // namespace backend
