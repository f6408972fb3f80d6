#pragma once
// The attended service application: one attended support session and the
// hub between the backend session, the customer's session window
// ("AttendedUi") and the remote-control process ("RemoteControl").
//
// It owns the session controller, the interprocess server both children
// connect to, and the service's controllers. The framework makes it through
// the factory AttendedMain installs (attended_main.h); the unattended agent
// makes one itself when it hosts a session (see iservice_application.h).
//
// Start: the constructor wires everything and registers the remote-control
// agent for the console user (and again for each new one, unless hosted);
// init() starts the interprocess server, whose listening registers the
// session window agent (unless "ZeroTrustVaultState" is set), and starts the
// session: at once when "SessionId" and "WebsocketUrl" are known, through the
// PIN exchange (session/session_initializer.h) when only the session id or
// the PIN is.
//
// Routing: messages are accepted only from the roles that send them
// (interprocess/messages/senders.h); "SetParameter" only for the keys the
// remote-control process keeps in the service ("VideoSettings",
// "DesktopBackground", "DesktopBackgroundDisabled"). Media texts for the
// remote-control process wait, at most kMaxPendingMediaMessages of them (the
// oldest go first), until it answered the start of remote control with
// Success.
//
// The technician's "/diag " chat commands (diagnostics/diagnostics.h) and the
// crash collector (crash/crash_collector.h) live as long as the object; when
// hosted, init() keeps the crash counts found at the start as the baseline
// in "CrashCount" (or loads the baseline kept by an earlier start).
//
// End: quitWithReason() sends QuitRequest to the session window and
// StopRemoteControl to the remote-control process, records
// "health-service-quit-requested" (and the crash count when the reason
// closes the session) and finishes the queue "ServiceApplication"
// with the quit task, which removes the launchd agents when the reason says
// uninstall (the remote-control agent stays for RestartAsService), stops the
// controllers and the interprocess server and quits the scheduler with 0
// (own process) or reports the end to the hosting agent. A reason with the
// clean-up flag also writes "SessionEnded". Fatal errors of the
// remote-control process count in "RestartedAfterFatalError": a restart that
// reaches "MaxFatalErrorCount" (15) becomes a stop.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "service/application/bridges.h"
#include "service/application/iservice_application.h"
#include "service/leavebehind/leavebehind_updater.h"
#include "service/reboot/reboot_controller.h"
#include "service/session/isession_controller.h"
#include "service/session/session_controller.h"

class IProxyAuthenticator;
class QtCorePlatform;

namespace QtPlatform {
class TerminationSignal;
}

namespace common {
class DirectLogSender;
class IConnectionController;
class ILogger;
class ISafeStore;
class ITaskQueue;
class ITaskScheduler;
class MessageMap;
namespace events {
class IEventBus;
class MacConsoleUserChangedEvent;
} // namespace events
namespace metrics {
class IMetricsCollector;
}
namespace util {
struct MacConsoleUser;
}
} // namespace common

namespace corvale::service {

class CrashCollector;
class IDiagnostics;
class ILoginController;
class ISessionInitializer;
class ISystemInfo;
class SessionParams;
namespace filemanagerV1 {
class IFileManager;
}

// The session window's and the remote-control process's programs, beside
// the service's own executable.
inline constexpr char kSessionWindowProgram[] = "HelmoraRemoteSupportUi";
inline constexpr char kRemoteControlProgram[] = "HelmoraRemoteControl";

class ServiceApplication final : public IServiceApplication,
                                 public ISessionControllerClient,
                                 public interprocess::IIpcControllerClient,
                                 public ISessionControllerDelegate,
                                 public IUiControllerDelegate,
                                 public ILeavebehindUpdaterDelegate,
                                 public RcControllerDelegate {
public:
    // The service's view of the remote-control process.
    enum class RcStartState { NotStarted, Starting, Running, PermissionMissing, LostWhileStarting };

    static constexpr std::size_t kMaxPendingMediaMessages = 256;
    static constexpr unsigned kDefaultMaxFatalErrorCount = 15;

    // Runs the service's own program with "-regsvc" as root with the
    // customer's credentials; the authoriser's status, and in `output` a
    // stream of what the program wrote (when it ran).
    using Elevation = std::function<int(std::string const& user, std::string const& password,
                                        std::filesystem::path const& program, FILE** output)>;

    // What tests replace; an empty member means the production part.
    struct Options {
        common::events::IEventBus* eventBus = nullptr;
        // The interprocess endpoint (createIpc with "Attended").
        std::function<std::unique_ptr<interprocess::IIpcController>()> ipc;
        // The session controller, given the parts a real one is built from.
        std::function<std::unique_ptr<ISessionController>(std::unique_ptr<common::IConnectionController>,
                                                          interprocess::IIpcController&, SessionParams&)>
            sessionController;
        // The real session controller's own options (clock, desktop session).
        SessionController::Options sessionControllerOptions;
        Elevation elevation;
        std::function<std::unique_ptr<filemanagerV1::IFileManager>()> fileManager;
        // The reboot controller (IRebootController::create).
        std::function<std::unique_ptr<IRebootController>(ISessionController&, interprocess::IIpcController&)>
            rebootController;
        // When set, SIGTERM (launchd stopping the job) ends the service as
        // quit() does; one still running this long after the signal is ended
        // at once. Hosted, the agent decides.
        std::optional<std::chrono::seconds> endOnTermination;
    };

    // All but the connection controller must outlive the application.
    ServiceApplication(std::vector<std::string> const& args, common::ITaskScheduler& scheduler,
                       common::IParams& params, QtCorePlatform* qtPlatform, common::ISafeStore* safeStore,
                       std::unique_ptr<common::IConnectionController> connectionController);
    ServiceApplication(std::vector<std::string> const& args, common::ITaskScheduler& scheduler,
                       common::IParams& params, QtCorePlatform* qtPlatform, common::ISafeStore* safeStore,
                       std::unique_ptr<common::IConnectionController> connectionController, Options options);
    ~ServiceApplication() override;
    ServiceApplication(ServiceApplication const&) = delete;
    ServiceApplication& operator=(ServiceApplication const&) = delete;

    // ---- common::IApplication ----
    bool init() override;
    void quit() override;
    void onLocalSocketMessage(std::string const& text) override;

    // ---- IServiceApplication ----
    void quitWithReason(common::AttendedStopReason const& reason) override;
    void startSession() override;
    void stopSession(common::AttendedStopReason const& reason, std::function<void()> done) override;
    void processRemoteControlMessage(std::string const& text) override;
    void onRemoteControlIpcConnected() override;
    void onRemoteControlIpcDisconnected() override;

    // Orderly teardown; false when stopped before.
    bool stop() override;

    // ---- RcControllerDelegate ----
    void sendMessageToRemoteControl(std::string const& text) override;
    void sendMediaMessage(std::string const& text) override;

    // ---- ISessionControllerClient ----
    void onSessionControllerDone(common::AttendedStopReason const& reason) override;
    void onSessionControllerServiceModeRequestReceived(std::string userName, std::string password) override;
    void onSessionControllerSessionAccepted(std::set<Feature> features) override;
    void onSessionControllerDesktopSessionChangeRequest() override;

    // ---- interprocess::IIpcControllerClient ----
    void onIpcServerListening(std::string const& name) override;
    void onIpcServerListenFailed(std::string const& name) override;
    void onIpcClientConnected(std::string const& name) override;
    void onIpcClientDisconnected(std::string const& name) override;
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& text) override;

    // ---- IUiControllerDelegate ----
    void onDisplayChanged() override;

    // ---- ILeavebehindUpdaterDelegate ----
    void onLeavebehindUpdaterDone() override;

    // What tests look at.
    RcStartState rcStartState() const { return rcState_; }
    std::size_t pendingMediaMessages() const { return pendingMedia_.size(); }
    common::ApplicationType applicationType() const { return applicationType_; }
    bool isHosted() const { return hosted_; }

private:
    void initLogging();
    void initQtPlatform();
    void initLocalization(std::string const& language);
    bool initSession();

    // Routing (service_application_routing.cpp).
    void handleIpcMessage(common::ApplicationType from, interprocess::ipcmessages::IpcMessage const& message);
    void send(common::ApplicationType to, interprocess::ipcmessages::IpcMessage const& message);
    void sendMessageToRc(std::string const& text);
    void startUi();
    void registerRemoteControl(common::util::MacConsoleUser const& user);
    void unregisterRemoteControl();
    // Removes the agent `role` from every domain this process registered it
    // in; one it never registered (a hosting agent's) from the console user's.
    void unregisterAgent(common::ApplicationType role);
    // The launch agent's name of a child role (sessionWindowAgentName for the window).
    std::string agentName(common::ApplicationType role) const;
    void startRc();
    void onStartRemoteControlResponse(interprocess::ipcmessages::StartRemoteControlResponse const& response);
    void onPermissionAnswer(bool decline, bool timeout);
    void onDisplayChangedMessage(interprocess::ipcmessages::DisplayChanged const& display);
    void onScreenLockEvent(interprocess::ipcmessages::ScreenLockEvent const& event);
    void onSetParameter(interprocess::ipcmessages::SetParameter const& parameter);
    void handleConsoleUserChanged(std::shared_ptr<common::events::MacConsoleUserChangedEvent> const& event);
    void discardPendingMedia();

    // Ending (service_application_ending.cpp).
    void notifyProcessesAboutStopping(common::AttendedStopReason const& reason);
    void runQuitTask(common::AttendedStopReason const& reason);
    void fatalErrorOccured(interprocess::ipcmessages::FatalError const& error);
    void elevate(std::string const& user, std::string const& password);
    bool checkForLeavebehindNewVersion();

    std::filesystem::path workingPath_;
    common::ITaskScheduler& scheduler_;
    Options options_;
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::metrics::IMetricsCollector> metrics_;
    std::unique_ptr<interprocess::IIpcController> ipc_;
    std::unique_ptr<common::ITaskQueue> queue_;
    std::unique_ptr<SessionParams> sessionParams_;
    std::unique_ptr<common::MessageMap> messageMap_;
    std::unique_ptr<filemanagerV1::IFileManager> fileManager_;
    std::unique_ptr<LeavebehindUpdater> leavebehindUpdater_;
    std::unique_ptr<ISessionController> sessionController_;
    std::unique_ptr<ISystemInfo> systemInfo_;
    std::unique_ptr<ISessionInitializer> sessionInitializer_;
    std::unique_ptr<common::DirectLogSender> directLogSender_;
    std::unique_ptr<CrashCollector> crashCollector_;
    std::unique_ptr<IUiController> uiController_;
    std::unique_ptr<IRcController> rcController_;
    std::unique_ptr<IRebootController> rebootController_;
    std::unique_ptr<ILoginController> loginController_;
    std::unique_ptr<IDiagnostics> diagnostics_;
    std::atomic<bool> quitting_{false};
    std::atomic<bool> ipcStopped_{false};
    QtCorePlatform* qtPlatform_;
    interprocess::ipcmessages::DisplayChanged displayState_;
    bool hosted_ = false;
    bool zeroTrustVault_ = false;
    common::ApplicationType applicationType_ = common::ApplicationType::None;
    std::map<common::ApplicationType, bool> connectedPeers_;
    // The users (launchd domains) each agent was registered for.
    std::map<common::ApplicationType, std::set<std::uint32_t>> agentDomains_;
    common::AttendedStopReason stopReason_;
    RcStartState rcState_ = RcStartState::NotStarted;
    std::vector<std::string> pendingMedia_;
    common::ISafeStore* safeStore_;
    std::shared_ptr<IProxyAuthenticator> proxyAuthenticator_;
    std::vector<boost::signals2::scoped_connection> eventConnections_;
    std::unique_ptr<QtPlatform::TerminationSignal> termination_;
};

} // namespace corvale::service
