#include "rc/rc_application.h"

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
#include "interprocess/messages/ipcmessages.h"
#include "rc/client_desktop.h"
#include "rc/permission_requester.h"
#include "service-runtime/params/iparams.h"

namespace rc {

namespace ipc = interprocess::ipcmessages;

namespace {

constexpr const char* kEventPlaybackEnabled = "EventPlaybackEnabled";
constexpr const char* kEventPlaybackFilterMousemoves = "EventPlaybackFilterMousemoves";
constexpr const char* kEventPlaybackMaskKeys = "EventPlaybackMaskKeys";

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

} // namespace

RCApplication::RCApplication(common::ITaskScheduler& scheduler, common::IParams& params,
                             interprocess::IIpcController& ipcController, RCApplicationOptions options)
    : _params(params),
      _scheduler(scheduler),
      _serviceType(static_cast<common::ApplicationType>(params.tryGetValueAs<unsigned>("ApplicationType").value_or(0))),
      _logger(common::ILogger::create("RcApplication")),
      _metricsCollector(std::make_unique<common::metrics::LocalSocketMetricsCollector>(_logger.get())),
      _screenBlanker(IScreenBlanker::create()),
      _ipcController(ipcController),
      _now(options.now ? std::move(options.now) : [] { return std::chrono::system_clock::now(); })
{
    auto requesterQueue = scheduler.getTaskQueue("permissionRequester");
    _permissionRequester = options.permissionRequester
                               ? options.permissionRequester(std::move(requesterQueue))
                               : std::make_unique<PermissionRequester>(std::move(requesterQueue));
    _serviceLostTime = _now();
    _tasks = scheduler.getTaskQueue("RcApplication");
    _dataChannelTasks = scheduler.getTaskQueue("DataChannel");
    _clientDesktop = options.clientDesktop ? options.clientDesktop(*this, params)
                                           : std::make_unique<ClientDesktop>(*this, params);

    _ipcController.addObserver(this);
    connectToService();

    auto& bus = options.eventBus ? *options.eventBus : common::events::IEventBus::instance();
    _eventConnections.push_back(bus.subscribeAndNotify(
        common::events::BaseEvent::Type::AllPermissionsGranted, [this](auto const&) { onAllPermissionsGranted(); }));
    _eventConnections.push_back(bus.subscribeAndNotify(common::events::BaseEvent::Type::RemoteControlPermissionsMissing,
                                                       [this](auto const&) { onPermissionMissing(); }));

    _permissionRequester->setPermissionStatusCallback([this](IPermissionRequester::PermissionType type, bool granted) {
        if (granted)
            send(ipc::PermissionsGranted{static_cast<ipc::PermissionsGranted::PermissionType>(type)}, false);
    });
    _permissionRequester->startCheckingPermissions();

    _logger->info("%s", _params.toString().c_str());
}

RCApplication::~RCApplication()
{
    _ipcController.removeObserver(this);
    _dataChannelTasks.reset();
    _tasks.reset();
    _eventConnections.clear();
    _permissionRequester.reset();
    _userInputApplier.reset();
    _clientDesktop.reset();
    _screenBlanker.reset();
    _metricsCollector.reset();
}

template <class Message>
void RCApplication::send(Message const& message, bool logged)
{
    sendText(ipc::IpcMessage(message).ToString(), logged);
}

void RCApplication::sendText(std::string const& text, bool logged)
{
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
    _serviceConnected = true;
}

void RCApplication::onIpcClientDisconnected(std::string const& name)
{
    _logger->info("ipc client disconnected: '%s'", name.c_str());
    if (_serviceConnected) {
        _serviceLostTime = _now();
        _serviceConnected = false;
    }
    if (_serviceLostTime + kServiceWait < _now()) {
        _logger->warning("Waiting for service connection timed out, service probably not running anymore");
        _tasks->push([this](bool&, std::size_t) { quit(); });
    } else {
        _tasks->push([this](bool&, std::size_t) { connectToService(); });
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
    if (!message)
        return;
    std::visit(
        Overloaded{
            [this](ipc::QuitRequest const&) { quit(); },
            [this](ipc::StopRemoteControl const&) { quit(); },
            [this](ipc::InputFailStateRequest const&) { onInputFailStateRequest(); },
            [this](ipc::DiagCommand const& command) { onDiagCommand(command); },
            [this](ipc::PauseRcRequest const&) {
                _logger->info("Rc pause request received!");
                _inputPaused = false;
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
            [this](ipc::StartRemoteControlRequest const& request) { onStartRemoteControlRequest(request); },
            [this](ipc::ScreenBlankingCommand const& command) {
                _tasks->push([this, command](bool&, std::size_t) {
                    if (_serviceType != common::ApplicationType::Unattended) {
                        _logger->warning("ScreenBlankingCommand - feature not available.");
                        return;
                    }
                    bool blanked = false;
                    if (command.command == ipc::ScreenBlankingCommand::Command::Start)
                        blanked = _screenBlanker->startBlanking();
                    else if (command.command == ipc::ScreenBlankingCommand::Command::Stop)
                        blanked = !_screenBlanker->stopBlanking();
                    send(ipc::ScreenBlankingResult{blanked});
                });
            },
            [this](ipc::WallpaperToggleCommand const& command) {
                _tasks->push([this, command](bool&, std::size_t) {
                    bool succeeded = false;
                    if (command.command == ipc::WallpaperToggleCommand::Command::Disable)
                        succeeded = _clientDesktop->disableWallpaper();
                    else if (command.command == ipc::WallpaperToggleCommand::Command::Restore)
                        succeeded = _clientDesktop->restoreWallpaper();
                    send(ipc::WallpaperToggleResult{succeeded});
                });
            },
            [this](ipc::EnableEndUserInput const&) { _logger->info("EnableEndUserInput - feature not enabled."); },
            [](auto const&) {},
        },
        *message);
}

void RCApplication::onStartRemoteControlRequest(ipc::StartRemoteControlRequest const& request)
{
    if (auto* manager = common::ILogManager::getSingletonInstance())
        manager->setSessionId(request.sessionId);
    _logger->info("Start remote control request received, sessionId: %s, paused: %d", request.sessionId.c_str(),
                  request.paused ? 1 : 0);
    _startPaused = request.paused;
    _customerPaused = request.paused;
    if (!areAllPermissionsGranted()) {
        _logger->warning("Permission missing, send message to service");
        send(ipc::StartRemoteControlResponse{ipc::StartRemoteControlResponse::Result::PermissionMissing});
        return;
    }
    if (startRemoteControl()) {
        send(ipc::StartRemoteControlResponse{ipc::StartRemoteControlResponse::Result::Success});
    } else {
        send(ipc::FatalError{ipc::FatalError::Type::InitFailed, ipc::FatalError::Component::RemoteControl,
                             ipc::FatalError::RequiredAction::Restart, "Fatal error while starting remote control!"});
    }
}

// Capture, the media session and input are built by the start of remote
// control, which this process does not have yet: a start fails, and the
// service hears the fatal error.
bool RCApplication::startRemoteControl()
{
    _logger->error("Remote control cannot be started: capture and media are not available");
    return false;
}

void RCApplication::onInputFailStateRequest()
{
    const bool value = common::util::isForegroundWindowElevated();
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
                       if (auto* manager = common::ILogManager::getSingletonInstance())
                           manager->setLevel(common::SinkType::File, level.level);
                   },
                   // A real fatal signal, so that the crash handler writes its report.
                   [](ipc::SimulateCrash const&) { std::raise(SIGSEGV); },
                   [this](ipc::SimulateBrokenDataChannel const&) { _ignoreIncoming = true; },
                   [this](ipc::EventPlaybackEnabled const& value) {
                       _params.setValueAs(kEventPlaybackEnabled, value.enable);
                   },
                   [this](ipc::EventPlaybackFilterMouseMoves const& value) {
                       _params.setValueAs(kEventPlaybackFilterMousemoves, value.enable);
                   },
                   [this](ipc::EventPlaybackMaskKeys const& value) {
                       _params.setValueAs(kEventPlaybackMaskKeys, value.enable);
                   },
                   [this](ipc::EnableEndUserInput const&) {
                       _logger->info("EnableEndUserInput - feature not enabled.");
                   },
                   [this](ipc::AgentInputLogging const& value) {
                       if (_userInputApplier)
                           _userInputApplier->setAgentInputLogging(value.enable);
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

void RCApplication::quit()
{
    _logger->info("RC application quit called");
    if (_quitting)
        return;
    _quitting = true;
    _dataChannelTasks->finish(common::EMPTY_TASK, true);
    _screenBlanker->stopBlanking();
    if (_clientDesktop)
        _clientDesktop->cleanup();
    _tasks->finish([this](bool&, std::size_t) { teardown(); }, true);
}

void RCApplication::teardown()
{
    _userInputApplier.reset();
    _clientDesktop.reset();
    _ipcController.removeObserver(this);
    _ipcController.disconnectAndStop();
    _logger->info("rc over and out");
    _scheduler.quit(0);
}

} // namespace rc
