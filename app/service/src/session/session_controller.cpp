// The session controller's frame: construction, the names of states and
// events, the request operations that post events, the machine's log, and
// stopping.

#include "service/session/session_controller.h"

#include <array>
#include <boost/filesystem/path.hpp>

#include "common/events/ievent_bus.h"
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/taskscheduler/task_clock.h"
#include "service-runtime/network/address_info.h"
#include "service/filemanager/ifile_manager.h"
#include "service/installer/iunattended_installer.h"
#include "service/session/isession_api_endpoint_calls.h"
#include "service/session/session_params.h"
#include "systeminfo/system_parameters.h"

namespace corvale::service {

namespace {

// Names in the order of State's values, so a state's value is its index here.
constexpr std::array<std::string_view, 7> kStateNames = {
    "Init", "Connecting", "Connected", "PickedUp", "Disconnecting", "Done", "Halted",
};

// Every event but the last (RdpWindowMinimized), which has no name.
constexpr std::array<std::string_view, 54> kEventNames = {
    "StartSession",
    "StopSession",
    "Connected",
    "Disconnected",
    "HeartbeatTimeout",
    "RemoteControlPermissionRequest",
    "PickedUp",
    "Ended",
    "Hold",
    "ReceiveMediaMessage",
    "SendMediaMessage",
    "ReconnectSession",
    "SendTransferGuid",
    "SendChatHistory",
    "SendChatMessage",
    "SendSystemMessageToUi",
    "SendChatMessageToUi",
    "ReceiveChatMessage",
    "SendHeartbeat",
    "SendInputFailTrue",
    "SendInputFailFalse",
    "SendServiceStatus",
    "SendSystemInfo",
    "SendProcessorUsage",
    "SendProcessPerformanceInfos",
    "SendNetworkUsage",
    "SendH7MV4AutoLoginAvailable",
    "SendH7MV4AutoLoginUnavailable",
    "StartRemotePrinting",
    "ReceiveStartSystemInfoPolling",
    "ReceiveStopSystemInfoPolling",
    "ResetMediaConnection",
    "ClipboardChanged",
    "ForcePaste",
    "Autologon",
    "FileBrowserPermissionRequest",
    "FileBrowserPermissionResponse",
    "ResetRcPause",
    "FatalErrorOccurence",
    "EventBlockSendingFailed",
    "ProxyAuthenticationRequired",
    "ProxyAuthenticationFinished",
    "CustomerControllingAction",
    "UACPresence",
    "FileSendRequest",
    "FileSendCancelled",
    "FileDownloadRequested",
    "CustomerScreenShareStateChanged",
    "ScreenBlankingResult",
    "WallpaperToggleResult",
    "SelectScreenCapturerResult",
    "EndUserInputToggled",
    "DesktopSessionsChanged",
    "RequestChangeDesktopSession",
};

// Indexed by the alternative the status holds: the third alternative gives "ElevationStarted".
constexpr std::array<std::string_view, 5> kServiceStatusNames = {
    "CredentialsNeeded", "WaitingForCustomerToAcceptUAC", "ElevationStarted", "ElevationFailed", "AlreadyElevated",
};

// Returns "Unknown" for any value outside the table: with the seven state names, -1 and 7 both
// give "Unknown", while 2 gives "Connected".
template <std::size_t N>
std::string_view nameIn(std::array<std::string_view, N> const& names, std::int32_t value)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[static_cast<std::size_t>(value)] : "Unknown";
}

// The stop runs the queue's remaining tasks; after this many checks every
// further push is unexpected.
constexpr int kStopFlushChecksBeforeNoMoreTasks = 101;

} // namespace

std::string_view toString(ISessionController::State state)
{
    return nameIn(kStateNames, static_cast<std::int32_t>(state));
}

std::string_view toString(ISessionController::Event event)
{
    // An event past the table, such as RdpWindowMinimized, logs as "Unknown".
    return nameIn(kEventNames, static_cast<std::int32_t>(event));
}

std::string_view toString(ISessionController::ServiceStatus const& status)
{
    // The variant's index is cast to int32 before the lookup.
    return nameIn(kServiceStatusNames, static_cast<std::int32_t>(status.index()));
}

// ---- construction ----

SessionController::SessionController(common::ITaskScheduler& scheduler,
                                     std::unique_ptr<common::IConnectionController> connection,
                                     std::unique_ptr<IUnattendedInstaller> installer,
                                     std::unique_ptr<common::AddressInfo> addressInfo,
                                     std::unique_ptr<ISessionApiEndpointCalls> sessionApi,
                                     filemanagerV1::IFileManager& fileManager, ISessionParams& sessionParams,
                                     interprocess::IIpcController& ipc, IProxyAuthenticator& proxyAuthenticator)
    : SessionController(scheduler, std::move(connection), std::move(installer), std::move(addressInfo),
                        std::move(sessionApi), fileManager, sessionParams, ipc, proxyAuthenticator, Options{})
{
}

// The steps run in this order: defaults for clock and event bus, the first heartbeat time, the
// task queue, the transitions, the observers and delegates, the logon subscription and state, and
// then the timeouts.
SessionController::SessionController(common::ITaskScheduler& scheduler,
                                     std::unique_ptr<common::IConnectionController> connection,
                                     std::unique_ptr<IUnattendedInstaller> installer,
                                     std::unique_ptr<common::AddressInfo> addressInfo,
                                     std::unique_ptr<ISessionApiEndpointCalls> sessionApi,
                                     filemanagerV1::IFileManager& fileManager, ISessionParams& sessionParams,
                                     interprocess::IIpcController& ipc, IProxyAuthenticator& proxyAuthenticator,
                                     Options options)
    : scheduler_(scheduler), fileManager_(fileManager), sessionParams_(sessionParams), ipc_(ipc),
      proxyAuthenticator_(proxyAuthenticator), options_(std::move(options)), connection_(std::move(connection)),
      installer_(std::move(installer)), addressInfo_(std::move(addressInfo)), sessionApi_(std::move(sessionApi)),
      logger_(common::ILogger::create("SessionController")),
      metrics_(std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_.get())),
      machine_(this, State::Init)
{
    // Without a given clock, the steady clock is used.
    if (!options_.clock)
        options_.clock = common::ITaskClock::steady();
    // Without a given event bus, the shared instance is used.
    if (options_.eventBus == nullptr)
        options_.eventBus = &common::events::IEventBus::instance();
    // So the first heartbeat timeout is measured from construction.
    lastHeartbeatTime_ = options_.clock->now();
    // Taken before any observer, delegate or subscription below is registered.
    queue_ = scheduler_.getTaskQueue("SessionController");

    // The transitions exist before the machine gets its delegate or any event.
    addJoiningTransitions();
    addStoppingTransitions();
    addOutboundTransitions();

    ipc_.addObserver(this);
    connection_->setDelegate(this);
    machine_.setDelegate(this);

    // A change posted before now is handled here, at once.
    logonSessionSubscriptions_.push_back(
        options_.eventBus->subscribeAndNotify<common::events::LogonSessionChangeEvent>(
            this, &SessionController::handleSessionChangeEvent));
    logonState_ = getCurrentLogonState();

    // With a stored timeout of 5, the connection times out after 5 unconnected minutes; without
    // one, kDefaultUnconnectedTimeout applies.
    connection_->setTimeout(sessionParams_.HasSessionTimeoutInUnconnectedState()
                                ? std::chrono::minutes(sessionParams_.GetSessionTimeoutInUnconnectedState())
                                : kDefaultUnconnectedTimeout);
    // Period and timeout come from the session parameters, and the defaults are in milliseconds.
    applyHeartbeatSettings(sessionParams_.GetHeartbeatPeriod(kDefaultHeartbeatPeriodMs),
                           sessionParams_.GetHeartbeatTimeout(kDefaultHeartbeatTimeoutMs), false);
}

SessionController::~SessionController()
{
    // stop is skipped when the controller is already stopped, since a second stop would return
    // false and do nothing.
    if (!isStopped())
        stop();
}

// ---- posting ----

std::size_t SessionController::postTask(std::function<void()> work) const
{
    // The wrapped task ignores the reschedule flag, so it runs once; the returned value is
    // whatever push returns.
    return queue_->push([work = std::move(work)](bool&, std::size_t) { work(); });
}

void SessionController::sendToBackend(Bytes const& message) const
{
    // Sent with an empty second argument.
    connection_->requestSendMessage(message, {});
}

void SessionController::sendToSessionWindow(interprocess::ipcmessages::IpcMessage const& message) const
{
    // Every message goes to the attended UI application.
    ipc_.send(common::ApplicationType::AttendedUi, message.ToString());
}

void SessionController::sendToSessionWindowInTurn(interprocess::ipcmessages::IpcMessage message) const
{
    // The send is posted from inside a posted task, so it waits for work queued in between: with A
    // and then the outer task queued, if A posts B, the outer task posts the send after B, and B
    // runs first.
    postTask([this, message = std::move(message)] { postTask([this, message] { sendToSessionWindow(message); }); });
}

// ---- requests that become events ----

void SessionController::startSession()
{
    // This method and each request below only post an event with its data; the state machine
    // handles it later, and events the current state does not take are logged by
    // finiteStateMachineDroppedEvent.
    queueEvent(Event::StartSession);
}

void SessionController::stopSession(common::AttendedStopReasonType const& reason)
{
    queueEvent(Event::StopSession, reason);
}

void SessionController::requestSendMediaMessage(std::string const& message)
{
    queueEvent(Event::SendMediaMessage, message);
}

void SessionController::requestReconnect()
{
    queueEvent(Event::ReconnectSession);
}

void SessionController::requestSendFileTransferGuid(common::FileTransferInfo const& info)
{
    queueEvent(Event::SendTransferGuid, info);
}

void SessionController::requestSendChatMessage(std::string const& text)
{
    queueEvent(Event::SendChatMessage, text);
}

void SessionController::requestSendSystemMessageToUi(common::SystemMessageType const& type,
                                                     common::SystemMessage const& message,
                                                     std::string const& messageId, std::int64_t time,
                                                     std::vector<std::string> args)
{
    // The argument list is moved into the event.
    queueEvent(Event::SendSystemMessageToUi, type, message, messageId, time, std::move(args));
}

void SessionController::requestSendChatMessageToUi(std::string text, std::string messageId, std::int64_t time,
                                                   MessageSource source, std::string sender, bool history)
{
    queueEvent(Event::SendChatMessageToUi, std::move(text), std::move(messageId), time, source, std::move(sender),
               history);
}

void SessionController::requestSendChatHistoryToUi()
{
    queueEvent(Event::SendChatHistory);
}

void SessionController::requestSendServiceStatus(ServiceStatus status)
{
    queueEvent(Event::SendServiceStatus, std::move(status));
}

void SessionController::requestSendSystemInfo(platform::SystemParameters const& report)
{
    queueEvent(Event::SendSystemInfo, report);
}

void SessionController::requestSendProcessorUsage(double const& load)
{
    queueEvent(Event::SendProcessorUsage, load);
}

void SessionController::requestSendInputFail(bool failing)
{
    // One flag picks between two events that carry no data.
    queueEvent(failing ? Event::SendInputFailTrue : Event::SendInputFailFalse);
}

void SessionController::requestSendProcessPerformanceInfos(std::vector<platform::ProcessPerformanceInfo> const& infos)
{
    queueEvent(Event::SendProcessPerformanceInfos, infos);
}

void SessionController::requestSendNetworkUsage(platform::TrafficInfo const& traffic)
{
    queueEvent(Event::SendNetworkUsage, traffic);
}

void SessionController::requestStartRemotePrinting(boost::filesystem::path const& file)
{
    queueEvent(Event::StartRemotePrinting, file);
}

void SessionController::requestSendResetMediaConnection()
{
    queueEvent(Event::ResetMediaConnection);
}

void SessionController::requestForcePasteEvent()
{
    queueEvent(Event::ForcePaste);
}

void SessionController::requestSendAutologonEvent(AutologonEvent const& event)
{
    queueEvent(Event::Autologon, event);
}

void SessionController::requestChangeDesktopSession(common::SessionId session)
{
    queueEvent(Event::RequestChangeDesktopSession, session);
}

void SessionController::screenBlankingRequestResult(bool blanked)
{
    queueEvent(Event::ScreenBlankingResult, blanked);
}

void SessionController::wallpaperToggleRequestResult(bool succeeded)
{
    queueEvent(Event::WallpaperToggleResult, succeeded);
}

void SessionController::selectScreenCaptureResult(SelectScreenCapturerResultEvent const& result)
{
    queueEvent(Event::SelectScreenCapturerResult, result);
}

void SessionController::requestSendH7MV4AutoLoginAvailable(std::wstring const& first, std::wstring const& second)
{
    // Both wide strings are passed on as given.
    queueEvent(Event::SendH7MV4AutoLoginAvailable, first, second);
}

void SessionController::requestSendH7MV4AutoLoginUnavailable()
{
    queueEvent(Event::SendH7MV4AutoLoginUnavailable);
}

void SessionController::onClipboardTextChanged(std::string const& text)
{
    queueEvent(Event::ClipboardChanged, text);
}

void SessionController::onFileBrowserPermissionRequest()
{
    queueEvent(Event::FileBrowserPermissionRequest);
}

void SessionController::onFileBrowserPermissionResponse(bool declined)
{
    queueEvent(Event::FileBrowserPermissionResponse, declined);
}

void SessionController::onFatalErrorOccured(interprocess::ipcmessages::FatalError const& error)
{
    // The fatal error travels as the event's data.
    queueEvent(Event::FatalErrorOccurence, error);
}

void SessionController::onLoggerProcessErrorOccured(std::string const& text)
{
    queueEvent(Event::EventBlockSendingFailed, text);
}

void SessionController::onFileSendRequested(std::string const& path)
{
    queueEvent(Event::FileSendRequest, path);
}

void SessionController::onFileSendCancelled(std::string const& fileGuid)
{
    queueEvent(Event::FileSendCancelled, fileGuid);
}

void SessionController::onFileDownloadRequested(std::string const& fileGuid, std::string const& targetPath)
{
    queueEvent(Event::FileDownloadRequested, fileGuid, targetPath);
}

void SessionController::onCustomerControllingAction(bool inProgress)
{
    queueEvent(Event::CustomerControllingAction, inProgress);
}

void SessionController::onUACPresence(bool inProgress)
{
    queueEvent(Event::UACPresence, inProgress);
}

void SessionController::resetRcPause()
{
    queueEvent(Event::ResetRcPause);
}

void SessionController::onCustomerScreenShareStateChanged(interprocess::ipcmessages::ScreenShare const& share)
{
    queueEvent(Event::CustomerScreenShareStateChanged, share);
}

void SessionController::onEndUserInputToggled(bool enabled)
{
    queueEvent(Event::EndUserInputToggled, enabled);
}

void SessionController::onDesktopSessionsChanged(DesktopSessions const& sessions)
{
    queueEvent(Event::DesktopSessionsChanged, sessions);
}

void SessionController::onRdpMinimized()
{
    // RdpWindowMinimized has no name, so its log lines show "Unknown".
    queueEvent(Event::RdpWindowMinimized);
}

// ---- acting at once ----

bool SessionController::isMessageSentToBackend()
{
    // Read directly, without posting.
    return messageSentToBackend_;
}

// Accepts the request and does nothing with it.
void SessionController::onSetAutoLoginReceived(bool, bool) const {}

common::util::LogonState SessionController::getLogonState() const
{
    // Returns the stored state; it is not read again from the system here.
    return logonState_;
}

void SessionController::simulateBackendHostShutdown()
{
    // Passed straight to the connection, not through the machine.
    connection_->simulateBackendHostShutdown();
}

// ---- stopping the controller ----

bool SessionController::stop()
{
    // A second call returns false and changes nothing.
    if (isStopped())
        return false;
    ipc_.removeObserver(this);
    // The machine loses its delegate first, so events handled while draining below reach no
    // delegate.
    machine_.setDelegate(nullptr);
    // The connection is stopped and marked stopped before its delegate is cleared.
    connection_->stop();
    connectionStopped_ = true;
    connection_->setDelegate(nullptr);
    // A heartbeat task would keep the queue busy until its own timeout.
    if (heartbeatTaskId_ != common::kNoTaskId) {
        queue_->cancel(heartbeatTaskId_);
        heartbeatTaskId_ = common::kNoTaskId;
    }

    // Counts the flush's checks: checks 1 to 101 only ask whether tasks remain, and from the 102nd
    // on, each check also calls noMoreTasks before asking.
    int checks = 0;
    queue_->flush(
        [this, &checks] {
            if (++checks > kStopFlushChecksBeforeNoMoreTasks)
                queue_->noMoreTasks();
            return queue_->hasTask();
        },
        false);
    // Called again after the flush, so the queue is closed even when the flush ended within 101
    // checks.
    queue_->noMoreTasks();
    // The result is that of Stoppable::stop.
    return Stoppable::stop();
}

// ---- the machine's log ----

void SessionController::finiteStateMachineDidChangeState(Machine const&, State const& from, State const& to) const
{
    // Every name comes from a string literal, so data() gives a terminated string fit for %s.
    logger_->trace("state change from '%s' to '%s'", toString(from).data(), toString(to).data());
}

void SessionController::finiteStateMachineWillDoEvent(Machine const&, State const& state, Event const& event) const
{
    // Logged before the machine handles an event.
    logger_->trace("will do event '%s' in '%s'", toString(event).data(), toString(state).data());
}

void SessionController::finiteStateMachineDroppedEvent(Machine const&, State const& state, Event const& event) const
{
    // Events the current state does not take are logged as warnings.
    logger_->warning("drop event '%s' in '%s'", toString(event).data(), toString(state).data());
}

} // namespace corvale::service
