// Monitors: the console's selection, display changes and capture made anew,
// the video settings and the capturer switch.
#include <cmath>
#include <sstream>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "interprocess/messages/ipcmessages.h"
#include "persistence/json_persistence.h"
#include "protocol/data_channel.h"
#include "protocol/schema/data_channel_generated.h"
#include "rc/client_desktop.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "rc/rc_application.h"
#include "rc_application_send.h"
#include "service-runtime/params/iparams.h"

namespace rc {

namespace ipc = interprocess::ipcmessages;
namespace ConsoleToApplet = KinloProtocol::Channels::ConsoleToApplet;

namespace {

// Full HD size used two ways: as the target for level 1, and as the reference area for the level 0
// and 2 scaling in videoSettingsTarget.
constexpr common::shapes::Resolution kReferenceSize{1920, 1080};
// Highest fps a client may request when the "ScreenCaptureFPS" parameter is absent.
constexpr std::uint32_t kDefaultCaptureFps = 30;

// The largest size of `max`'s proportions that fits into `desired`.
common::shapes::Resolution fitTo(common::shapes::Resolution const& desired, common::shapes::Resolution const& max)
{
    // When `desired` is at least `max` in both directions, `max` comes back unchanged. Otherwise
    // the aspect ratios decide which side of `desired` is kept, rounding the other side to
    // nearest. Example: desired 1920x1080 against max 2560x1600 gives 1.78 > 1.6, so the height
    // 1080 is kept and the width is 2560*1080/1600 = 1728. Callers pass a `desired` with nonzero
    // height: videoSettingsTarget checks the area, and kReferenceSize is fixed.
    if (desired.width >= max.width && desired.height >= max.height)
        return max;
    const double width = max.width;
    const double height = max.height;
    if (static_cast<double>(desired.width) / desired.height > width / height)
        return {static_cast<std::uint32_t>(width * desired.height / height + 0.5), desired.height};
    return {desired.width, static_cast<std::uint32_t>(height * desired.width / width + 0.5)};
}

// Joins ids as "1, 2, 3"; an empty list gives an empty string.
std::string joined(std::vector<std::uint32_t> const& ids)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < ids.size(); ++i)
        text << (i == 0 ? "" : ", ") << ids[i];
    return text.str();
}

} // namespace

// ---- the console's selection ----

bool RCApplication::selectMonitors(std::vector<std::uint32_t> const& ids)
{
    if (!_screenCapturer)
        return false;
    // _selectedMonitorIds changes only on success, so it always holds the last accepted selection.
    // createScreenCapture applies that selection again to every new capturer.
    const bool ok = _screenCapturer->selectMonitors(ids);
    if (ok) {
        _selectedMonitorIds = ids;
        // getMaxStreamResolution depends on which monitors are selected, so the sending size is
        // refreshed first. restoreVideoSettings then refits the stored settings to that new
        // maximum.
        if (_mediaSessionController)
            _mediaSessionController->setStreamSendingResolution(getMaxStreamResolution());
        restoreVideoSettings();
    }
    return ok;
}

// SelectMonitor switches the static capture listener flag to a shared sink and SetActiveMonitors
// switches it to per-monitor listeners. Only an actual change of mode triggers displayChanged,
// which queues a delayed capture recreation. The ids are then applied to the current capturer
// straight away.
void RCApplication::processMonitorSelectionMessage(ConsoleToApplet::Message const& message)
{
    const auto ids = protocol::requestedMonitorIds(message);
    switch (message.content_type()) {
    case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SelectMonitor:
        // Only the first id is logged; an empty list logs 0.
        _logger->info("SelectMonitor received, monitor id: %u", ids.empty() ? 0u : ids.front());
        if (!MultiplexedVideoCaptureListener::_useSharedSink) {
            _logger->debug("Changing multi-monitor support: enableMultimonitorSupport=%d", 0);
            MultiplexedVideoCaptureListener::_useSharedSink = true;
            _captureListenerMode = CaptureListenerMode::SharedSink;
            displayChanged();
        }
        break;
    case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors:
        _logger->info("SetActiveMonitors received, monitor ids: %s", joined(ids).c_str());
        if (MultiplexedVideoCaptureListener::_useSharedSink) {
            _logger->debug("Changing multi-monitor support: enableMultimonitorSupport=%d", 1);
            MultiplexedVideoCaptureListener::_useSharedSink = false;
            _captureListenerMode = CaptureListenerMode::PerMonitor;
            displayChanged();
        }
        break;
    default:
        // Any other payload stops here, before the capturer or the latch is touched.
        BOOST_ASSERT_MSG(false, "This method may only be called for monitor selection messages.");
        return;
    }
    if (!_screenCapturer)
        return;
    // The selection travels in the next frame's trailer.
    dataChannelMessageToLatch(&message, false);
    // This selection is made on the capturer that exists now. A recreation already queued by
    // displayChanged selects _selectedMonitorIds again once it runs.
    if (selectMonitors(ids)) {
        updateScreenRects();
        sendDisplayChanged(static_cast<int>(ipc::ScreenShare::State::CustomerStarted));
    } else {
        _logger->warning("Invalid monitor ID");
    }
    // The list is queued whether or not the ids were accepted, so after an invalid id the console
    // still receives the real selection.
    _tasks->push([this](bool&, std::size_t) { sendMonitorList(); });
}

// ---- display changes ----

void RCApplication::screenCapturerDisplayChanged()
{
    // Both display-change sources take the same path.
    displayChanged();
}

void RCApplication::uiControllerDisplayChanged()
{
    displayChanged();
}

// Returns early only while no capturer exists and capture is not wanted, that is, before
// startRemoteControl or after quit. The blanker is told about every change. _captureInitInProgress
// is shared with switchScreenCapture, so at most one delayed recreation is pending at a time.
// Changes that arrive in that window are dropped, apart from the blanker notice.
void RCApplication::displayChanged()
{
    _logger->info("display has been changed");
    if (!_screenCapturer && !_captureWanted) {
        _logger->debug("Screencapturer is null, rc session has not started yet.");
        return;
    }
    _tasks->push([this](bool&, std::size_t) { _screenBlanker->displayChanged(); });
    // exchange returns the previous value. The first caller sets the flag and queues the task;
    // later callers see true and return.
    if (_captureInitInProgress.exchange(true)) {
        _logger->info("Screencapturer init is in progress.");
        return;
    }
    _tasks->push([this](bool& reschedule, std::size_t) { recreateCapture(reschedule); }, kCaptureRecreationDelay);
}

// Capture is rebuilt through createScreenCapture. The flag is cleared on success and on a final
// failure. In the access-denied cases it stays set and `reschedule` is set, which also keeps other
// recreations from being queued in the meantime.
void RCApplication::recreateCapture(bool& reschedule)
{
    reschedule = false;
    const auto code = createScreenCapture();
    if (_screenCapturer) {
        updateScreenRects();
        sendMonitorList();
        _captureInitInProgress = false;
        // The flag is cleared before DisplayChanged is sent, so a display change that this message
        // causes can queue a new recreation.
        sendDisplayChanged(static_cast<int>(ipc::ScreenShare::State::CustomerStarted));
        if (_rdpMinimized) {
            _rdpMinimized = false;
            _logger->info("RDP window is restored");
        }
        return;
    }
    using Code = IScreenCapturer::ResultCode;
    // No FatalError is sent here. createScreenCapture sends RdpWindowMinimized while _rdpMinimized
    // is still false, and this branch then sets it. Retries stay quiet until success restores the
    // window.
    if (code == Code::DesktopDuplicationAccessDeniedRdpMinimized) {
        if (!_rdpMinimized) {
            _rdpMinimized = true;
            _logger->trace("RDP window is minimized");
        }
        reschedule = true;
    } else if (code == Code::DesktopDuplicationAccessDenied) {
        send(ipc::FatalError{ipc::FatalError::Type::InitFailed, ipc::FatalError::Component::RemoteControl,
                             ipc::FatalError::RequiredAction::Nothing,
                             "Fatal error while changing display, access denied"});
        reschedule = true;
    } else {
        send(ipc::FatalError{ipc::FatalError::Type::InitFailed, ipc::FatalError::Component::RemoteControl,
                             ipc::FatalError::RequiredAction::Restart, "Fatal error while changing display!"});
        // Given up: the next display change or switch tries again.
        _captureInitInProgress = false;
    }
}

// ---- video settings ----

std::optional<common::shapes::Resolution>
RCApplication::videoSettingsTarget(ipc::SetVideoSettings const& settings, common::shapes::Resolution const& max,
                                   std::vector<common::shapes::Resolution> const& activeSizes)
{
    // The result starts at `max`. An explicit resolution with nonzero area takes precedence over
    // `level`, and nullopt is returned when the area of the result would exceed that of `max`.
    common::shapes::Resolution target = max;
    if (settings.resolution && settings.resolution->width * settings.resolution->height != 0) {
        target = fitTo(*settings.resolution, max);
    } else if (settings.level) {
        // The levels have no names: 1 is full HD, 0 and 2 scale by the shared
        // displays, 3 and above (and negative values) leave the stream as it is.
        const int level = static_cast<int>(*settings.level);
        if (level == 1) {
            target = fitTo(kReferenceSize, max);
        } else if ((level == 0 || level == 2) && activeSizes.size() >= 2) {
            double sum = 0;
            for (auto const& size : activeSizes)
                sum += std::sqrt(static_cast<double>(size.width) * size.height);
            const double reference = std::sqrt(static_cast<double>(kReferenceSize.width) * kReferenceSize.height);
            const double factor = std::min(activeSizes.size() * reference / sum, 1.0);
            // Both sides are scaled by the same factor and truncated.
            target = {static_cast<std::uint32_t>(max.width * factor), static_cast<std::uint32_t>(max.height * factor)};
        }
    }
    if (target.width * target.height > max.width * max.height)
        return std::nullopt;
    return target;
}

void RCApplication::setVideoSettings(ipc::SetVideoSettings const& settings)
{
    // The lambda holds its own copy of `settings`, so the caller's object need not outlive the
    // queued task.
    _tasks->push([this, settings](bool&, std::size_t) { applyVideoSettings(settings); });
}

// Applies the resolution, then the fps, then the bandwidth, and finally stores the settings as the
// "VideoSettings" parameter. An fps above the limit returns after the resolution has already been
// applied, so the bandwidth is left unchanged and nothing is stored. For example, a limit of 30
// with a request of 60 stops here.
void RCApplication::applyVideoSettings(ipc::SetVideoSettings const& settings)
{
    if (!_mediaSessionController) {
        _logger->info("MediaSessionController is null, possibly permission missing. ");
        return;
    }
    const auto max = getMaxStreamResolution();
    const auto target = videoSettingsTarget(settings, max, getActiveResolutions());
    if (!target) {
        BOOST_ASSERT_MSG(false, "Size larger than original stream not allowed");
        return;
    }
    // Used only for the log line. An absent resolution shows as 0x0 and an absent level as -1.
    const auto desired = settings.resolution.value_or(common::shapes::Resolution{0, 0});
    _logger->trace("Shrinking video resolution from { %u, %u } to { %u, %u }. Desired: { %u, %u }. Level: %i",
                   max.width, max.height, target->width, target->height, desired.width, desired.height,
                   settings.level ? static_cast<int>(*settings.level) : -1);
    _mediaSessionController->setStreamSendingResolution(*target);

    if (settings.fps) {
        const auto limit = _params.tryGetValueAs<std::uint32_t>("ScreenCaptureFPS").value_or(kDefaultCaptureFps);
        if (limit < *settings.fps) {
            BOOST_ASSERT_MSG(false, "invalid FPS requested");
            return;
        }
        _logger->trace("Limiting stream sending FPS to %u", static_cast<unsigned>(*settings.fps));
        _mediaSessionController->setStreamSendingFps(*settings.fps);
    } else {
        // An absent fps passes 0 instead of keeping the previous value. Likewise an absent
        // bandwidth passes -1, -1 below.
        _mediaSessionController->setStreamSendingFps(0);
    }

    if (settings.bandwidth) {
        _logger->info("Setting video bandwidth to { min: %u, max: %u }", settings.bandwidth->minBandwidthInKbps,
                      settings.bandwidth->maxBandwidthInKbps);
        _mediaSessionController->setVideoBandwidthEstimate(settings.bandwidth->minBandwidthInKbps,
                                                           settings.bandwidth->maxBandwidthInKbps);
    } else {
        _logger->info("Resetting video bandwidth to default");
        _mediaSessionController->setVideoBandwidthEstimate(-1, -1);
    }

    std::string json;
    // The stored JSON is what restoreVideoSettings reads back after the next monitor selection.
    if (persistence::json_serialize(settings, json))
        send(ipc::SetParameter{"VideoSettings", json, false});
}

// Reads the settings stored by applyVideoSettings and sends them through the task queue again.
// They are fitted to the current maximum size, not to the one in effect when they were stored.
// Applying them stores the same settings again.
void RCApplication::restoreVideoSettings()
{
    if (!_params.hasValue("VideoSettings"))
        return;
    ipc::SetVideoSettings settings;
    if (!persistence::json_deserialize(_params.getValue("VideoSettings", {}), settings)) {
        _logger->error("Failed to deserialize restoreVideoSettings");
        return;
    }
    setVideoSettings(settings);
}

// ---- the capturer switch ----

void RCApplication::switchScreenCapture(ScreenCapturerType type)
{
    // The choice is stored as a parameter even before remote control starts, because
    // startRemoteControl reads "UseDesktopDuplication" back.
    _useDesktopDuplication = type == ScreenCapturerType::DesktopDuplication;
    _params.setValueAs<bool>("UseDesktopDuplication", _useDesktopDuplication);
    _logger->info("Switch screen capturer to %s", ToString(type));
    // Before remote control starts the choice is only kept for the start.
    if (!_captureWanted)
        return;
    // Shares the in-progress flag with displayChanged. A switch during a pending recreation is
    // dropped here, but the parameter above has already changed.
    if (_captureInitInProgress.exchange(true)) {
        _logger->info("Screencapturer init is in progress.");
        return;
    }
    // Capturing stops at once. The capturer itself is replaced only when the delayed task calls
    // createScreenCapture.
    if (_screenCapturer)
        _screenCapturer->stopCapturing();
    _tasks->push([this](bool& reschedule, std::size_t) { switchCapture(reschedule); }, kCaptureRecreationDelay);
}

// Like recreateCapture, but success sends only the monitor list, without screen rects or
// DisplayChanged. There is no RDP-minimized branch: that code gets the Restart FatalError and
// clears the flag.
void RCApplication::switchCapture(bool& reschedule)
{
    reschedule = false;
    const auto code = createScreenCapture();
    if (_screenCapturer) {
        sendMonitorList();
        _captureInitInProgress = false;
        return;
    }
    if (code == IScreenCapturer::ResultCode::DesktopDuplicationAccessDenied) {
        send(ipc::FatalError{ipc::FatalError::Type::InitFailed, ipc::FatalError::Component::RemoteControl,
                             ipc::FatalError::RequiredAction::Nothing,
                             "Fatal error while initializing screencapture, access denied"});
        reschedule = true;
        return;
    }
    send(ipc::FatalError{ipc::FatalError::Type::InitFailed, ipc::FatalError::Component::RemoteControl,
                         ipc::FatalError::RequiredAction::Restart, "Fatal error while changing display!"});
    _captureInitInProgress = false;
}

// Records the fallback metric, then switches to ScreenServer. This clears _useDesktopDuplication
// and stores that choice as a parameter.
void RCApplication::screenCapturerFallback()
{
    _metricsCollector->addRecord(common::metrics::Record(common::metrics::Tag::Health::ScreenCaptureFallbackInitiated));
    switchScreenCapture(ScreenCapturerType::ScreenServer);
}

} // namespace rc
