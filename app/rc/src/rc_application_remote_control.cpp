// Starting, pausing and stopping remote control.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "interprocess/messages/ipcmessages.h"
#include "rc/client_desktop.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "rc/rc_application.h"
#include "rc_application_send.h"
#include "rc/shortcuts/keyboard_shortcuts.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/settings/build_settings.h"

namespace rc {

namespace ipc = interprocess::ipcmessages;

namespace {

// Lower bound of getMaxStreamResolution. With no capturer, or with only smaller selected monitors,
// this is the result.
constexpr common::shapes::Resolution kMinStreamResolution{1920, 1080};
// Sentinel with all bits set, sent as allMonitorId when no all-monitors entry exists.
constexpr std::uint32_t kNoMonitorId = 0xFFFFFFFF;

} // namespace

// Every enumerator has a name; the final return covers values outside the enum.
const char* toString(RCApplication::MediaControllerState state)
{
    switch (state) {
    case RCApplication::MediaControllerState::Initialization:
        return "Initialization";
    case RCApplication::MediaControllerState::ScreenCapturingStarted:
        return "ScreenCapturingStarted";
    case RCApplication::MediaControllerState::ScreenCapturingStopped:
        return "ScreenCapturingStopped";
    case RCApplication::MediaControllerState::ScreenCapturingPaused:
        return "ScreenCapturingPaused";
    }
    return "Unknown State";
}

namespace {

// Indexes the table by the enum's integer value, so the order of the names must match the values 0
// to 6. Any other value gives "Unknown".
const char* screenShareName(ipc::ScreenShare::State state)
{
    static constexpr const char* kNames[] = {"None",          "TechnicianStarted", "TechnicianEnded", "CustomerStarted",
                                             "CustomerEnded", "CustomerPaused",    "CustomerResumed"};
    const auto index = static_cast<std::int32_t>(state);
    return index >= 0 && index < 7 ? kNames[index] : "Unknown";
}

// The difference is taken in 64 bits, so even the extreme int32 values cannot overflow, and abs
// makes the order of the edges irrelevant. For example, span(-1920, 0) is 1920.
std::uint32_t span(std::int32_t from, std::int32_t to)
{
    return static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(to) - from));
}

} // namespace

// Builds the UI controller, the input applier and the shortcuts, then the capturer, then the media
// session. It returns true even when no capturer could be made, since createScreenCapture has
// already reported that. In that case no media session exists, and a later display change may
// still create capture because _captureWanted is set. Only failures of the input applier return
// false.
bool RCApplication::startRemoteControl()
{
    common::metrics::Record starting(common::metrics::Tag::Health::RcStarting);
    starting.add("version", std::string(common::util::programVersion())).add("paused", _startPaused ? 1 : 0);
    _metricsCollector->addRecord(std::move(starting));

    // Any earlier media session goes before new controllers are made. The new one is created only
    // once a capturer exists.
    _mediaSessionController.reset();

    _uiController = _options.uiController(_scheduler.getTaskQueue("UiController"));
    _uiController->setDelegate(this);

    _logger->info("Wake up display");
    wakeUpDisplayIfNeeded();

    _logger->info("Input server enabled: %d", 1);
    _userInputApplier = _options.userInputApplier(_scheduler.getTaskQueue("UserInput"));
    _userInputApplier->setDelegate(this);

    _keyboardShortcuts = std::make_unique<KeyboardShortcuts>();
    std::error_code missing;
    const std::filesystem::path shortcutsFile = "shortcuts.json";
    // The local shortcuts file is used only in the Development environment. The error_code
    // overload of exists turns a filesystem error into false instead of an exception.
    if (_params.getValue("Environment", {}) == "Development" && std::filesystem::exists(shortcutsFile, missing)) {
        common::JsonFileParams shortcuts(shortcutsFile, common::IParams::AccessLevel::ReadOnly);
        for (auto const& key : shortcuts.getKeys())
            _keyboardShortcuts->addShortcut(key, shortcuts.getValue(key, {}));
        _keyboardShortcuts->dump();
    } else {
        for (auto const& [keys, description] : getDefaultKeyboardShortcuts())
            _keyboardShortcuts->addShortcut(keys, description);
    }

    // Starts from a single monitor id, 0 by default. createScreenCapture selects it.
    _selectedMonitorIds = {_params.tryGetValueAs<std::uint32_t>("SelectedMonitorId").value_or(0)};
    _useDesktopDuplication = _params.tryGetValueAs<bool>("UseDesktopDuplication").value_or(true);

    // Set before createScreenCapture, so that displayChanged can retry after a failed creation.
    _captureWanted = true;
    createScreenCapture();
    if (!_screenCapturer)
        return true;

    // Sized from the monitors the new capturer has selected. Listeners buffered while no session
    // existed are handed over inside.
    createMediaSessionController(getMaxStreamResolution());
    if (!_userInputApplier->init())
        return false;
    updateScreenRects();
    if (!_userInputApplier->isRunning()) {
        _logger->error("User input applier stopped");
        return false;
    }
    // _startPaused was also passed to the media session above. It is cleared only in the second
    // paused branch below, after capture is paused and an empty DisplayChanged with CustomerPaused
    // is sent.
    if (_startPaused) {
        _userInputApplier->pause();
        _inputPaused = true;
    }
    // The value is read and logged but does not change behaviour.
    const bool endUserInput = _params.tryGetValueAs<bool>("EnableEndUserInput").value_or(true);
    _logger->info("EnableEndUserInput set to %s", endUserInput ? "true" : "false");
    _logger->info("EnableEndUserInput - feature not enabled.");

    if (_startPaused) {
        _screenCapturer->pauseCapturing();
        _uiController->postHideAllFrame();
        sendNoDisplays(static_cast<int>(ipc::ScreenShare::State::CustomerPaused));
        // Because the state is paused, a later CustomerResumed reaches restartStream.
        _mediaControllerState = MediaControllerState::ScreenCapturingPaused;
        _startPaused = false;
    } else {
        _mediaControllerState = MediaControllerState::ScreenCapturingStarted;
    }
    return true;
}

// Tears down the current capture and asks the options for a new capturer. On success the stored
// selection is applied again. On failure the result decides the report: RDP minimized sends only
// RdpWindowMinimized, and only while _rdpMinimized is false. Unsupported colour depth asks for a
// restart, access denied asks for nothing, and any other failure asks for a restart with the
// generic message.
IScreenCapturer::ResultCode RCApplication::createScreenCapture()
{
    _logger->info("Create screen capture, use fallback screen capture: %d", _useDesktopDuplication ? 0 : 1);
    // Listeners leave the session before the old capturer is reset.
    if (_mediaSessionController)
        _mediaSessionController->removeAllVideoCaptureListeners();
    _screenCapturer.reset();
    // Resets SharedSinkRegistered back to SharedSink, so that the first listener of the new
    // capturer is registered.
    _captureListenerMode = MultiplexedVideoCaptureListener::_useSharedSink ? CaptureListenerMode::SharedSink
                                                                           : CaptureListenerMode::PerMonitor;
    auto result = _options.screenCapturer(this, _params);
    if (result.code == IScreenCapturer::ResultCode::Success && result.capturer) {
        _screenCapturer = std::move(result.capturer);
        BOOST_ASSERT_MSG(!_selectedMonitorIds.empty(), "Should have real monitor ID(s) now");
        // Passes a copy, because selectMonitors assigns its argument to _selectedMonitorIds. A
        // reference to the member would be both the source and the target.
        selectMonitors(std::vector<std::uint32_t>(_selectedMonitorIds));
        return IScreenCapturer::ResultCode::Success;
    }
    // A capturer returned with a failing code is released here.
    result.capturer.reset();
    using Code = IScreenCapturer::ResultCode;
    using Action = ipc::FatalError::RequiredAction;
    if (result.code == Code::DesktopDuplicationAccessDeniedRdpMinimized) {
        if (!_rdpMinimized)
            send(ipc::RdpWindowMinimized{});
        return result.code;
    }
    std::string message = "Unable to initialize screen capturer!";
    Action action = Action::Restart;
    if (result.code == Code::UnsupportedColorDepth) {
        message = "Unsupported Color Depth. Supported: 16 bit or 32 bit!";
    } else if (result.code == Code::DesktopDuplicationAccessDenied) {
        message = "Create desktop duplication access denied.";
        action = Action::Nothing;
    }
    send(ipc::FatalError{ipc::FatalError::Type::InitFailed, ipc::FatalError::Component::RemoteControl, action, message});
    return result.code;
}

// Replaces any existing session, latching out the frame transformer after the old one is gone. It
// then starts the new session and flushes the buffered listeners and offers into it.
void RCApplication::createMediaSessionController(common::shapes::Resolution const& resolution)
{
    _logger->debug("Creating MediaSessionController");
    if (_mediaSessionController) {
        _logger->debug("Shutting down previous MediaSessionController");
        _mediaSessionController.reset();
        _frameTransformer.latch().latchOut();
    }
    _mediaSessionController = _options.mediaSessionController(_scheduler.getTaskQueue("MediaSession"), *this,
                                                              _proxyInfo, _params, _frameTransformer, _startPaused);
    if (_params.hasValue("JingleLogLevel"))
        _mediaSessionController->setJingleLogging(
            static_cast<std::uint8_t>(_params.tryGetValueAs<unsigned>("JingleLogLevel").value_or(0)));
    _mediaSessionController->setDelegate(this);
    _mediaSessionController->start(resolution);
    for (auto const& [label, listener] : _pendingCaptureListeners)
        _mediaSessionController->setVideoCaptureListener(label, listener);
    _pendingCaptureListeners.clear();
    // Handed over once: a later media session gets only the offers made for it.
    for (auto const& offer : _pendingMediaOffers)
        _mediaSessionController->offerReceived(offer);
    _pendingMediaOffers.clear();
}

// In shared-sink mode only the first listener is registered. Later ones are ignored until
// createScreenCapture resets the mode. In per-monitor mode every listener is registered. Without a
// media session the listener is buffered for createMediaSessionController.
void RCApplication::captureListenerCreated(std::string const& label, qvxmedialib::IVideoCaptureListener* listener)
{
    if (_captureListenerMode == CaptureListenerMode::SharedSinkRegistered)
        return;
    if (_mediaSessionController) {
        _logger->debug("Setting video capture listener: %s -> %p", label.c_str(), static_cast<void*>(listener));
        _mediaSessionController->setVideoCaptureListener(label, listener);
    } else {
        _logger->debug("Video capture listener will be set: %s -> %p", label.c_str(), static_cast<void*>(listener));
        _pendingCaptureListeners.emplace_back(label, listener);
    }
    if (_captureListenerMode == CaptureListenerMode::SharedSink)
        _captureListenerMode = CaptureListenerMode::SharedSinkRegistered;
}

// With a session the label is cleared there. Otherwise every buffered entry with that label is
// removed.
void RCApplication::captureListenerDestroyed(std::string const& label)
{
    if (_mediaSessionController) {
        _logger->debug("Setting video capture listener: %s -> NULL", label.c_str());
        _mediaSessionController->setVideoCaptureListener(label, nullptr);
        return;
    }
    // A listener that goes before a media session took it is never handed over.
    std::erase_if(_pendingCaptureListeners, [&](auto const& pending) { return pending.first == label; });
}

// Takes the largest width and the largest height over the selected monitors, with 1920x1080 as the
// floor. Width and height may come from different monitors: 3840x1080 and 1080x1920 give
// 3840x1920.
common::shapes::Resolution RCApplication::getMaxStreamResolution() const
{
    auto resolution = kMinStreamResolution;
    if (!_screenCapturer)
        return resolution;
    // The list belongs to the copy: it must outlive the loop.
    const auto info = _screenCapturer->getMonitorInfo();
    for (auto const& monitor : info.monitors()) {
        if (!monitor.isSelected)
            continue;
        resolution.width = std::max(resolution.width, span(monitor.rect._left, monitor.rect._right));
        resolution.height = std::max(resolution.height, span(monitor.rect._top, monitor.rect._bottom));
    }
    return resolution;
}

// A selected all-monitors entry adds every individual display. Individual displays that are also
// selected are added again, so a size can appear twice.
std::vector<common::shapes::Resolution> RCApplication::getActiveResolutions() const
{
    std::vector<common::shapes::Resolution> sizes;
    if (!_screenCapturer)
        return sizes;
    const auto info = _screenCapturer->getMonitorInfo();
    const auto sizeOf = [](Monitor const& monitor) {
        return common::shapes::Resolution{span(monitor.rect._left, monitor.rect._right),
                                          span(monitor.rect._top, monitor.rect._bottom)};
    };
    for (auto const& monitor : info.monitors()) {
        if (!monitor.isSelected)
            continue;
        if (!monitor.isAllMonitors) {
            sizes.push_back(sizeOf(monitor));
            continue;
        }
        for (auto const& display : info.monitors())
            if (!display.isAllMonitors)
                sizes.push_back(sizeOf(display));
    }
    return sizes;
}

// The rects reach the UI even when empty. An empty list shuts down input; otherwise input is
// restarted if needed and given the rects.
void RCApplication::updateScreenRects()
{
    if (!_screenCapturer)
        return;
    const auto rects = _screenCapturer->getCurrentMonitorRects();
    if (_uiController)
        _uiController->postDrawRects(rects);
    if (rects.empty()) {
        _logger->error("Something went wrong, screen sharing rects is empty");
        if (_userInputApplier)
            _userInputApplier->deInit();
        return;
    }
    if (!_userInputApplier)
        return;
    // The result of init is not checked; the rects are set regardless.
    if (!_userInputApplier->isRunning())
        _userInputApplier->init();
    _userInputApplier->setScreenRect(rects);
}

void RCApplication::wakeUpDisplayIfNeeded()
{
    if (_options.wakeDisplay())
        _logger->debug("The display was woken up");
    else
        _logger->error("The display could not be woken up");
}

// Returns the id of the first entry flagged as all monitors.
std::uint32_t RCApplication::allMonitorId() const
{
    if (!_screenCapturer)
        return kNoMonitorId;
    const auto info = _screenCapturer->getMonitorInfo();
    for (auto const& monitor : info.monitors())
        if (monitor.isAllMonitors)
            return monitor.id;
    return kNoMonitorId;
}

// Nothing is sent without a capturer or without rects.
void RCApplication::sendDisplayChanged(int state)
{
    if (!_screenCapturer)
        return;
    const auto rects = _screenCapturer->getCurrentMonitorRects();
    if (rects.empty())
        return;
    ipc::DisplayChanged changed;
    changed.state = static_cast<ipc::ScreenShare::State>(state);
    changed.AddMonitorList(rects);
    changed.allMonitorId = allMonitorId();
    send(changed);
}

// Sends the state with no monitor list and the sentinel id.
void RCApplication::sendNoDisplays(int state)
{
    ipc::DisplayChanged changed;
    changed.state = static_cast<ipc::ScreenShare::State>(state);
    changed.allMonitorId = kNoMonitorId;
    send(changed);
}

// TechnicianEnded resumes only when the customer has not paused. CustomerResumed always resumes
// and clears _customerPaused. CustomerStarted restarts without sending displays or resuming input.
// Other states are ignored.
void RCApplication::onScreenShare(ipc::ScreenShare const& share)
{
    using State = ipc::ScreenShare::State;
    _logger->info("Screen sharing state: %s", screenShareName(share.state));
    switch (share.state) {
    case State::TechnicianStarted:
        pauseStream(share);
        // The state is set even when pauseStream returned early. For example, after a
        // CustomerPaused it turns Paused into Stopped.
        _mediaControllerState = MediaControllerState::ScreenCapturingStopped;
        break;
    case State::CustomerPaused:
        _customerPaused = true;
        pauseStream(share);
        _mediaControllerState = MediaControllerState::ScreenCapturingPaused;
        break;
    case State::TechnicianEnded:
        if (!_customerPaused)
            resumeStream(share);
        break;
    case State::CustomerResumed:
        resumeStream(share);
        break;
    case State::CustomerStarted:
        restartStream();
        break;
    default:
        break;
    }
}

// Acts only from the Started state, so a second pause does nothing.
void RCApplication::pauseStream(ipc::ScreenShare const& share)
{
    if (_mediaControllerState != MediaControllerState::ScreenCapturingStarted)
        return;
    if (_screenCapturer)
        _screenCapturer->pauseCapturing();
    if (_uiController)
        _uiController->postHideAllFrame();
    sendNoDisplays(static_cast<int>(share.state));
    if (_mediaSessionController)
        _mediaSessionController->stopLocalStreamSending();
}

// The DisplayChanged message carries the incoming state. Input is resumed only if it was paused
// for a paused start.
void RCApplication::resumeStream(ipc::ScreenShare const& share)
{
    _customerPaused = false;
    sendDisplayChanged(static_cast<int>(share.state));
    if (_uiController)
        _uiController->postShowAllFrame();
    if (_inputPaused && _userInputApplier) {
        _userInputApplier->resume(false);
        _inputPaused = false;
    }
    restartStream();
}

// Already started means nothing to do, so repeated resumes are harmless.
void RCApplication::restartStream()
{
    if (_mediaControllerState == MediaControllerState::ScreenCapturingStarted)
        return;
    if (_mediaSessionController)
        _mediaSessionController->startLocalStreamSending();
    if (_screenCapturer)
        _screenCapturer->startCapturing();
    _mediaControllerState = MediaControllerState::ScreenCapturingStarted;
}

// Runs once. Clearing _captureWanted stops capture switches, and stops display changes once the
// capturer is gone. Data-channel tasks are finished first. teardown runs as the last task on
// _tasks.
void RCApplication::quit()
{
    _logger->info("RC application quit called");
    if (_quitting)
        return;
    _quitting = true;
    _captureWanted = false;
    _dataChannelTasks->finish(common::EMPTY_TASK, true);
    _screenBlanker->stopBlanking();
    if (_clientDesktop)
        _clientDesktop->cleanup();
    if (_mediaSessionController)
        _mediaSessionController->stop();
    _tasks->finish([this](bool&, std::size_t) { teardown(); }, true);
}

// The input applier goes first. The media session goes before the capturer whose listeners it
// holds.
void RCApplication::destroyParts()
{
    _userInputApplier.reset();
    _keyboardShortcuts.reset();
    _mediaSessionController.reset();
    _screenCapturer.reset();
    _uiController.reset();
    _clientDesktop.reset();
}

// scheduler.quit(0) ends scheduler.run in RemoteControlMain with exit code 0.
void RCApplication::teardown()
{
    destroyParts();
    _ipcController.removeObserver(this);
    _ipcController.disconnectAndStop();
    _logger->info("rc over and out");
    _scheduler.quit(0);
}

} // namespace rc
