/*
 * Acts as an observer of the agent's IPC server: it tracks which peer roles are connected and
 * routes their messages. Network-checker texts become test results for the UI. Other texts pass
 * through isHubMessage and the sender check before handling, and every remote-control text also
 * reaches the hosted session. Connects and disconnects drive the hosted session and bring the menu
 * bar back after a delay. Quit, the menu-bar return and the remote-control response run from the
 * hub's queue, which is finished in the destructor after the observer is removed.
 */
#include "unattended/hub/agent_hub.h"

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/assert.hpp>

#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/record.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "filecollector/file_collector.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "interprocess/networkchecker/network_checker_messages.h"
#include "osapi/console_user.h"
#include "osapi/desktop_session.h"
#include "unattended/hosted/hosted_session.h"
#include "unattended/networkchecker/inetwork_checker_process.h"
#include "unattended/session/isession_controller.h"
#include "unattended/ui/iuser_interface_controller.h"

namespace corvale::unattended {

namespace ipc = interprocess::ipcmessages;
namespace tags = common::metrics::Tag::Unattended;
using common::ApplicationType;
using LogonChange = common::events::LogonSessionChangeEvent;
using namespace std::chrono_literals;

namespace {

// One refusal of the same kind is logged at most this often: a peer that
// repeats what is refused does not fill the log.
constexpr auto kRefusalLogCooldown = 10s;

// The messages the hub acts on; the server's other observers take the rest.
bool isHubMessage(ipc::IpcMessage const& message)
{
    return message.get<ipc::QuitRequest>() || message.get<ipc::PermissionsMissing>() ||
           message.get<ipc::AllPermissionsGranted>() || message.get<ipc::PermissionsGranted>() ||
           message.get<ipc::RebootByUser>() || message.get<ipc::StartRemoteControlResponse>() ||
           message.get<ipc::ScreenLockEvent>() || message.get<ipc::NetworkDiagnosticStartCommand>() ||
           message.get<ipc::CollectSupportFiles>();
}

} // namespace

// Delegates to the full constructor with default Timings.
AgentHub::AgentHub(Parts parts, IAgentHubOwner& owner, std::unique_ptr<common::ITaskQueue> queue)
    : AgentHub(std::move(parts), owner, std::move(queue), Timings{})
{
}

AgentHub::AgentHub(Parts parts, IAgentHubOwner& owner, std::unique_ptr<common::ITaskQueue> queue, Timings timings)
    : parts_(std::move(parts)),
      owner_(owner),
      timings_(timings),
      logger_(common::ILogger::create("UnattendedApplication")),
      metrics_(std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_.get())),
      alive_(std::make_shared<bool>(true)),
      queue_(std::move(queue))
{
    // Registered last, so no server event reaches a half-built hub.
    parts_.ipc.addObserver(this);
}

AgentHub::~AgentHub()
{
    parts_.ipc.removeObserver(this);
    // A re-registration or quit still waiting belongs to a hub that is gone.
    queue_->finish(common::EMPTY_TASK, true);
}

bool AgentHub::isConnected(ApplicationType role) const
{
    // Uses find, so an unseen role reads as not connected without adding an entry.
    const auto entry = connectedProcesses_.find(role);
    return entry != connectedProcesses_.end() && entry->second;
}

// ---- the server and its peers ----

void AgentHub::onIpcServerListening(std::string const&)
{
    // The UI is started only once the server is listening.
    owner_.startUi();
}

void AgentHub::onIpcServerListenFailed(std::string const& name)
{
    logger_->error("Couldn't create IPC server on %s", name.c_str());
    owner_.quitWithReason(common::UnattendedStopReason(common::UnattendedStopReasonType::InitFailed));
}

void AgentHub::onIpcClientConnected(std::string const& name)
{
    const auto role = common::FromString(name);
    // Every role is marked connected; only the remote-control role goes further.
    connectedProcesses_[role] = true;
    if (role != ApplicationType::RemoteControl)
        return;
    auto& hosted = parts_.hosted;
    // A running session is told of the connect; otherwise an existing params file starts remote
    // control; otherwise any pending action, such as the end notice, runs.
    if (hosted.isRunning()) {
        hosted.onRemoteControlConnected();
    } else if (hosted.sessionParamsExist()) {
        hosted.startRemoteControl();
    } else {
        hosted.runPendingRemoteControlAction();
    }
}

void AgentHub::onIpcClientDisconnected(std::string const& name)
{
    logger_->info("Ipc client disconnected: %s", name.c_str());
    const auto role = common::FromString(name);
    // The entry stays, now false, so isConnected reports the role as gone.
    connectedProcesses_[role] = false;
    if (role == ApplicationType::RemoteControl && parts_.hosted.isRunning())
        parts_.hosted.onRemoteControlDisconnected();
    // Runs for every role's disconnect, not just remote control.
    parts_.hosted.runPendingRemoteControlAction();
    // Only the menu bar is brought back here; the remote-control agent is
    // registered again at the next change of console user.
    if (role != ApplicationType::UnattendedUi)
        return;
    queue_->push(
        [this, role](bool&, std::size_t) {
            // After the menuBarReturn delay, the UI is started again unless it has reconnected or
            // the agent is uninstalling.
            if (!isConnected(role) && !owner_.isUninstalling())
                owner_.startUi();
        },
        timings_.menuBarReturn);
}

// ---- messages ----

void AgentHub::onIpcClientMessageReceived(ApplicationType const& from, std::string const& text)
{
    dispatchIpcMessage(from, text);
}

void AgentHub::forwardMessage(ApplicationType from, ApplicationType to, std::string const& text)
{
    // Only messages addressed to the agent or the customer attended app are handled here; every
    // other target is sent on over IPC unchanged.
    if (to == ApplicationType::Unattended || to == ApplicationType::CustomerAttendedApp) {
        // The name only: a text may carry the customer's clipboard.
        if (logger_->isEnabled(common::LogLevel::trace)) {
            const auto name = ipc::messageName(ipc::IpcMessage::FromString(text));
            logger_->trace("Got message from %s: %.*s", common::ToString(from).c_str(), static_cast<int>(name.size()),
                           name.data());
        }
        dispatchIpcMessage(from, text);
        return;
    }
    parts_.ipc.send(to, text);
}

void AgentHub::dispatchIpcMessage(ApplicationType from, std::string const& text)
{
    // Network-checker texts use their own message type and never reach the hub's handler or the
    // hosted session.
    if (from == ApplicationType::NetworkChecker) {
        onNetworkCheckerMessage(text);
        return;
    }
    handleIpcMessage(from, text);
    // Every text of the remote-control process reaches the service it talks
    // to, also one the hub acted on.
    if (from == ApplicationType::RemoteControl && parts_.hosted.isRunning())
        parts_.hosted.processRemoteControlMessage(text);
}

void AgentHub::onNetworkCheckerMessage(std::string const& text)
{
    const auto message = networkchecker::CheckerToAgentMessage::FromString(text);
    auto const* result = message.get<networkchecker::NetworkTestResultNotification>();
    if (result == nullptr)
        return;
    logger_->info("Sending NetworkDiagnosticTestResult for test %s", result->testName.c_str());
    sendToUi(ipc::IpcMessage(ipc::NetworkDiagnosticTestResult{result->testName, result->issue, result->severity})
                 .ToString());
}

void AgentHub::handleIpcMessage(ApplicationType from, std::string const& text)
{
    const auto message = ipc::IpcMessage::FromString(text);
    // Messages outside the hub's list are left to the server's other observers.
    if (!isHubMessage(message))
        return;
    // A known message from a role not listed as its sender is dropped.
    if (!ipc::isListedSender(message, from)) {
        logger_->warningWithCooldown(kRefusalLogCooldown, "Refused %s from %s",
                                     std::string(ipc::messageName(message)).c_str(), common::ToString(from).c_str());
        return;
    }
    if (message.get<ipc::QuitRequest>() != nullptr) {
        logger_->debug("QuitRequest received.");
        // Quit runs from the queue, after this handler has returned.
        queue_->push([this](bool&, std::size_t) {
            owner_.quitWithReason(
                common::UnattendedStopReason(common::UnattendedStopReasonType::ProcessCheckerInitiatedStop));
        });
    } else if (message.get<ipc::PermissionsMissing>() != nullptr || message.get<ipc::AllPermissionsGranted>() != nullptr ||
               message.get<ipc::PermissionsGranted>() != nullptr) {
        // Permission notices go to the UI as the same text.
        sendToUi(message.ToString());
    } else if (auto const* reboot = message.get<ipc::RebootByUser>()) {
        onRebootByUser(*reboot);
    } else if (auto const* response = message.get<ipc::StartRemoteControlResponse>()) {
        onStartRemoteControlResponse(*response);
    } else if (auto const* lock = message.get<ipc::ScreenLockEvent>()) {
        onScreenLockEvent(*lock);
    } else if (message.get<ipc::NetworkDiagnosticStartCommand>() != nullptr) {
        logger_->info("Starting network diagnostic");
        parts_.networkChecker.runTests();
    } else if (auto const* collect = message.get<ipc::CollectSupportFiles>()) {
        collectSupportFiles(*collect);
    }
}

void AgentHub::onRebootByUser(ipc::RebootByUser const& reboot)
{
    // Logout maps to SignedOut, and every other reboot type to EndSession.
    const auto state =
        reboot.rebootType == ipc::RebootByUser::Type::Logout ? LogonChange::State::SignedOut : LogonChange::State::EndSession;
    eventBus().post(std::make_shared<LogonChange>(state, LogonChange::kNoSession));
}

void AgentHub::onScreenLockEvent(ipc::ScreenLockEvent const& lock)
{
    LogonChange::State state;
    switch (lock.lockEvent) {
    case common::SessionChangeEvent::ScreenLock:
        state = LogonChange::State::Locked;
        break;
    case common::SessionChangeEvent::ScreenUnlock:
        state = LogonChange::State::Unlocked;
        break;
    case common::SessionChangeEvent::SignOut:
        state = LogonChange::State::SignedOut;
        break;
    case common::SessionChangeEvent::SignIn:
        state = LogonChange::State::SignedIn;
        break;
    default:
        BOOST_ASSERT_MSG(false, "unhandled SessionChangeEvent in unattendedApplication");
        // Any other event asserts in debug builds and posts nothing.
        return;
    }
    eventBus().post(std::make_shared<LogonChange>(state, LogonChange::kNoSession));
}

void AgentHub::onStartRemoteControlResponse(ipc::StartRemoteControlResponse const& response)
{
    using Result = ipc::StartRemoteControlResponse::Result;
    const std::string name(ipc::toString(response.res));
    logger_->info("Start remote control response received. %s", name.c_str());
    // Only PermissionMissing acts, and it reaches the session controller from the queue.
    queue_->push([this, result = response.res](bool&, std::size_t) {
        if (result == Result::PermissionMissing)
            parts_.session.remoteControlFailedWithPermissionMissing();
    });
}

void AgentHub::collectSupportFiles(ipc::CollectSupportFiles const& request)
{
    metrics_->addRecord(common::metrics::Record(tags::UnattendedCollectSupportFilesStarted));
    // Records the failure metric with the numeric error code.
    const auto failed = [this](std::error_code const& error) {
        common::metrics::Record record(tags::UnattendedCollectSupportFilesFailed);
        record.add("error", error.value());
        metrics_->addRecord(std::move(record));
    };
    // The archive is the customer's, made with the customer's rights: only
    // into a folder the user at the console may write.
    const auto user = parts_.desktopSession ? common::util::GetActiveUser(*parts_.desktopSession)
                                            : common::util::GetActiveUser();
    // A uid of 0 is refused, whether nobody is at the console or root is.
    if (user.uid == 0) {
        logger_->warning("Support files are collected only for the user at the console; nobody is there");
        failed(std::error_code(EPERM, std::generic_category()));
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    parts_.fileCollector.collect(
        request.targetDir, osapi::FileOwner{user.uid, user.gid},
        [this, alive, failed](common::FileCollector::Result const& result) {
            // The collector may outlive the hub.
            if (alive.expired())
                return;
            if (!result) {
                failed(result.error());
                return;
            }
            sendToUi(ipc::IpcMessage(ipc::SupportFilesCollected{*result}).ToString());
            metrics_->addRecord(common::metrics::Record(tags::UnattendedCollectSupportFilesSuccess));
        });
}

void AgentHub::sendToUi(std::string const& text)
{
    parts_.ui.sendIpcMessageToUi(text);
}

common::events::IEventBus& AgentHub::eventBus() const
{
    // An injected event bus is used when present, otherwise the process-wide one.
    return parts_.eventBus ? *parts_.eventBus : common::events::IEventBus::instance();
}

} // namespace corvale::unattended
