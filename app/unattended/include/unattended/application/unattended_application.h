#pragma once
// The agent's application object: the one object the process framework
// makes (through the factory UnattendedMain installs), prepares with init(),
// runs on its scheduler and destroys.
//
// It builds and owns every part of the agent, in this order: the start
// metric "unattended-starting", the public key in the keychain, the
// interprocess server ("Unattended", or "CustomerAttendedApp" while
// "Offline"; peers admitted per role and user, startup/peer_admission.h),
// the menu-bar link, the applet cache and controller, the update controller
// (the agent's own, or offline the customer-attended app's), the migration
// controller, the inert feature processes, the support-file collector, the
// network-checker child, the REST client, the device-token handler and the
// session controller; then the launch agents of its companions (the
// remote-control process registered for every console user), the hosted
// remote session, the interprocess hub, and the removal of an update's old
// folder.
//
// When the console user changes, the server's peers are admitted anew: the
// menu-bar and remote-control processes of a user who left the console are
// closed (new ones of that user are refused already).
//
// init() starts update checking (unless "NoUpdate"), and unless offline the
// backend link to "WebsiteUrl" (required), the region health check and the
// network tests.
//
// quitWithReason() is the agent's one stop sequence:
//  - the first reason wins: a later one (a peer's QuitRequest still queued
//    when the link has ended, say) is logged and ignored;
//  - an uninstall unregisters both launch agents; any other reason asks the
//    menu-bar process to quit (QuitRequest) and the remote-control process to
//    stop (StopRemoteControl), and their launch agents stay;
//  - a desktop-session change releases the hosted service without stopping
//    it; otherwise a running hosted service is stopped with the attended
//    reason of its table (stopReasonForHostedService) and the agent goes on
//    when it has stopped; from then on the hosted session neither restarts
//    nor starts a service;
//  - the final task runs once, after every task of the agent's queue: the
//    safe store cleared for an uninstall, the children stopped, the server
//    closed, the session controller gone, the scheduler quit with 0; the
//    framework then unregisters and cleans up as the reason's flags say.
//
// Everything runs on the main thread; callbacks that ask for a stop post it
// onto the agent's queue "UnattendedApplication" and never stop the agent
// inside the caller.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "application/iapplication.h"
#include "service-runtime/roles/stop_reason.h"
#include "service/application/service_application.h"
#include "unattended/hosted/hosted_session.h"
#include "unattended/hub/agent_hub.h"
#include "unattended/session/session_controller.h"
#include "unattended/updatecontroller/update_controller_factory.h"

class QtCorePlatform;

namespace common {
class FileCollector;
class ILogManager;
class ILogger;
class ISafeStore;
class ITaskQueue;
class ITaskScheduler;
namespace events {
class IEventBus;
class MacConsoleUserChangedEvent;
} // namespace events
namespace metrics {
class IMetricsCollector;
}
namespace networkchecker {
class INetworkCheckerProcess;
}
} // namespace common

namespace interprocess {
class IIpcController;
struct IpcSendChannel;
} // namespace interprocess

class IPowerEventLogger;

namespace osapi {
class IDesktopSession;
}

namespace corvale::unattended {

class CompanionAgents;
class ExternalFeatureModuleControllerProcess;
class FileManagerProcess;
class IApiEndpointCalls;
class IAppletController;
class IQuenloMigrationController;
class IUpdateController;
class IUserInterfaceController;
class NullRegistryEditorProcess;
class ServiceManagerProcess;
class SystemInfoProcess;
class TerminalProcess;
class WakeOnLanController;

// The attended reason a hosted service is stopped with when the agent stops
// for `reason`: UninstallRequest CustomerClose, SessionChange SessionChange,
// SignedOut SignOut, SystemShutdown CustomerReboot, RDPSignedIn and
// RDPSignedOut themselves, DesktopSessionChangeRequest itself, any other Normal.
common::AttendedStopReasonType stopReasonForHostedService(common::UnattendedStopReasonType reason);

// What tests replace; an empty member means the production part.
struct UnattendedApplicationOptions {
    // The session controller's own options; its two waits come from
    // SessionControllerTimings::fromEnvironment() unless `timings` is set.
    SessionControllerOptions sessionController;
    std::optional<SessionControllerTimings> timings;
    // Console-user changes (common::events::IEventBus::instance()).
    common::events::IEventBus* eventBus = nullptr;
    // Where a session's "params.json" is (the working folder).
    std::filesystem::path workingFolder;
    // The folder that holds the bundle (the application main path): its
    // "old" folder is what an update left behind.
    std::filesystem::path installRoot;
    std::chrono::milliseconds oldFolderDelay{10000};
    // The folder of the companions' and the checker's programs (the
    // executable's folder).
    std::filesystem::path programFolder;
    // The interprocess server, given its name.
    std::function<std::unique_ptr<interprocess::IIpcController>(std::string const& name)> ipc;
    // Parts of the session controller.
    std::function<std::unique_ptr<IApiEndpointCalls>()> api;
    std::function<std::unique_ptr<IUpdateController>(UpdateControllerFactory::UpdateControllerType)>
        updateController;
    std::function<std::unique_ptr<IQuenloMigrationController>()> migrationController;
    std::function<std::unique_ptr<common::networkchecker::INetworkCheckerProcess>(interprocess::IpcSendChannel)>
        networkChecker;
    // The hub's wait for a menu-bar process that went away.
    AgentHub::Timings hubTimings;
    // Who is at the console for the hub (the owner of collected support
    // files); null: the system's.
    osapi::IDesktopSession const* desktopSession = nullptr;
    // The hosted session's log manager and its service's options.
    common::ILogManager* logManager = nullptr;
    std::function<service::ServiceApplication::Options()> hostedServiceOptions;
};

class UnattendedApplication final : public common::Application,
                                    public ISessionControllerDelegate,
                                    public IHostedSessionDelegate,
                                    public IAgentHubOwner {
public:
    using Options = UnattendedApplicationOptions;

    // All but the connection controller must outlive the application; the
    // connection controller goes on into the session controller.
    UnattendedApplication(std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler,
                          common::IParams& params, QtCorePlatform& platform, common::ISafeStore* safeStore,
                          std::unique_ptr<common::IConnectionController> connectionController, Options options = {});
    ~UnattendedApplication() override;
    UnattendedApplication(UnattendedApplication const&) = delete;
    UnattendedApplication& operator=(UnattendedApplication const&) = delete;

    // ---- common::IApplication ----
    bool init() override;
    // A quit from the framework: the stop sequence with reason None.
    void quit() override;

    // ---- IAgentHubOwner ----
    // The stop sequence (above).
    void quitWithReason(common::UnattendedStopReason const& reason) override;
    // Registers (again) the menu-bar launch agent for the console user.
    void startUi() override;
    bool isUninstalling() const override;

    // The agent quit to be updated.
    bool getResult() const;

    // ---- ISessionControllerDelegate ----
    void onSessionControllerDone(common::UnattendedStopReason const& reason) override;
    void startRemoteSession() override;
    void stopRemoteSession(common::UnattendedStopReason const& reason) override;
    bool isRemoteSessionActive() const override;
    void onDeviceOffline() override;
    void sendWakeOnLan(std::vector<std::string> macAddresses) override;

    // ---- IHostedSessionDelegate ----
    void rcSessionStarted() override;
    void rcSessionEnded() override;
    void forwardMessage(common::ApplicationType from, common::ApplicationType to, std::string const& text) override;
    void unattendedStopRequested(common::AttendedStopReason const& reason) override;
    void restoreProxyCredentialHandlers() override;

    // What tests look at.
    bool isQuitting() const { return quitCalled_; }
    common::UnattendedStopReason const& stopReason() const { return stopReason_; }
    interprocess::IIpcController& ipc() const { return *ipc_; }
    // Null once the final task has run.
    HostedSession* hostedSession() const { return hosted_.get(); }
    AgentHub* hub() const { return hub_.get(); }
    SessionController* sessionController() const { return sessionController_.get(); }
    UpdateControllerFactory::UpdateControllerType updateControllerType() const { return updateControllerType_; }

private:
    void sendStartMetric();
    void installProxyCredentialHandlers();
    void handleConsoleUserChanged(std::shared_ptr<common::events::MacConsoleUserChangedEvent> const& event);
    void postQuit(common::UnattendedStopReason const& reason);
    // The final step once: the pending remote-control action, then the
    // agent's queue finished with the final task.
    void postFinalStep();
    void finalStep();
    void finalTask();

    common::ITaskScheduler& scheduler_;
    Options options_;
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::metrics::IMetricsCollector> metrics_;
    common::ISafeStore* safeStore_;
    QtCorePlatform& platform_;
    common::UnattendedStopReason stopReason_;
    bool offline_ = false;
    UpdateControllerFactory::UpdateControllerType updateControllerType_ =
        UpdateControllerFactory::UpdateControllerType::Unattended;
    std::filesystem::path programFolder_;
    std::unique_ptr<CompanionAgents> companions_;
    std::unique_ptr<interprocess::IIpcController> ipc_;
    std::shared_ptr<IUserInterfaceController> ui_;
    std::unique_ptr<FileManagerProcess> fileManagerProcess_;
    std::unique_ptr<ExternalFeatureModuleControllerProcess> externalFeatureModules_;
    std::unique_ptr<SystemInfoProcess> systemInfoProcess_;
    std::unique_ptr<TerminalProcess> terminalProcess_;
    std::unique_ptr<NullRegistryEditorProcess> registryEditorProcess_;
    std::unique_ptr<ServiceManagerProcess> serviceManagerProcess_;
    std::unique_ptr<common::FileCollector> fileCollector_;
    std::unique_ptr<common::networkchecker::INetworkCheckerProcess> networkChecker_;
    std::unique_ptr<SessionController> sessionController_;
    std::unique_ptr<WakeOnLanController> wakeOnLan_;
    std::unique_ptr<IPowerEventLogger> powerEventLogger_;
    bool quitCalled_ = false;
    bool finalStepQueued_ = false;
    std::vector<boost::signals2::scoped_connection> connections_;
    std::unique_ptr<HostedSession> hosted_;
    std::unique_ptr<AgentHub> hub_;
    // Last: its tasks use everything above.
    std::unique_ptr<common::ITaskQueue> queue_;
};

} // namespace corvale::unattended
