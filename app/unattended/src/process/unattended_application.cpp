// The agent's application object: its construction, start and stop sequence.
#include "unattended/application/unattended_application.h"

#include <boost/assert.hpp>

#include "application/company_id.h"
#include "archive/unzip_controller.h"
#include "common/credentials/keychain_values.h"
#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/record.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/application_paths.h"
#include "common/util/encoding.h"
#include "common/util/system_uuid.h"
#include "connection/iconnection_controller.h"
#include "downloader/downloader.h"
#include "filecollector/file_collector.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "qtplatform/iproxy_authenticator.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/network/address_info.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/safestore/safe_store.h"
#include "service-runtime/settings/build_settings.h"
#include "system-notices/power_event_logger.h"
#include "systeminfo/system_information.h"
#include "unattended/applet/applet_cache.h"
#include "unattended/applet/applet_controller.h"
#include "unattended/devicetoken/device_token_handler.h"
#include "unattended/features/inert_feature_processes.h"
#include "unattended/migration/iquenlo_migration_controller.h"
#include "unattended/networkchecker/network_checker_process.h"
#include "unattended/rest/api_endpoint_calls.h"
#include "unattended/startup/companion_agents.h"
#include "unattended/startup/old_folder_removal.h"
#include "unattended/startup/peer_admission.h"
#include "unattended/ui/iuser_interface_controller.h"
#include "unattended/updatecontroller/iupdate_controller.h"
#include "unattended/wakeonlan/wake_on_lan_controller.h"

namespace corvale::unattended {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;
using common::AttendedStopReasonType;
using common::UnattendedStopReasonType;
using UpdateType = UpdateControllerFactory::UpdateControllerType;

namespace {

// The destructor drains the agent's queue; from this many rounds on it
// refuses new tasks, so a task that keeps pushing cannot hold it forever.
constexpr int kDrainRoundsBeforeRefusing = 102;

// Each caller gets its own downloader, running on the task queue of the given name.
std::unique_ptr<common::IDownloader> downloader(QtCorePlatform& platform, common::ITaskScheduler& scheduler,
                                                std::string const& queue)
{
    return common::IDownloader::create(platform, scheduler.getTaskQueue(queue), common::ILogger::create("Downloader"));
}

} // namespace

// Maps the agent's stop reason to the one the hosted service is stopped with, for example
// UninstallRequest to CustomerClose; any reason not listed, None among them, becomes Normal.
AttendedStopReasonType stopReasonForHostedService(UnattendedStopReasonType reason)
{
    switch (reason) {
    case UnattendedStopReasonType::UninstallRequest:
        return AttendedStopReasonType::CustomerClose;
    case UnattendedStopReasonType::SessionChange:
        return AttendedStopReasonType::SessionChange;
    case UnattendedStopReasonType::SignedOut:
        return AttendedStopReasonType::SignOut;
    case UnattendedStopReasonType::SystemShutdown:
        return AttendedStopReasonType::CustomerReboot;
    case UnattendedStopReasonType::RDPSignedIn:
        return AttendedStopReasonType::RDPSignedIn;
    case UnattendedStopReasonType::RDPSignedOut:
        return AttendedStopReasonType::RDPSignedOut;
    case UnattendedStopReasonType::DesktopSessionChangeRequest:
        return AttendedStopReasonType::DesktopSessionChangeRequest;
    default:
        return AttendedStopReasonType::Normal;
    }
}

UnattendedApplication::UnattendedApplication(std::vector<std::string> const& arguments,
                                             common::ITaskScheduler& scheduler, common::IParams& params,
                                             QtCorePlatform& platform, common::ISafeStore* safeStore,
                                             std::unique_ptr<common::IConnectionController> connectionController,
                                             Options options)
    : common::Application(arguments, params),
      scheduler_(scheduler),
      options_(std::move(options)),
      logger_(common::ILogger::create("Unattended")),
      metrics_(std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_.get())),
      safeStore_(safeStore),
      platform_(platform),
      queue_(scheduler.getTaskQueue("UnattendedApplication"))
{
    // safeStore_ is dereferenced throughout; the assert checks it only where BOOST_ASSERT is
    // enabled.
    BOOST_ASSERT_MSG(safeStore_ != nullptr, "the agent needs the safe store");
    // Options left empty fall back to the process-wide event bus, the application main path and
    // the executable's path.
    if (options_.eventBus == nullptr)
        options_.eventBus = &common::events::IEventBus::instance();
    if (options_.installRoot.empty())
        options_.installRoot = common::util::getApplicationMainPath();
    programFolder_ = options_.programFolder.empty() ? common::util::getExecutablePath() : options_.programFolder;

    // Offline is false when the parameter is missing or cannot be read as a bool.
    offline_ = params.tryGetValueAs<bool>("Offline").value_or(false);
    common::application::recoverCompanyIdFromFolderName(params, options_.installRoot, *logger_);
    installProxyCredentialHandlers();
    // Uuid is set before sendStartMetric, which reads it.
    params.setValue("Uuid", common::util::toString(common::util::getSystemUUID()), false);
    sendStartMetric();
    logger_->info("%s", params.toString().c_str());
    if (params.hasValue("publickey")) {
        logger_->info("Storing public key.");
        common::util::storeKeyInKeyChain(CompanionAgents::kPublicKeyName, params.getValue("CompanyId", {}),
                                         params.getValue("publickey", {}));
    }
    companions_ = std::make_unique<CompanionAgents>(params, programFolder_, offline_);

    // When offline, the agent serves IPC under the attended app's name; otherwise it uses the
    // unattended one.
    const auto serverName = common::ToString(offline_ ? ApplicationType::CustomerAttendedApp : ApplicationType::Unattended);
    // An ipc factory in the options replaces the default server with its peer admission.
    ipc_ = options_.ipc ? options_.ipc(serverName) : createIpc(scheduler_, &platform_, serverName, agentPeerAdmission());

    ui_ = IUserInterfaceController::create(params, *safeStore_, *ipc_, scheduler_.getTaskQueue("UiLauncher"),
                                           common::ILogger::create("UiLauncher"));
    std::unique_ptr<IAppletController> appletController = std::make_unique<AppletController>(
        scheduler_.getTaskQueue("AppletController"),
        IAppletCache::create(downloader(platform_, scheduler_, "AppletDownloader")), params,
        common::ILogger::create("AppletController"), AppletController::Options{.workingFolder = options_.workingFolder});

    // The same offline choice selects both the update controller type and the name of its download
    // queue.
    updateControllerType_ = offline_ ? UpdateType::CustomerAttendedApp : UpdateType::Unattended;
    auto updateController =
        options_.updateController
            ? options_.updateController(updateControllerType_)
            : UpdateControllerFactory::create(
                  updateControllerType_,
                  downloader(platform_, scheduler_,
                             offline_ ? "CustomerAttendedAppUpdateDownloader" : "UnattendedUpdateDownloader"),
                  params);
    externalFeatureModules_ = std::make_unique<ExternalFeatureModuleControllerProcess>();
    auto migrationController =
        options_.migrationController
            ? options_.migrationController()
            : IQuenloMigrationController::create(
                  downloader(platform_, scheduler_, "QuenloMigrationControllerDownloader"),
                  std::make_unique<UnzipController>(scheduler_.getTaskQueue("QuenloMigrationControllerUnzipController")));
    auto systemInformation = std::make_unique<platform::SystemInformation>(common::ILogger::create("SystemInformation"));
    fileManagerProcess_ = std::make_unique<FileManagerProcess>();
    systemInfoProcess_ = std::make_unique<SystemInfoProcess>();
    terminalProcess_ = std::make_unique<TerminalProcess>();
    serviceManagerProcess_ = std::make_unique<ServiceManagerProcess>();
    fileCollector_ = std::make_unique<common::FileCollector>(scheduler_.getTaskQueue("FileCollector"));
    registryEditorProcess_ = std::make_unique<NullRegistryEditorProcess>();
    // Every message that the network checker object sends goes to the NetworkChecker peer over
    // ipc_.
    const interprocess::IpcSendChannel toChecker{ApplicationType::NetworkChecker, ipc_.get()};
    networkChecker_ = options_.networkChecker
                          ? options_.networkChecker(toChecker)
                          : std::make_unique<NetworkCheckerProcess>(scheduler_.getTaskQueue("NetworkCheckerProcess"),
                                                                    platform_, params, toChecker, programFolder_);
    auto addressInfo = std::make_unique<common::AddressInfo>();

    const auto baseUrl = params.getValue("BaseUrl", {});
    if (baseUrl.empty())
        logger_->warning("An optional parameter is empty: %s", "BaseUrl");
    // BaseUrl is written back even when it is empty.
    params.setValue("BaseUrl", baseUrl, false);
    if (!offline_ && !companions_->checkIfPublicKeyExists())
        logger_->warning("Public key does not exist.");

    auto api = options_.api ? options_.api()
                            : std::make_unique<ApiEndpointCalls>(platform_, scheduler_.getTaskQueue("ApiEndpointCalls"),
                                                                 common::ILogger::create("ApiEndpointCalls"));
    auto deviceTokenHandler = std::make_unique<DeviceTokenHandler>(
        scheduler_.getTaskQueue("DeviceTokenHandler"), std::make_unique<DeviceTokenExpirationParam>(params),
        common::util::getWorkingPath());

    auto controllerOptions = options_.sessionController;
    // Explicit timings from the options win over the ones read from the environment.
    controllerOptions.timings = options_.timings ? *options_.timings : SessionControllerTimings::fromEnvironment();
    if (controllerOptions.eventBus == nullptr)
        controllerOptions.eventBus = options_.eventBus;
    // The controllers built above pass to the session controller by std::move; the feature
    // processes, network checker, safe store, ipc and params are passed by reference.
    sessionController_ = std::make_unique<SessionController>(
        *systemInfoProcess_, *fileManagerProcess_, *terminalProcess_, *registryEditorProcess_, *serviceManagerProcess_,
        *networkChecker_, *externalFeatureModules_, scheduler_.getTaskQueue("SessionControllerUnattended"),
        std::move(connectionController), std::move(appletController), std::move(updateController), std::move(api),
        std::move(systemInformation), std::move(addressInfo), std::move(deviceTokenHandler),
        std::move(migrationController), ui_, *safeStore_, *ipc_, params, *platform_.getProxyAuthenticator(),
        std::move(controllerOptions));
    // The destructor clears this delegate before the members go.
    sessionController_->setDelegate(this);

    hosted_ = std::make_unique<HostedSession>(
        HostedSession::Environment{.arguments = arguments,
                                   .scheduler = scheduler_,
                                   .agentParams = params,
                                   .platform = platform_,
                                   .safeStore = safeStore_,
                                   .ui = ui_.get(),
                                   .logManager = options_.logManager,
                                   .workingFolder = options_.workingFolder,
                                   .serviceOptions = options_.hostedServiceOptions},
        *this, scheduler_.getTaskQueue("UnattendedApplication"));

    // The hub only references its parts, so it is built after all of them and torn down before
    // them.
    hub_ = std::make_unique<AgentHub>(AgentHub::Parts{.ipc = *ipc_,
                                                      .ui = *ui_,
                                                      .hosted = *hosted_,
                                                      .session = *sessionController_,
                                                      .networkChecker = *networkChecker_,
                                                      .fileCollector = *fileCollector_,
                                                      .eventBus = options_.eventBus,
                                                      .desktopSession = options_.desktopSession},
                                      *this, scheduler_.getTaskQueue("AgentHub"), options_.hubTimings);

    // connections_ holds the subscription until the destructor clears the list.
    connections_.push_back(options_.eventBus->subscribeAndNotify<common::events::MacConsoleUserChangedEvent>(
        [this](std::shared_ptr<common::events::MacConsoleUserChangedEvent> event) { handleConsoleUserChanged(event); }));

    // The updater's old folder under the install root is scheduled for removal after the
    // configured delay, with up to 6 attempts.
    scheduleOldFolderRemoval(*queue_, {.folder = updaterOldFolder(options_.installRoot),
                                       .delay = options_.oldFolderDelay,
                                       .attempts = 6,
                                       .remove = {}});
    powerEventLogger_ = IPowerEventLogger::create();

    // The IPC server starts last, once the hub and everything it forwards to exist.
    ipc_->startServer();
}

UnattendedApplication::~UnattendedApplication()
{
    int rounds = 0;
    // Each round runs the queue again while hasTask is true; a queue that empties in 3 rounds ends
    // without ever reaching the refusal.
    queue_->flush(
        [this, &rounds] {
            if (++rounds >= kDrainRoundsBeforeRefusing)
                queue_->noMoreTasks();
            return queue_->hasTask();
        },
        true);
    // Tasks are refused from here on, so nothing new is queued while the members below are torn
    // down.
    queue_->noMoreTasks();
    // The delegate is cleared first, so the session controller no longer calls back into an
    // application that is being destroyed.
    if (sessionController_)
        sessionController_->setDelegate(nullptr);
    // The hub goes before the hosted session, which it references.
    hub_.reset();
    hosted_.reset();
    wakeOnLan_.reset();
    connections_.clear();
}

void UnattendedApplication::sendStartMetric()
{
    auto& params = parameters();
    // A local SystemInformation supplies the OS name and version for the record.
    platform::SystemInformation system;
    common::metrics::Record record(common::metrics::Tag::Unattended::UnattendedStarting);
    record.add("version", std::string(common::util::programVersion()))
        .add("uuid", params.getValue("Uuid", {}))
        .add("hostName", params.getValue("HostName", {}))
        .add("osName", common::util::toString(system.GetOSName()))
        .add("osVersion", common::util::toString(system.GetOSVersion()))
        .add("serviceName", params.getValue("ServiceName", {}))
        .add("language", params.getValue("Lang", {}))
        .add("lastUpdateVersion", params.getValue("LastUpdateVersion", {}))
        .add("appdataFolder", common::util::getUserWritePath().string());
    metrics_->addRecord(std::move(record));
}

void UnattendedApplication::installProxyCredentialHandlers()
{
    // The handler captures this; restoreProxyCredentialHandlers installs it again.
    platform_.setProxyCredentialsRequestedHandler([this](std::string const& description) {
        // Requests that arrive before ipc_ exists, because the constructor installs the handler
        // before creating ipc_, are dropped.
        if (!ipc_)
            return;
        ipc::ProxyPasswordRequest request;
        request.description = description;
        ipc_->send(ApplicationType::UnattendedUi, ipc::IpcMessage(request).ToString());
    });
}

bool UnattendedApplication::init()
{
    // Once quitWithReason has run, init refuses to start anything.
    if (quitCalled_) {
        logger_->info("Init failed, quit has already called.");
        return false;
    }
    auto& params = parameters();
    // Update checking starts in both modes unless NoUpdate is true.
    if (!params.tryGetValueAs<bool>("NoUpdate").value_or(false))
        sessionController_->startUnattendedUpdateChecking();
    // Offline mode stops here, with no website session, health check or network tests.
    if (offline_) {
        logger_->info("Offline unattended mode, applet starter.");
        return true;
    }
    const auto url = params.getValue("WebsiteUrl", {});
    // Without WebsiteUrl, init fails, and the session is never started.
    if (url.empty()) {
        logger_->error("A required parameter is empty: %s", "WebsiteUrl");
        return false;
    }
    params.setValue("WebsiteUrl", url, false);
    sessionController_->startSession(url);
    // The region health check watches the link from its start on.
    sessionController_->startAwsHealthChecking();
    networkChecker_->runTests();
    return true;
}

void UnattendedApplication::quit()
{
    quitWithReason(common::UnattendedStopReason(UnattendedStopReasonType::None));
}

bool UnattendedApplication::getResult() const
{
    // True only for an UpdateRequest stop.
    return stopReason_.type() == UnattendedStopReasonType::UpdateRequest;
}

void UnattendedApplication::postQuit(common::UnattendedStopReason const& reason)
{
    // The stop goes through the queue, so quitWithReason runs on the queue's thread after the
    // caller's callback has returned.
    queue_->push([this, reason](bool&, std::size_t) { quitWithReason(reason); });
}

void UnattendedApplication::quitWithReason(common::UnattendedStopReason const& reason)
{
    const auto name = common::toString(reason.type());
    // The first reason wins: its stop sequence is under way.
    if (quitCalled_) {
        logger_->info("Quit with reason %s ignored: already quitting with %s.", name.c_str(),
                      common::toString(stopReason_.type()).c_str());
        return;
    }
    logger_->info("Quit with reason: %s", name.c_str());
    common::metrics::Record record(common::metrics::Tag::Unattended::UnattendedStateStopped);
    record.add("version", std::string(common::util::programVersion())).add("reason", name);
    metrics_->addRecord(std::move(record));

    quitCalled_ = true;
    stopReason_ = reason;
    // An uninstall unregisters the UI and remote control; any other reason asks them to quit.
    setUninstallNeeded(reason.uninstallNeeded());
    if (reason.uninstallNeeded()) {
        logger_->info("Unregister both processes");
        companions_->unregisterUi();
        companions_->unregisterRemoteControl();
    } else {
        logger_->info("Send quit request to both processes");
        ui_->sendSyncIpcMessageToUi(ipc::IpcMessage(ipc::QuitRequest{true, false}).ToString());
        ipc_->send(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::StopRemoteControl{}).ToString());
    }
    if (reason.cleanupNeeded())
        setCleanupNeeded(true);

    // The hosted session learns of the quit before its service is stopped or released.
    hosted_->agentQuitting();
    if (reason.desktopSessionChangeRequested())
        hosted_->releaseServiceUnstopped();
    // When the hosted service runs, the final step waits for its stop callback; otherwise it is
    // queued at once.
    if (hosted_->isRunning()) {
        logger_->trace("Stop serviceApplication session");
        hosted_->stopService(common::AttendedStopReason(stopReasonForHostedService(reason.type())),
                             [this] { postFinalStep(); });
    } else {
        postFinalStep();
    }
}

// The final step, and with it the final task, is queued once.
void UnattendedApplication::postFinalStep()
{
    // A second call, such as a stop callback arriving after an immediate post, returns here.
    if (finalStepQueued_)
        return;
    finalStepQueued_ = true;
    queue_->push([this](bool&, std::size_t) { finalStep(); });
}

void UnattendedApplication::finalStep()
{
    if (hosted_)
        hosted_->runPendingRemoteControlAction();
    // The pending remote-control action runs before finalTask is handed to the queue's finish.
    queue_->finish([this](bool&, std::size_t) { finalTask(); }, false);
}

void UnattendedApplication::finalTask()
{
    logger_->info("Application quitting (%s)", common::toString(stopReason_.type()).c_str());
    // Only an uninstall clears the safe store.
    if (stopReason_.type() == UnattendedStopReasonType::UninstallRequest)
        safeStore_->clear();
    // Oversight of every child process is turned off before the IPC server stops.
    fileManagerProcess_->overseeProcess(false);
    externalFeatureModules_->overseeProcess(false);
    systemInfoProcess_->overseeProcess(false);
    terminalProcess_->overseeProcess(false);
    serviceManagerProcess_->overseeProcess(false);
    networkChecker_->overseeProcess(false);
    // The hub stops observing the server as it goes.
    hub_.reset();
    ipc_->disconnectAndStop();
    // The hosted session and its service go before the menu-bar link they send to.
    hosted_.reset();
    ui_.reset();
    logger_->info("Over and out.");
    // Metrics are flushed after the last log line, just before the session controller goes and the
    // scheduler quits with code 0.
    metrics_->flush();
    sessionController_.reset();
    scheduler_.quit(0);
}

void UnattendedApplication::startUi()
{
    companions_->startUi();
}

bool UnattendedApplication::isUninstalling() const
{
    // True only after a quit whose reason needs an uninstall.
    return quitCalled_ && stopReason_.uninstallNeeded();
}

void UnattendedApplication::handleConsoleUserChanged(
    std::shared_ptr<common::events::MacConsoleUserChangedEvent> const& event)
{
    // A null event is ignored.
    if (!event)
        return;
    // The console user's processes were admitted as that user: once another
    // one (or nobody) is at the console, they may no longer act for it.
    if (ipc_)
        ipc_->reviewAdmissions();
    // When nobody is at the console, only the admissions are reviewed; a new console user also
    // gets remote control registered.
    if (!event->consoleUser)
        return;
    logger_->debug("Console user changed to %s(%u)", event->consoleUser->name.c_str(), event->consoleUser->uid);
    companions_->registerRemoteControl(*event->consoleUser);
}

// ---- the session controller's delegate ----

void UnattendedApplication::onSessionControllerDone(common::UnattendedStopReason const& reason)
{
    // The stop is queued, so it runs after the session controller's call has returned.
    postQuit(reason);
}

void UnattendedApplication::startRemoteSession()
{
    if (hosted_)
        hosted_->startRemoteSession();
}

void UnattendedApplication::stopRemoteSession(common::UnattendedStopReason const& reason)
{
    if (hosted_)
        hosted_->stopRemoteSession(reason);
}

bool UnattendedApplication::isRemoteSessionActive() const
{
    return hosted_ && hosted_->isActive();
}

void UnattendedApplication::onDeviceOffline() {}

void UnattendedApplication::sendWakeOnLan(std::vector<std::string> macAddresses)
{
    // The Wake-on-LAN controller is made on first use and kept until the destructor.
    if (!wakeOnLan_)
        wakeOnLan_ = std::make_unique<WakeOnLanController>(platform_);
    wakeOnLan_->sendMagicPacket(macAddresses);
}

// ---- the hosted session's delegate ----

void UnattendedApplication::rcSessionStarted()
{
    // After finalTask has reset the session controller, these calls do nothing.
    if (sessionController_)
        sessionController_->rcSessionStarted();
}

void UnattendedApplication::rcSessionEnded()
{
    if (sessionController_)
        sessionController_->rcSessionEnded();
}

void UnattendedApplication::forwardMessage(ApplicationType from, ApplicationType to, std::string const& text)
{
    // After the hub is reset, in finalTask or the destructor, messages are dropped.
    if (hub_)
        hub_->forwardMessage(from, to, text);
}

void UnattendedApplication::unattendedStopRequested(common::AttendedStopReason const& reason)
{
    // The hosted service's stop reason is turned into the agent's own and queued like any other
    // quit.
    const common::UnattendedStopReason stop(common::toUnattendedStopReasonType(reason.type()));
    logger_->trace("Unattended stop requested: %s", common::toString(stop.type()).c_str());
    postQuit(stop);
}

void UnattendedApplication::restoreProxyCredentialHandlers()
{
    // Installs the same handler again, replacing whatever handler the platform holds now.
    installProxyCredentialHandlers();
}

} // namespace corvale::unattended
