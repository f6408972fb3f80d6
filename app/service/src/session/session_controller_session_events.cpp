// Session events the backend reports, live or replayed after a reconnection:
// the technician picks the session up, holds it, ends it or hands it on;
// chat lines; who shares which screen; stream settings; features switched
// off; the customer's own events reported back; file transfers (read in
// session_controller_file_transfers.cpp). State changes go through
// the machine's events; the rest acts at once.

#include <memory>

#include <fmt/format.h>

#include <protocol/schema/backend_channel_generated.h>

#include "common/logging/ilogger.h"
#include "protocol-composer/message_composer.h"
#include "protocol/backend_messages.h"
#include "protocol_text.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"

namespace corvale::service {

namespace mc = messagecomposer;
namespace SessionEvents = KinloProtocol::Session::SessionEvents;
namespace RemoteAccessEvents = KinloProtocol::Session::RemoteAccessEvents;
namespace StreamSettingsEvents = KinloProtocol::Session::StreamSettingsEvents;
namespace CustomerEvents = KinloProtocol::Customer::CustomerEvents;
namespace Features = KinloProtocol::Session::Features;
using ShareState = interprocess::ipcmessages::ScreenShare::State;

namespace {

// A name from a generated name table, "NONE" for 0 and "Unknown" for a gap.
const char* nameOr(const char* name)
{
    // Only the empty name is replaced; any non-empty name from the table is returned as it is.
    return *name != '\0' ? name : "Unknown";
}

// Only values up to Feature_MAX reach the generated lookup, and a larger one is shown by its
// number. Cast to unsigned, a negative value is above the maximum too, so -1 reads as 'Unknown
// feature (-1)'.
std::string featureText(Features::Feature feature)
{
    if (static_cast<std::uint16_t>(feature) <= static_cast<std::uint16_t>(Features::Feature_MAX))
        return Features::EnumNameFeature(feature);
    return fmt::format("Unknown feature ({})", static_cast<std::int16_t>(feature));
}

// Same range check as featureText, so an unlisted or negative reason is printed by number and
// never looked up.
std::string reasonText(SessionEvents::FeatureDisabledReason reason)
{
    if (static_cast<std::uint16_t>(reason) <= static_cast<std::uint16_t>(SessionEvents::FeatureDisabledReason_MAX))
        return SessionEvents::EnumNameFeatureDisabledReason(reason);
    return fmt::format("Unknown reason ({})", static_cast<std::int16_t>(reason));
}

} // namespace

// Stamps a system message with the event's own id and time rather than the time it was read, so a
// message raised from a replayed event keeps its place in the history. The type number is passed
// through unchanged.
void SessionController::requestSystemMessageFor(SessionEventPayload const& event, std::int32_t type,
                                                common::SystemMessage message, std::vector<std::string> args)
{
    requestSendSystemMessageToUi(common::SystemMessageType{type}, message, textOf(event.id()), event.time(),
                                 std::move(args));
}

// Routes one session event by its union tag. isMissed is true for events replayed after a
// reconnection. Replayed events still update names, flags and the last event id, but several
// branches skip what the user would see as new: system messages, customer events and screen-share
// notifications. Chat lines go on with the flag.
void SessionController::onSessionEventReceived(SessionEventPayload const* event, bool const& isMissed)
{
    if (event == nullptr)
        return;
    const std::string id = textOf(event->id());
    // Every event counts as seen, whatever it is.
    sessionParams_.SetLastEventId(id);
    const auto type = event->event_type();
    logger_->debug("session event received: '%s', id: '%s'", nameOr(SessionEvents::EnumNameSessionEvent(type)),
                   id.c_str());

    switch (type) {
    case SessionEvents::SessionEvent_PickedUp:
        // The name is replaced only when the event carries one. Otherwise the name from an earlier
        // pickup or transfer stays.
        if (auto const* pickedUp = event->event_as_PickedUp(); pickedUp != nullptr && pickedUp->technicianName())
            technicianName_ = pickedUp->technicianName()->str();
        // A pickup settles any pending remote-control permission request, so the flag is cleared
        // and the dialog hidden before the state change is queued.
        remoteControlPermissionPending_ = false;
        logger_->debug("Hide Remote Control Permission Dialog request.");
        notifyObservers(&ISessionControllerClient::onSessionControllerRemoteControlHidePermissionRequest);
        queueEvent(Event::PickedUp);
        break;
    case SessionEvents::SessionEvent_Ended: {
        auto const* ended = event->event_as_Ended();
        // An Ended event without its table is taken as the customer's own end.
        const auto reason = ended != nullptr ? ended->reason() : SessionEvents::EndReason_CustomerEndedTheSession;
        // Queued rather than acted on here: onEnded turns the reason into a StopSession event, and
        // only in the Connected and PickedUp states.
        queueEvent(Event::Ended, reason);
        notifyObservers(&ISessionControllerClient::onSessionControllerStopScreenBlanking);
        break;
    }
    case SessionEvents::SessionEvent_PutOnTechnicalHold:
        queueEvent(Event::Hold);
        break;
    case SessionEvents::SessionEvent_ReturnedFromTechnicalHold:
        // The return from hold reuses Event::PickedUp rather than an event of its own.
        queueEvent(Event::PickedUp);
        break;
    case SessionEvents::SessionEvent_ChatMessageReceived:
        if (auto const* chat = event->event_as_ChatMessageReceived()) {
            // A line without a sender is put down to the technician named by the last pickup or
            // transfer.
            std::string sender = chat->sender() != nullptr ? chat->sender()->str() : technicianName_;
            requestSendChatMessageToUi(textOf(chat->message()), id, event->time(), chat->source(), std::move(sender),
                                       isMissed);
        }
        break;
    case SessionEvents::SessionEvent_ClipboardSyncToggled: {
        auto const* toggled = event->event_as_ClipboardSyncToggled();
        // A missing table reads as clipboard sync switched off.
        notifyObservers(&ISessionControllerClient::onSessionControllerEnableClipboardSyncReceived,
                        toggled != nullptr && toggled->enabled());
        break;
    }
    case SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload:
        if (auto const* access =
                event->event_as_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload())
            onRemoteAccessEventReceived(*event, *access, isMissed);
        break;
    case SessionEvents::SessionEvent_Transferred:
        if (auto const* transferred = event->event_as_Transferred()) {
            // The new name is stored even for a replayed transfer, so later chat lines without a
            // sender and later system messages use it.
            technicianName_ = textOf(transferred->technicianName());
            if (!isMissed)
                requestSystemMessageFor(*event, 1, common::SystemMessage::SessionTransferred, {technicianName_});
        }
        break;
    case SessionEvents::SessionEvent_RecordingStarted:
        if (!isMissed)
            requestSystemMessageFor(*event, 0, common::SystemMessage::SessionRecording, {});
        break;
    case SessionEvents::SessionEvent_RecordingStopped:
        if (!isMissed)
            requestSystemMessageFor(*event, 0, common::SystemMessage::SessionRecordingStopped, {});
        break;
    case SessionEvents::SessionEvent_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload:
        if (auto const* settings =
                event->event_as_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload())
            onStreamSettingsEventReceived(*settings);
        break;
    case SessionEvents::SessionEvent_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload:
        // A customer event acts only when live. A replayed one is dropped without being read.
        if (!isMissed)
            handleSessionCustomerEvent(event);
        break;
    case SessionEvents::SessionEvent_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload:
        onFileTransferEventReceived(
            event->event_as_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload(), isMissed);
        break;
    case SessionEvents::SessionEvent_FeaturesDisabled:
        // Each entry of the list is handled on its own. An event with no list, or with no table,
        // does nothing.
        if (auto const* disabled = event->event_as_FeaturesDisabled(); disabled != nullptr && disabled->features())
            for (auto const* feature : *disabled->features())
                handleDisabledFeature(feature);
        break;
    default:
        break;
    }
}

// ---- who shares which screen ----

void SessionController::onRemoteAccessEventReceived(SessionEventPayload const& event,
                                                    RemoteAccessEvents::RemoteAccessEventPayload const& access,
                                                    bool isMissed)
{
    const auto type = access.event_type();
    logger_->debug("RemoteAccessEventPayload event received: '%s'",
                   nameOr(RemoteAccessEvents::EnumNameRemoteAccessEvent(type)));
    // Used only to tag the log lines.
    const char* when = isMissed ? "History" : "Active";
    auto const* peer = protocol::remoteAccessPeer(access);
    // The role a peer without one has is the technician's.
    const auto role = peer != nullptr ? protocol::readPeerRole(*peer) : protocol::PeerRole::Technician;

    ShareState state{};
    switch (type) {
    case RemoteAccessEvents::RemoteAccessEvent_Started:
        // Kept for the pause command sent below. Any non-zero value picks the remote-control
        // message over the remote-view one.
        remoteAccessType_ = access.accessType();
        if (!isMissed)
            requestSystemMessageFor(event, 1,
                                    remoteAccessType_ != 0 ? common::SystemMessage::RemoteControlConnected
                                                           : common::SystemMessage::RemoteViewConnected,
                                    {technicianName_});
        if (role == protocol::PeerRole::Technician) {
            state = ShareState::TechnicianStarted;
            sessionParams_.SetAgentScreenShareStatus(true);
            logger_->info("KinloProtocol - Started - Tech!");
        } else if (role == protocol::PeerRole::Customer) {
            // When the stored status says the technician already shares, a customer-role start is
            // reported as the technician's.
            if (sessionParams_.GetAgentScreenShareStatus()) {
                state = ShareState::TechnicianStarted;
                logger_->info("KinloProtocol - Started - Customer overrode to Technician! - %s", when);
            } else if (sessionParams_.GetCustomerScreenShareStatus()) {
                logger_->info("KinloProtocol - Started - Customer overrode to Paused! - %s", when);
                state = ShareState::CustomerPaused;
                // The customer paused before the sharing started: the
                // technician must hear it again.
                sendComposed(mc::ComposeSendCustomerScreenShareCommand(
                    sessionParams_.GetSessionId(), CustomerScreenSharingCommand::Pause, remoteAccessType_));
            } else {
                state = ShareState::CustomerStarted;
                logger_->info("KinloProtocol - Started - Customer! - %s", when);
            }
        } else {
            // A peer with any other role changes no flag and notifies no one.
            return;
        }
        break;
    case RemoteAccessEvents::RemoteAccessEvent_Ended:
        if (role == protocol::PeerRole::Technician) {
            logger_->info("KinloProtocol - Ended - Technician!");
            state = ShareState::TechnicianEnded;
            // Only the technician's end clears the technician flag. The customer flag is left for
            // a Resumed event to clear.
            sessionParams_.SetAgentScreenShareStatus(false);
        } else if (role == protocol::PeerRole::Customer) {
            logger_->info("KinloProtocol - Ended - Customer!");
            state = ShareState::CustomerEnded;
        } else {
            return;
        }
        break;
    case RemoteAccessEvents::RemoteAccessEvent_Paused:
        // Pause and resume only record the customer flag and post a system message, even for a
        // replayed event. Neither sends a screen-share state.
        logger_->info("KinloProtocol - Paused! - %s", when);
        sessionParams_.SetCustomerScreenShareStatus(true);
        requestSystemMessageFor(event, 0, common::SystemMessage::SessionScreenSharingPaused, {technicianName_});
        return;
    case RemoteAccessEvents::RemoteAccessEvent_Resumed:
        logger_->info("KinloProtocol - Resumed!- %s", when);
        sessionParams_.SetCustomerScreenShareStatus(false);
        requestSystemMessageFor(event, 0, common::SystemMessage::SessionScreenSharingResumed, {technicianName_});
        return;
    default:
        return;
    }
    // Replayed starts and ends update the stored flags without notifying, so the history does not
    // replay share-state changes to observers.
    if (!isMissed)
        notifyObservers(&ISessionControllerClient::onSessionControllerScreenShare, state);
}

// ---- stream settings ----

void SessionController::onStreamSettingsEventReceived(StreamSettingsEvents::StreamSettingsEventPayload const& payload)
{
    auto const* changed = payload.event_as_StreamSettingsChanged();
    // Without settings there is nothing to apply.
    if (changed == nullptr || changed->settings() == nullptr)
        return;
    auto const& settings = *changed->settings();

    const bool keepWallpaper = settings.wallpaper();
    // Made in place and handed on by pointer: GCC takes a copy of an unset
    // optional of a plain type for a read of its value.
    auto video = std::make_shared<interprocess::ipcmessages::SetVideoSettings>();
    // Without a quality table, only the wallpaper choice takes effect and the video settings go
    // out as constructed.
    if (auto const* quality = settings.quality()) {
        video->bandwidth = interprocess::ipcmessages::VideoBandwidth{quality->minKbps(), quality->maxKbps()};
        video->level = static_cast<interprocess::ipcmessages::SetVideoSettings::QualityLevel>(quality->level());
        // The resolution and frame rate are each set only when present, so one can be absent while
        // the bandwidth and level are still applied.
        if (auto const* resolution = quality->resolution())
            video->resolution = common::shapes::Resolution{static_cast<std::uint32_t>(resolution->width()),
                                                           static_cast<std::uint32_t>(resolution->height())};
        // The remote-control process takes the rate as one byte.
        if (const auto fps = protocol::readFrameRate(*quality))
            video->fps = static_cast<std::uint8_t>(*fps);
    }
    // Posted as a task, so observers hear it after the current event is done. The shared pointer
    // keeps the settings alive until the task runs. The wallpaper choice always goes out before
    // the video settings.
    postTask([this, keepWallpaper, video] {
        if (keepWallpaper)
            notifyObservers(&ISessionControllerClient::onSessionControllerRestoreWallpaper);
        else
            notifyObservers(&ISessionControllerClient::onSessionControllerDisableWallpaper);
        notifyObservers(&ISessionControllerClient::onSessionControllerSetVideoSettings, *video);
    });
}

// ---- features and the customer's events ----

void SessionController::handleDisabledFeature(SessionEvents::DisabledFeature const* disabled)
{
    if (disabled == nullptr)
        return;
    const auto feature = disabled->feature();
    // Formatted first and passed as a single %s argument, so a percent sign in a name is not read
    // as a format.
    logger_->debug("%s", fmt::format("Feature disabled: {}, reason: {}", featureText(feature),
                                     reasonText(disabled->reason()))
                             .c_str());
    // Only file transfer is acted on. Every other feature is just logged.
    if (feature != Features::Feature_FileTransfer)
        return;
    // Both the session's own flag and the session window are switched off.
    sessionParams_.SetFileSendingEnabled(false);
    interprocess::ipcmessages::FileTransferEnabled enabled;
    enabled.enable = false;
    sendToSessionWindow(enabled);
}

void SessionController::handleSessionCustomerEvent(SessionEventPayload const* event)
{
    if (event == nullptr)
        return;
    // The customer payload is read again from the session event, since only the event is handed
    // in.
    auto const* payload = event->event_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload();
    if (payload == nullptr)
        return;
    // Only the end-user input toggle is handled. Any other customer event is logged by name and
    // dropped.
    if (auto const* toggled = payload->event_as_EndUserInputToggled()) {
        const bool enabled = toggled->enabled();
        logger_->info("CustomerEvent_EndUserInput - %s", enabled ? "Enabled" : "Disabled");
        requestSystemMessageFor(*event, 0,
                                enabled ? common::SystemMessage::EndUserInputEnabled
                                        : common::SystemMessage::EndUserInputDisabled,
                                {});
        return;
    }
    logger_->debug("CustomerEvent - Unsupported event: %s",
                   nameOr(CustomerEvents::EnumNameCustomerEvent(payload->event_type())));
}

} // namespace corvale::service
