#pragma once
// The agent's session controller: the installed agent's authenticated link to
// the backend.
//
// It owns the connection controller that keeps the agent's WebSocket open and
//  - rebuilds the device's authorisation header before every opening of the
//    link ("Authorization": the base64 of {"TokenValue", "InstallationId",
//    "GroupId", "HostName", "Uuid"}, the device token once there is one,
//    else the company token);
//  - expects the backend to accept the device's token within the
//    authentication watchdog's time of each connection, reconnecting
//    otherwise; once accepted, sends a heartbeat every "HeartbeatPeriodInMs"
//    (3000) and reconnects when none came back for "HeartbeatTimeoutInMs"
//    (20000);
//  - dispatches every backend command (tokens, device name, reconnect to a
//    secondary address, uninstall, remote sessions to the applet controller,
//    updates to the update controller, migration to the migration
//    controller);
//  - reacts to each way the link ends (the reason table of
//    onConnectionControllerDisconnected) and tells its delegate when the
//    agent is to stop;
//  - looks for new versions of the agent every update period and runs the
//    update flow (download, installation held back while a remote session
//    runs, then a stop for the update), refusing a version that names no
//    folder or an archive that does not come from an https address;
//  - probes the region health of the backend (region_health_check.h);
//  - reports the device (a device update after every connection, resumption
//    and rename), its lock state and last console user, and relays proxy
//    prompts and link states to the agent's menu-bar process.
//
// The link's opening carries the device's tokens in its header, so the link
// is opened only to a TLS address ("https://" or "wss://", whose host the
// WebSocket verifies): any other start address is refused with a log line,
// and so is a Reconnect to one, which then writes nothing and leaves the
// current link as it is.
//
// Tokens never reach a log line or a metric in the clear: the header is
// logged with its secret members masked, and the token metrics carry each
// token's fingerprint (the first 8 hexadecimal digits of its SHA-256).
// Requests of the menu-bar process are taken only from the menu-bar roles
// (UnattendedUi, CustomerAttendedAppUi).
//
// Everything runs on the main thread: the connection controller's delegate
// calls, the interprocess notifications, the event-bus handler and the
// timers of the queue it is given. Only the migration's result may arrive on
// another thread; it touches the connection controller's request queue, the
// metrics and an atomic flag.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "connection/iconnection_controller.h"
#include "interprocess/iipc_controller.h"
#include "unattended/devicetoken/device_token_handler.h"
#include "unattended/health/region_health_check.h"
#include "unattended/features/feature_processes.h"
#include "unattended/session/isession_controller.h"
#include "unattended/wire/h7m_commands.h"

class IProxyAuthenticator;

namespace common {
class AddressInfo;
class ILogger;
class IParams;
class ISafeStore;
class ITaskClock;
class ITaskQueue;
namespace events {
class IEventBus;
class LogonSessionChangeEvent;
} // namespace events
namespace metrics {
class IMetricsCollector;
class Record;
} // namespace metrics
namespace networkchecker {
class INetworkCheckerProcess;
} // namespace networkchecker
} // namespace common

namespace osapi {
class IDesktopSession;
} // namespace osapi

namespace platform {
class SystemInformation;
} // namespace platform

namespace corvale::unattended {

class IApiEndpointCalls;
class IAppletController;
class IQuenloMigrationController;
class IUpdateController;
class IUserInterfaceController;

// The two fixed waits of the session controller; tests shorten them.
struct SessionControllerTimings {
    // After each connection: how long the backend has to accept the token.
    std::chrono::milliseconds authenticationWatchdog{60000};
    // After an uninstall notice to the menu-bar process: how long it has to
    // answer before the agent uninstalls anyway.
    std::chrono::milliseconds uiAnswerWait{120000};

    // `overrides` as "authenticationWatchdog=<ms>,uiAnswerWait=<ms>", any
    // subset; an entry that is not a known name with a positive number of
    // milliseconds is handed to `reject` and ignored.
    static SessionControllerTimings parse(std::string_view overrides,
                                          std::function<void(std::string const&)> const& reject);
    // The overrides of the environment variable HELMORA_AGENT_TIMINGS, for
    // tests of the agent program; the waits above without it.
    static SessionControllerTimings fromEnvironment();
};

// What tests replace in the session controller; an empty member means the
// production part.
struct SessionControllerOptions {
    // The clock of the heartbeat watchdog (the scheduler's clock in tests).
    std::shared_ptr<common::ITaskClock> clock;
    // The process's event bus (common::events::IEventBus::instance()).
    common::events::IEventBus* eventBus = nullptr;
    // Where the console user is read (the machine's desktop session).
    osapi::IDesktopSession const* desktopSession = nullptr;
    SessionControllerTimings timings;
};

// The fingerprint a log or metric may show of a token: the first 8
// lower-case hexadecimal digits of its SHA-256; empty for an empty token.
std::string tokenFingerprint(std::string_view token);

class SessionController final : public ISessionController,
                                public common::IConnectionControllerDelegate,
                                public common::ISystemInfoDelegate,
                                public IDeviceTokenHandlerDelegate,
                                public interprocess::IIpcControllerClient,
                                private RegionHealthCheck::IOwner {
public:
    using DisconnectReason = common::IConnectionControllerDelegate::DisconnectReason;

    using Options = SessionControllerOptions;

    // Keeps the references (all must outlive the controller) and the owned
    // parts; becomes the connection controller's and the system-information
    // provider's delegate and a client of `ipc`; follows the logon-session
    // changes (the last one may be handled here already); sets the header.
    // Opens nothing: startSession() does.
    SessionController(quickview::ISystemInfo& systemInfo, filemanager::IFileManagerProcess& fileManager,
                      terminal::ITerminalProcess& terminal, regedit::IRegistryEditorProcess& registryEditor,
                      servicemanager::IServiceManagerProcess& serviceManager,
                      common::networkchecker::INetworkCheckerProcess& networkChecker,
                      IExternalFeatureModuleController& externalFeatureModules,
                      std::unique_ptr<common::ITaskQueue> queue,
                      std::unique_ptr<common::IConnectionController> connection,
                      std::unique_ptr<IAppletController> appletController,
                      std::unique_ptr<IUpdateController> updateController,
                      std::unique_ptr<IApiEndpointCalls> api,
                      std::unique_ptr<platform::SystemInformation> systemInformation,
                      std::unique_ptr<common::AddressInfo> addressInfo,
                      std::unique_ptr<IDeviceTokenHandler> deviceTokenHandler,
                      std::unique_ptr<IQuenloMigrationController> migrationController,
                      std::shared_ptr<IUserInterfaceController> userInterface, common::ISafeStore& safeStore,
                      interprocess::IIpcController& ipc, common::IParams& params,
                      IProxyAuthenticator& proxyAuthenticator, Options options = {});
    ~SessionController() override;

    SessionController(SessionController const&) = delete;
    SessionController& operator=(SessionController const&) = delete;

    // ---- ISessionController ----
    void startSession(std::string const& url) override;
    void stopSession(common::UnattendedStopReasonType const& reason) override;
    void requestReconnect() override;
    void onFatalErrorOccurred(std::string const& message) override;
    void rcSessionStarted() override;
    void rcSessionEnded() override;
    common::util::LogonState getCurrentLogonState() const override;
    void remoteControlFailedWithPermissionMissing() override;
    void startUnattendedUpdateChecking() override;
    void startAwsHealthChecking() override;

    // ---- update checking ----
    // Runs `check` every update period ("UpdatePeriodInMs", else
    // "UpdatePeriodInM" minutes, else a day; a period that reads as 0 is
    // the default, never every tick), the first time one period after the
    // start, and once at once while "Offline" is set. Every periodic run
    // first clears "UpdateTryCount".
    void startUpdateChecking(std::function<void(bool&, unsigned long)>&& check);

    // The console user's name; empty when nobody is at the console.
    std::wstring getLoggedInUser() const;
    std::string getPlatform() const { return "Mac"; }
    std::string getTlsSupport() const { return {}; }
    // When the link was first lost since its last connection; empty while
    // connected.
    std::optional<std::chrono::steady_clock::time_point> offlineSince() const override { return offlineSince_; }

    // ---- the backend's commands ----
    // Reads one backend text and carries out the command it names.
    void onMessageReceived(std::string const& text);

    // ---- common::IConnectionControllerDelegate ----
    void onConnectionControllerConnected(std::string const& proxyHost, std::uint16_t proxyPort,
                                         std::wstring const& proxyUser, std::wstring const& proxyPassword,
                                         std::string const& localAddress) override;
    void onConnectionControllerDisconnected(bool reconnect, DisconnectReason reason,
                                            std::string const& details) override;
    void onConnectionControllerOpening() override;
    void onConnectionControllerInterrupted() override;
    void onConnectionControllerResumed() override;
    void onConnectionControllerMessageReceived(std::vector<std::uint8_t> const& message) override;
    void onConnectionControllerRequestProxyCredentials(std::string const& description) override;

    // ---- common::ISystemInfoDelegate ----
    void onSystemInfoOverallSystemInfoRequested(common::OverallSystemInfo const& info,
                                                std::string requestId) override;
    void onSystemInfoZaravEvazHistoryRequested(common::ZaravEvazHistory const& history) override;

    // ---- IDeviceTokenHandlerDelegate ----
    void onNewTokenRequest() override;
    void onTokenFileAvailable(std::string const& path) override;

    // ---- interprocess::IIpcControllerClient ----
    void onIpcClientConnected(std::string const& peerName) override;
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& text) override;

private:
    // ---- the link ----
    void loadConnectionHeaders(bool log);
    void startHeartbeatChecking();
    void sendHeartbeat();
    void sendUninstallRequested() const;
    void persistDeviceToken(std::string const& token) const;
    void notifyUiAboutConnectionChange(bool connected, bool interrupted);
    // The delegate hears `stopReason_` when the controller will not reconnect.
    void reportDone(bool reconnect);
    void reportDone(common::UnattendedStopReasonType type);

    // ---- commands ----
    void onDeviceTokenAccepted();
    void onCompanyTokenAccepted(h7mcommands::CompanyTokenAccepted const& command);
    void onUpdateDeviceToken(h7mcommands::UpdateDeviceToken const& command);
    void onReconnect(h7mcommands::Reconnect const& command);
    // False, with a log line naming `purpose`, when the link may not be opened to `url`.
    bool mayOpenLinkTo(std::string const& url, std::string_view purpose) const;
    void onUpdateYourself(h7mcommands::UpdateYourself const& command);
    void startUpdateFlow(std::string const& newVersion, std::string const& downloadUrl) override;
    void onUpdateDownloaded(bool ok);
    void installUpdate();
    void onUpdateInstalled(bool ok);
    void migrateToQuenlo(h7mcommands::MigrateToQuenlo const& command);
    void sendMigrateToQuenloResult(int exitCode, std::string const& errorMessage);

    // ---- remote sessions ----
    void startRCSession(h7mcommands::DownloadApplet const& command);
    void onAppletDownloadParam(bool ok, h7mcommands::DownloadApplet const& params);
    void startRemoteSessionWith(std::string const& paramsUrl);
    // A session's "params.json" is being fetched or is in use: a session
    // downloading, starting or running.
    bool remoteSessionBusy() const;
    void sendInSessionUpdate() const;

    // ---- device reports ----
    void sendDeviceUpdate(bool);
    void sendLockedState(bool locked, std::function<void(bool)> done) const;
    void sendLastLoggedInUser() const;
    void handleSessionChangeEvent(std::shared_ptr<common::events::LogonSessionChangeEvent> const& event);

    // ---- menu-bar process ----
    template <class Record>
    void sendToUi(Record const& record) const;
    void onUninstallNoticeAnswered();
    void onProxyPasswordResponse(std::wstring const& username, std::wstring const& password);

    // ---- region health (RegionHealthCheck::IOwner) ----
    void restartConnection() override;
    void onDeviceOffline() override;

    template <class Record>
    void sendRecord(Record const& record) const;
    void addMetric(common::metrics::Record record) const;

    quickview::ISystemInfo& systemInfo_;
    filemanager::IFileManagerProcess& fileManager_;
    terminal::ITerminalProcess& terminal_;
    regedit::IRegistryEditorProcess& registryEditor_;
    servicemanager::IServiceManagerProcess& serviceManager_;
    common::networkchecker::INetworkCheckerProcess& networkChecker_;
    IExternalFeatureModuleController& externalFeatureModules_;
    std::unique_ptr<common::ITaskQueue> queue_;
    std::unique_ptr<common::IConnectionController> connection_;
    std::unique_ptr<IAppletController> appletController_;
    std::unique_ptr<IUpdateController> updateController_;
    std::unique_ptr<IApiEndpointCalls> api_;
    std::unique_ptr<platform::SystemInformation> systemInformation_;
    std::unique_ptr<common::AddressInfo> addressInfo_;
    std::unique_ptr<IDeviceTokenHandler> deviceTokenHandler_;
    std::unique_ptr<IQuenloMigrationController> migrationController_;
    std::weak_ptr<IUserInterfaceController> userInterface_;
    common::ISafeStore& safeStore_;
    interprocess::IIpcController& ipc_;
    common::IParams& params_;
    IProxyAuthenticator& proxyAuthenticator_;
    const Options options_;
    const std::shared_ptr<common::ITaskClock> clock_;

    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::metrics::IMetricsCollector> metrics_;
    std::chrono::steady_clock::time_point lastHeartbeatReceived_;
    std::chrono::steady_clock::time_point lastOnlineLog_;
    bool heartbeatRunning_ = false;
    bool authenticated_ = false;
    common::UnattendedStopReasonType stopReason_ = common::UnattendedStopReasonType::None;
    bool sslErrorReported_ = false;
    std::optional<std::chrono::steady_clock::time_point> offlineSince_;
    // The pending wait for the menu-bar process's answer to an uninstall
    // notice; once answered, the agent is done and the wait is withdrawn.
    std::optional<std::size_t> uiAnswerTask_;
    bool uiAnswered_ = false;
    std::atomic<bool> migrationInProgress_{false};
    bool useLegacyUpdate_ = false;
    bool inRcSession_ = false;
    // A parameters download runs; its end asks the delegate to start.
    bool paramsDownloadInFlight_ = false;
    // The backend's request that came while a session was downloading or
    // starting: kept past that session's start (and, forced, stopping it).
    enum class RequestBeforeStart { None, Queued, Forced };
    RequestBeforeStart requestBeforeStart_ = RequestBeforeStart::None;
    // The backend's last DownloadApplet, started when the running session ends.
    h7mcommands::DownloadApplet pendingStart_;
    std::vector<boost::signals2::scoped_connection> subscriptions_;
    // Made by the first startAwsHealthChecking(); gone before the queue and
    // the parts it uses.
    std::unique_ptr<RegionHealthCheck> healthCheck_;
};

} // namespace corvale::unattended
