/*
 * Runs the remote-control process's link to its service. The constructor fills in production parts
 * for any factory the options leave empty, registers as an IPC observer, starts connecting and
 * subscribes to permission events on the bus. Messages from the service arrive as JSON, are parsed
 * into a variant and dispatched by type in handleIpcMessage; diagnostic commands get a second
 * dispatch in onDiagCommand. Replies go through sendText to the service named by the
 * ApplicationType parameter. On a disconnect the application retries with pauses from the options'
 * retry policy until the service has been gone longer than kServiceWait, then quits. Some handlers
 * push their work onto the RcApplication task queue, and the destructor drains that queue and the
 * DataChannel queue before any part is destroyed.
 */
#include "rc/rc_application.h"
#include "rc_application_send.h"

#include <csignal>

#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "common/logging/ilog_manager.h"
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/foreground_window.h"
#include "input/server/terminal_input_server.h"
#include "interprocess/messages/ipcmessages.h"
#include "osapi/display_wake.h"
#include "rc/client_desktop.h"
#include "rc/permission_requester.h"
#include "rc/shortcuts/keyboard_shortcuts.h"
#include <boost/json/object.hpp>

#include "rc/trailer/event_json.h"
#include "service-runtime/params/iparams.h"

namespace rc {

namespace ipc = interprocess::ipcmessages;

namespace {

// Parameter names shared by the diagnostic commands that set them and by onForcePasteRequest,
// which reads the enabled flag.
constexpr const char* kEventPlaybackEnabled = "EventPlaybackEnabled";
constexpr const char* kEventPlaybackFilterMousemoves = "EventPlaybackFilterMousemoves";
constexpr const char* kEventPlaybackMaskKeys = "EventPlaybackMaskKeys";

// Lets std::visit take one lambda per message type; the trailing generic lambda in each visit
// absorbs every type not named.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// The production parts of remote control, where the options name none.
RCApplicationOptions withProductionParts(RCApplicationOptions options)
{
    // Each factory is replaced only when it is empty, so a caller can inject one test double and
    // keep the rest real.
    if (!options.uiController)
        options.uiController = [](std::unique_ptr<common::ITaskQueue> queue) {
            return IUIController::create(std::move(queue));
        };
    if (!options.userInputApplier)
        options.userInputApplier = [](std::unique_ptr<common::ITaskQueue> queue) -> std::unique_ptr<IUserInputApplier> {
            return std::make_unique<UserInputApplier>(std::move(queue), IQVXTerminalInputServer::CreateInstance());
        };
    if (!options.screenCapturer)
        options.screenCapturer = [](IScreenCapturerDelegate* delegate, common::IParams const& params) {
            return ScreenCapturerFactory::create(delegate, params);
        };
    if (!options.mediaSessionController)
        options.mediaSessionController =
            [](std::unique_ptr<common::ITaskQueue> queue, IDataChannelHandler& handler,
               std::shared_ptr<qvxmedialib::ProxyInfo> proxy, common::IParams& params, FrameTransformer& transformer,
               bool startPaused) -> std::unique_ptr<IMediaSessionController> {
            return std::make_unique<MediaSessionController>(std::move(queue), handler, std::move(proxy), params,
                                                            transformer, startPaused);
        };
    if (!options.wakeDisplay)
        options.wakeDisplay = [] { return osapi::wakeUpDisplay(); };
    return options;
}

} // namespace

// _serviceType falls back to enum value 0 when the parameter is absent or not readable as
// unsigned. _now uses the system clock unless the options inject one, and the service-wait timeout
// follows whichever clock is in use.
RCApplication::RCApplication(common::ITaskScheduler& scheduler, common::IParams& params,
                             interprocess::IIpcController& ipcController, RCApplicationOptions options)
    : _params(params),
      _scheduler(scheduler),
      _serviceType(static_cast<common::ApplicationType>(params.tryGetValueAs<unsigned>("ApplicationType").value_or(0))),
      _options(withProductionParts(std::move(options))),
      _logger(common::ILogger::create("RcApplication")),
      _metricsCollector(std::make_unique<common::metrics::LocalSocketMetricsCollector>(_logger.get())),
      _screenBlanker(IScreenBlanker::create()),
      _messageLatcher(params, _frameTransformer.latch()),
      _ipcController(ipcController),
      _now(_options.now ? _options.now : [] { return std::chrono::system_clock::now(); }),
      _initialTestTask(common::kNoTaskId),
      _reliabilityTestTask(common::kNoTaskId)
{
    auto requesterQueue = scheduler.getTaskQueue("permissionRequester");
    // An injected requester factory receives the queue; otherwise the concrete PermissionRequester
    // is built on it.
    _permissionRequester = _options.permissionRequester
                               ? _options.permissionRequester(std::move(requesterQueue))
                               : std::make_unique<PermissionRequester>(std::move(requesterQueue));
    // The service-lost clock starts at construction, so a service that never connects still times
    // out kServiceWait after start; later failed retries never restamp it.
    _serviceLostTime = _now();
    _tasks = scheduler.getTaskQueue("RcApplication");
    _dataChannelTasks = scheduler.getTaskQueue("DataChannel");
    _clientDesktop = _options.clientDesktop ? _options.clientDesktop(*this, params)
                                            : std::make_unique<ClientDesktop>(*this, params);

    // The object observes before connecting, so callbacks from the first attempt reach it.
    _ipcController.addObserver(this);
    connectToService();

    // An injected bus replaces the process-wide instance. The connections are kept in
    // _eventConnections, which the destructor clears before the permission requester and the parts
    // go.
    auto& bus = _options.eventBus ? *_options.eventBus : common::events::IEventBus::instance();
    _eventConnections.push_back(bus.subscribeAndNotify(
        common::events::BaseEvent::Type::AllPermissionsGranted, [this](auto const&) { onAllPermissionsGranted(); }));
    _eventConnections.push_back(bus.subscribeAndNotify(common::events::BaseEvent::Type::RemoteControlPermissionsMissing,
                                                       [this](auto const&) { onPermissionMissing(); }));

    // Only grants are forwarded per permission type; a missing permission is reported through the
    // bus subscription above.
    _permissionRequester->setPermissionStatusCallback([this](IPermissionRequester::PermissionType type, bool granted) {
        if (granted)
            send(ipc::PermissionsGranted{static_cast<ipc::PermissionsGranted::PermissionType>(type)}, false);
    });
    // Checking starts only after the status callback is set, so the first results have a receiver.
    _permissionRequester->startCheckingPermissions();

    _logger->info("%s", _params.toString().c_str());
}

RCApplication::~RCApplication()
{
    // IPC callbacks stop first, so no new message can push work onto queues that are about to be
    // drained.
    _ipcController.removeObserver(this);
    // Nothing queued may run into the parts going below.
    _dataChannelTasks->finish(common::EMPTY_TASK, true);
    _tasks->finish(common::EMPTY_TASK, true);
    _dataChannelTasks.reset();
    _tasks.reset();
    // Bus connections drop before the requester and the parts, so no permission event can call
    // into a destroyed member.
    _eventConnections.clear();
    _permissionRequester.reset();
    destroyParts();
    _screenBlanker.reset();
    _metricsCollector.reset();
}

void RCApplication::sendText(std::string const& text, bool logged)
{
    // Passing logged=false keeps a message out of the trace log; sendMessageToServiceProcess
    // always logs.
    if (logged)
        _logger->trace("Send message to %s: %s", common::ToString(_serviceType).c_str(), text.c_str());
    _ipcController.send(_serviceType, text);
}

void RCApplication::sendMessageToServiceProcess(std::string const& message)
{
    sendText(message, true);
}

void RCApplication::connectToService()
{
    // The service is named by the string form of the same ApplicationType that sendText uses as
    // its target.
    _ipcController.connectToService(common::ToString(_serviceType));
}

bool RCApplication::areAllPermissionsGranted() const
{
    return _permissionRequester->areAllPermissionsGranted();
}

void RCApplication::onAllPermissionsGranted()
{
    _metricsCollector->addRecord(common::metrics::Record(common::metrics::Tag::RemoteControlSession::AllPermissionGranted));
    send(ipc::AllPermissionsGranted{}, false);
}

void RCApplication::onPermissionMissing()
{
    using Type = IPermissionRequester::PermissionType;
    // Only Accessibility and ScreenRecording are checked. A type the requester returns nothing
    // for, or one that is granted, gets no metric, but PermissionsMissing is sent in every case.
    for (const auto type : {Type::Accessibility, Type::ScreenRecording}) {
        const auto permission = _permissionRequester->getPermission(type);
        if (permission && permission->status != IPermissionRequester::PermissionStatus::Granted)
        {
            common::metrics::Record record(common::metrics::Tag::RemoteControlSession::PermissionMissing);
            record.add("permission", permissionTypeName(type));
            _metricsCollector->addRecord(std::move(record));
        }
    }
    send(ipc::PermissionsMissing{}, false);
}

void RCApplication::onIpcClientConnected(std::string const& name)
{
    _logger->info("ipc client connected: '%s'", name.c_str());
    // A successful connect resets the retry policy, so the next loss starts again from the first
    // pause and logs at info level.
    _serviceConnected = true;
    _options.serviceRetry.reset();
}

void RCApplication::onIpcClientDisconnected(std::string const& name)
{
    // Each failed attempt to reach the service ends here too: a loss is
    // worth a line, the attempts after it are not.
    const auto pause = _options.serviceRetry.next();
    if (_options.serviceRetry.failures() == 1)
        _logger->info("ipc client disconnected: '%s'", name.c_str());
    else
        _logger->trace("ipc client disconnected: '%s'", name.c_str());
    // Only the change from connected to disconnected stamps the loss time; repeated failed
    // reconnects keep the earlier stamp, so the wait is measured from the real loss.
    if (_serviceConnected) {
        _serviceLostTime = _now();
        _serviceConnected = false;
    }
    // Example: if kServiceWait were 30 s and the service vanished at t=0, a failed retry at t=31 s
    // queues quit instead of another connect.
    if (_serviceLostTime + kServiceWait < _now()) {
        _logger->warning("Waiting for service connection timed out, service probably not running anymore");
        // quit runs from the application queue, not inside the IPC callback.
        _tasks->push([this](bool&, std::size_t) { quit(); });
    } else {
        // The retry waits for the pause the policy returned instead of reconnecting at once.
        _tasks->push([this](bool&, std::size_t) { connectToService(); }, pause);
    }
}

void RCApplication::onIpcClientMessageReceived(common::ApplicationType const&, std::string const& json)
{
    _logger->trace("ipc message received: '%s'", json.c_str());
    handleIpcMessage(json);
}

void RCApplication::handleIpcMessage(std::string const& json)
{
    const auto envelope = ipc::IpcMessage::FromString(json);
    const auto* message = envelope.message();
    // An envelope that carries no message is dropped without a reply.
    if (!message)
        return;
    std::visit(
        Overloaded{
            [this](ipc::QuitRequest const&) { quit(); },
            [this](ipc::StopRemoteControl const&) { quit(); },
            [this](ipc::InputFailStateRequest const&) { onInputFailStateRequest(); },
            [this](ipc::ConsoleStateChangedRequest const& request) {
                // States other than PickedUp and OnHold leave the ping as it is.
                if (request.state == ipc::ConsoleStateChangedRequest::State::PickedUp)
                    startDataChannelPing();
                else if (request.state == ipc::ConsoleStateChangedRequest::State::OnHold)
                    stopDataChannelPing();
            },
            [this](ipc::ForcePasteRequest const&) {
                _logger->debug("Force paste request received");
                // The paste itself runs later on the application queue.
                _tasks->push([this](bool&, std::size_t) { onForcePasteRequest(); });
            },
            [this](ipc::DiagCommand const& command) { onDiagCommand(command); },
            [this](ipc::PauseRcRequest const&) {
                _logger->info("Rc pause request received!");
                _inputPaused = false;
                // Before an applier exists, pause, resume and reset requests reach no input
                // handling.
                if (_userInputApplier)
                    _userInputApplier->pause();
            },
            [this](ipc::ResumeRcRequest const&) {
                _logger->info("Rc resume request received!");
                _inputPaused = false;
                if (_userInputApplier)
                    _userInputApplier->resume(false);
            },
            [this](ipc::ResetRcPauseRequest const&) {
                _logger->info("Rc pause reset  request received!");
                _inputPaused = false;
                if (_userInputApplier)
                    _userInputApplier->resume(true);
            },
            [this](ipc::ProxyInfo const& proxy) {
                _logger->info("ProxyInfo received from the Service");
                // Each ProxyInfo message replaces the stored proxy.
                _proxyInfo = std::make_shared<qvxmedialib::ProxyInfo>(
                    proxy.address.c_str(), proxy.address.size(), proxy.port, proxy.user.sensitive.c_str(),
                    proxy.user.sensitive.size(), proxy.password.sensitive.c_str(), proxy.password.sensitive.size(),
                    static_cast<qvxmedialib::ProxyType>(0));
            },
            [this](ipc::StartRemoteControlRequest const& request) { onStartRemoteControlRequest(request); },
            [this](ipc::MediaOffer const& offer) { onMediaOffer(offer.message); },
            [this](ipc::ScreenShare const& share) { onScreenShare(share); },
            [this](ipc::ScreenBlankingCommand const& command) {
                _tasks->push([this, command](bool&, std::size_t) {
                    // Blanking is honoured only for the Unattended service type; other types log a
                    // warning and send no result.
                    if (_serviceType != common::ApplicationType::Unattended) {
                        _logger->warning("ScreenBlankingCommand - feature not available.");
                        return;
                    }
                    bool blanked = false;
                    // A command other than Start or Stop reports false. For Stop the result is
                    // inverted, so a successful stop reports blanked=false.
                    if (command.command == ipc::ScreenBlankingCommand::Command::Start)
                        blanked = _screenBlanker->startBlanking();
                    else if (command.command == ipc::ScreenBlankingCommand::Command::Stop)
                        blanked = !_screenBlanker->stopBlanking();
                    send(ipc::ScreenBlankingResult{blanked});
                });
            },
            [this](ipc::WallpaperToggleCommand const& command) {
                _tasks->push([this, command](bool&, std::size_t) {
                    // A command other than Disable or Restore reports failure.
                    bool succeeded = false;
                    if (command.command == ipc::WallpaperToggleCommand::Command::Disable)
                        succeeded = _clientDesktop->disableWallpaper();
                    else if (command.command == ipc::WallpaperToggleCommand::Command::Restore)
                        succeeded = _clientDesktop->restoreWallpaper();
                    send(ipc::WallpaperToggleResult{succeeded});
                });
            },
            [this](ipc::SetVideoSettings const& settings) { setVideoSettings(settings); },
            [this](ipc::UseScreenServer const&) { switchScreenCapture(ScreenCapturerType::ScreenServer); },
            [this](ipc::UseDesktopDuplicaton const&) { switchScreenCapture(ScreenCapturerType::DesktopDuplication); },
            [this](ipc::SetCursor const& cursor) {
                // While no capturer exists, DrawMouseCursor is left unchanged as well.
                if (!_screenCapturer)
                    return;
                // Example: transparency 1.0 turns DrawMouseCursor off, while 0.5 keeps it on.
                _params.setValueAs<bool>("DrawMouseCursor", cursor.transparency < 1.0f);
                _screenCapturer->setCursor(cursor.transparency);
            },
            [this](ipc::EnableEndUserInput const&) { _logger->info("EnableEndUserInput - feature not enabled."); },
            [this](ipc::DataChannelPingSettings const& settings) {
                // A zero field keeps the current value, so period 0 with timeout 5000 changes only
                // the timeout. The diagnostic variant passes zeros through instead.
                applyPingSettings(settings.period != 0 ? settings.period : _ping.period,
                                  settings.timeout != 0 ? settings.timeout : _ping.timeout);
            },
            [](auto const&) {},
        },
        *message);
}

void RCApplication::onStartRemoteControlRequest(ipc::StartRemoteControlRequest const& request)
{
    // getSingletonInstance may return null; then the session id appears only in this logger's
    // line.
    if (auto* manager = common::ILogManager::getSingletonInstance())
        manager->setSessionId(request.sessionId);
    _logger->info("Start remote control request received, sessionId: %s, paused: %d", request.sessionId.c_str(),
                  request.paused ? 1 : 0);
    // Both flags take the request's paused value before the permission check, so they are set even
    // when the start is refused.
    _startPaused = request.paused;
    _customerPaused = request.paused;
    // Missing permissions end in a PermissionMissing response, not a fatal error.
    if (!areAllPermissionsGranted()) {
        _logger->warning("Permission missing, send message to service");
        send(ipc::StartRemoteControlResponse{ipc::StartRemoteControlResponse::Result::PermissionMissing});
        return;
    }
    // A false return from startRemoteControl is reported as fatal, with a restart required.
    if (!startRemoteControl()) {
        send(ipc::FatalError{ipc::FatalError::Type::InitFailed, ipc::FatalError::Component::RemoteControl,
                             ipc::FatalError::RequiredAction::Restart, "Fatal error while starting remote control!"});
        return;
    }
    // A start whose capture failed has told the service so already; it gets no "Success".
    if (_screenCapturer)
        send(ipc::StartRemoteControlResponse{ipc::StartRemoteControlResponse::Result::Success});
}

void RCApplication::onMediaOffer(std::string const& offer)
{
    _logger->debug("media offer received: '%s'", offer.c_str());
    // With a session, offers go straight through. Otherwise they queue up to
    // kMaxPendingMediaOffers, and a full queue drops its oldest entry: with a limit of 3, a fourth
    // offer evicts the first.
    if (_mediaSessionController) {
        _mediaSessionController->offerReceived(offer);
        return;
    }
    if (_pendingMediaOffers.size() == kMaxPendingMediaOffers) {
        _logger->warning("Too many media offers wait for a media session; the oldest is dropped");
        _pendingMediaOffers.pop_front();
    }
    _pendingMediaOffers.push_back(offer);
}

void RCApplication::onForcePasteRequest()
{
    // The applier's paste runs whether or not playback is on; only latching the shortcut needs
    // EventPlaybackEnabled and a shortcuts table.
    if (_userInputApplier)
        _userInputApplier->applyPasteEvent();
    if (!_params.tryGetValueAs<bool>(kEventPlaybackEnabled).value_or(false) || !_keyboardShortcuts)
        return;
    if (auto const* shortcut = _keyboardShortcuts->pasteEvent())
        _frameTransformer.latch().latchIn(keyboardShortcutToJson(shortcut));
}

void RCApplication::onInputFailStateRequest()
{
    const bool value = common::util::isForegroundWindowElevated();
    // A response goes out only when the elevation state changes or _inputFailStateUnsent is set,
    // so repeated requests with the same state stay silent.
    if (value != _lastInputFailState || _inputFailStateUnsent) {
        send(ipc::InputFailStateResponse{value});
        _lastInputFailState = value;
        _inputFailStateUnsent = false;
    }
}

void RCApplication::onDiagCommand(ipc::DiagCommand const& command)
{
    std::visit(Overloaded{
                   [](ipc::SetLogLevel const& level) {
                       // Only the file sink's level changes.
                       if (auto* manager = common::ILogManager::getSingletonInstance())
                           manager->setLevel(common::SinkType::File, level.level);
                   },
                   // A real fatal signal, so that the crash handler writes its report.
                   [](ipc::SimulateCrash const&) { std::raise(SIGSEGV); },
                   [this](ipc::SimulateMediaSessionError const&) {
                       _logger->info("Simulate Media Session Error.");
                       if (_mediaSessionController)
                           _mediaSessionController->onMediaSessionConnectionFailed(
                               qvxmedialib::ErrorConnectionFailed, "simulated media session error");
                   },
                   [this](ipc::SimulateBrokenDataChannel const&) { _ignoreIncoming = true; },
                   [this](ipc::SimulateScreenCaptureError const&) {
                       _logger->info("Simulate Screen Capture Error.");
                       if (_screenCapturer)
                           _screenCapturer->simulateScreenCaptureError();
                   },
                   [this](ipc::SetJingleLogLevel const& level) {
                       if (_mediaSessionController)
                           _mediaSessionController->setJingleLogging(level.level);
                   },
                   [this](ipc::EventPlaybackEnabled const& value) {
                       // These three write parameters; only EventPlaybackEnabled is read in this
                       // file.
                       _params.setValueAs(kEventPlaybackEnabled, value.enable);
                   },
                   [this](ipc::EventPlaybackFilterMouseMoves const& value) {
                       _params.setValueAs(kEventPlaybackFilterMousemoves, value.enable);
                   },
                   [this](ipc::EventPlaybackMaskKeys const& value) {
                       _params.setValueAs(kEventPlaybackMaskKeys, value.enable);
                   },
                   [this](ipc::VideoBandwidthEstimateRequest const& request) {
                       if (_mediaSessionController)
                           _mediaSessionController->setVideoBandwidthEstimate(request.minKbps, request.maxKbps);
                   },
                   [this](ipc::VideoMaxQuantizationRequest const& request) {
                       if (_mediaSessionController)
                           _mediaSessionController->setVideoMaxQuantization(request.maxQp);
                   },
                   [this](ipc::UseScreenServer const&) { switchScreenCapture(ScreenCapturerType::ScreenServer); },
                   [this](ipc::UseDesktopDuplicaton const&) {
                       switchScreenCapture(ScreenCapturerType::DesktopDuplication);
                   },
                   [this](ipc::EnableEndUserInput const&) {
                       _logger->info("EnableEndUserInput - feature not enabled.");
                   },
                   [this](ipc::AgentInputLogging const& value) {
                       if (_userInputApplier)
                           _userInputApplier->setAgentInputLogging(value.enable);
                   },
                   [this](ipc::DataChannelPingSettings const& settings) {
                       // Unlike the top-level DataChannelPingSettings, zeros here are not replaced
                       // by the current values; clamping raises them to the minimums.
                       applyPingSettings(settings.period, settings.timeout);
                   },
                   [](auto const&) {},
               },
               command.command);
}

void RCApplication::onUserInputApplierRequestCtrlAltDel()
{
    send(ipc::CtrlAltDelRequest{});
}

void RCApplication::onCustomerControllingAction(bool inProgress)
{
    send(ipc::CustomerControllingAction{inProgress});
}

} // namespace rc
