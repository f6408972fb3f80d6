// The service application's construction, start and teardown.
#include "service/application/service_application.h"

#include <boost/assert.hpp>

#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "common/localization/message_map.h"
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/record.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/application_paths.h"
#include "common/util/encoding.h"
#include "connection/iconnection_controller.h"
#include "downloader/downloader.h"
#include "log-transport/direct_log_sender.h"
#include "qtplatform/iproxy_authenticator.h"
#include "qt-platform-core/termination_signal.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/network/address_info.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/settings/build_settings.h"
#include "service/crash/crash_collector.h"
#include "service/diagnostics/diagnostics.h"
#include "service/filemanager/ifile_manager.h"
#include "service/installer/unattended_installer.h"
#include "service/login/login_controller.h"
#include "service/session/session_api_endpoint_calls.h"
#include "service/filemanager/file_manager.h"
#include "service/poller/system_info.h"
#include "service/session/session_initializer.h"
#include "service/session/session_params.h"
#include "systeminfo/system_information.h"

namespace corvale::service {
namespace {

using common::ApplicationType;

} // namespace

// Delegates to the full constructor with default Options, so there is no termination grace, no
// injected factories, and the process-wide event bus is used.
ServiceApplication::ServiceApplication(std::vector<std::string> const& args, common::ITaskScheduler& scheduler,
                                       common::IParams& params, QtCorePlatform* qtPlatform,
                                       common::ISafeStore* safeStore,
                                       std::unique_ptr<common::IConnectionController> connectionController)
    : ServiceApplication(args, scheduler, params, qtPlatform, safeStore, std::move(connectionController), {})
{
}

// The steps run in dependency order. The application type is read first because initLogging tests
// it. SessionParams exists before the IPC, file manager and session controller, which read it. The
// session controller is built from the IPC, file manager and params, and every controller after it
// takes it by reference.
ServiceApplication::ServiceApplication(std::vector<std::string> const& args, common::ITaskScheduler& scheduler,
                                       common::IParams& params, QtCorePlatform* qtPlatform,
                                       common::ISafeStore* safeStore,
                                       std::unique_ptr<common::IConnectionController> connectionController,
                                       Options options)
    : IServiceApplication(args, params),
      workingPath_(common::util::getWorkingPath()),
      scheduler_(scheduler),
      options_(std::move(options)),
      logger_(common::ILogger::create("ServiceApp")),
      metrics_(std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_.get())),
      queue_(scheduler.getTaskQueue("ServiceApplication")),
      qtPlatform_(qtPlatform),
      safeStore_(safeStore)
{
    // Tests and hosts may inject a bus; otherwise the process-wide instance is used, and both the
    // reboot controller and the console-user subscription below rely on it.
    if (options_.eventBus == nullptr)
        options_.eventBus = &common::events::IEventBus::instance();
    BOOST_ASSERT_MSG(qtPlatform_ != nullptr, "qtplatform is null");

    // Values above 15 are logged and ignored, leaving applicationType_ at its default. For
    // example, "ApplicationType=16" logs an error and the type stays unchanged. An absent key is
    // silently ignored.
    if (const auto type = params.tryGetValueAs<unsigned>("ApplicationType")) {
        if (*type > 15)
            logger_->error("Unknown ApplicationType %u", *type);
        else
            applicationType_ = static_cast<ApplicationType>(*type);
    }

    // Must follow the application type read: initLogging skips its metric for a leave-behind
    // applet started without a session id.
    initLogging();
    initQtPlatform();
    // An empty or absent "Lang" falls back to the computer's current locale.
    auto language = params.getValue("Lang", {});
    if (language.empty())
        language = common::ComputerParams::getCurrentLocale();
    initLocalization(language);

    sessionParams_ = std::make_unique<SessionParams>(params);
    // Reads the PIN from whichever layer holds it and writes it back through the setter, which
    // writes to every writable layer without persisting.
    if (const auto pin = sessionParams_->GetPinCode(); !pin.empty())
        sessionParams_->SetPinCode(pin);

    // Each of the IPC, file manager, session controller and reboot controller comes from its
    // Options factory when one is set, otherwise from the default construction.
    ipc_ = options_.ipc ? options_.ipc() : createIpc(scheduler_, qtPlatform_, common::ToString(ApplicationType::Attended));
    fileManager_ = options_.fileManager
                       ? options_.fileManager()
                       : std::make_unique<filemanagerV1::FileManager>(params, *qtPlatform_,
                                                                      sessionParams_->GetFileTransferUrl(),
                                                                      common::ILogger::create("FileManager"));

    if (options_.sessionController) {
        sessionController_ = options_.sessionController(std::move(connectionController), *ipc_, *sessionParams_);
    } else {
        BOOST_ASSERT_MSG(qtPlatform_ != nullptr, "the session controller needs the network platform");
        // Only a leave-behind applet gets the updater. Its delegate is this object.
        if (applicationType_ == ApplicationType::LeaveBehindAttended) {
            leavebehindUpdater_ = std::make_unique<LeavebehindUpdater>(
                std::make_unique<SessionApiEndpointCalls>(*qtPlatform_,
                                                          common::ILogger::create("SessionApiEndpointCalls")),
                scheduler_.getTaskQueue("LeavebehindUpdater"), params);
            leavebehindUpdater_->setDelegate(this);
        }
        // GetCompanyId creates and stores a random id when none exists, so the installer always
        // receives a non-empty company id.
        auto installer = std::make_unique<UnattendedInstaller>(
            common::IDownloader::create(*qtPlatform_, scheduler_.getTaskQueue("UnattendedDownloader"),
                                        common::ILogger::create("Downloader")),
            sessionParams_->GetCompanyId());
        // The pointer is dereferenced for the controller on the next line. This branch therefore
        // relies on the platform providing an authenticator.
        proxyAuthenticator_ = qtPlatform_->getProxyAuthenticator();
        sessionController_ = std::make_unique<SessionController>(
            scheduler_, std::move(connectionController), std::move(installer), std::make_unique<common::AddressInfo>(),
            std::make_unique<SessionApiEndpointCalls>(*qtPlatform_, common::ILogger::create("SessionApiEndpointCalls")),
            *fileManager_, *sessionParams_, *ipc_, *proxyAuthenticator_, options_.sessionControllerOptions);
    }
    // Both links are undone in stop() before the controller is reset.
    sessionController_->setDelegate(this);
    sessionController_->addObserver(this);

    // The log sender is only created when a network platform exists.
    if (qtPlatform_ != nullptr)
        directLogSender_ = std::make_unique<common::DirectLogSender>(qtPlatform_, params);

    uiController_ = createUiController(*ipc_, *sessionController_);
    uiController_->setDelegate(this);
    // Hosted means "SessionFromUA" is true. That disables the termination handler in init() and
    // selects the crash-count handling at its end.
    hosted_ = params.tryGetValueAs<bool>("SessionFromUA").value_or(false);
    zeroTrustVault_ = params.hasValue("ZeroTrustVaultState");
    rcController_ = createRcController(*sessionController_);
    rcController_->setDelegate(this);
    rebootController_ = options_.rebootController
                            ? options_.rebootController(*sessionController_, *ipc_)
                            : IRebootController::create(*sessionController_, *ipc_,
                                                        std::make_unique<common::RebootParams>(params),
                                                        common::ILogger::create("RebootController"), *options_.eventBus);
    systemInfo_ = ISystemInfo::Create(*sessionController_, scheduler_.getTaskQueue("SystemInfo"));
    // Without a safe store there is no login controller, and stop() resets a null pointer.
    if (safeStore_ != nullptr)
        loginController_ =
            ILoginController::create(*sessionController_, *safeStore_, params, scheduler_.getTaskQueue("LoginController"));
    // Diagnostics reports its text through this object's sendMessageToRc, so it must be gone
    // before this object; stop() resets it first.
    diagnostics_ = IDiagnostics::create(
        *sessionController_, params, *ipc_, [this](std::string const& text) { sendMessageToRc(text); }, *fileManager_);
    crashCollector_ = std::make_unique<CrashCollector>(params);

    // The subscription handle lives in eventConnections_, which the destructor clears only after
    // stop() has torn down everything the handler could reach.
    eventConnections_.push_back(options_.eventBus->subscribeAndNotify<common::events::MacConsoleUserChangedEvent>(
        this, &ServiceApplication::handleConsoleUserChanged));
}

// stop() returns false at once when it has already run, so an explicit earlier stop does no harm
// here.
ServiceApplication::~ServiceApplication()
{
    logger_->trace("~ServiceApplication");
    stop();
    eventConnections_.clear();
}

// A leave-behind applet with no "SessionId" (started only to check for updates) records no start
// metric and writes no parameter dump.
void ServiceApplication::initLogging()
{
    auto& params = parameters();
    if (applicationType_ == ApplicationType::LeaveBehindAttended && params.getValue("SessionId", {}).empty())
        return;
    platform::SystemInformation system;
    common::metrics::Record record(common::metrics::Tag::Health::ServiceStarting);
    // serviceMode is 0 when "Service" is absent, otherwise its value parsed as a 32-bit integer.
    record.add("version", std::string(common::util::programVersion()))
        .add("serviceMode", params.hasValue("Service") ? params.valueAs<std::int32_t>(params.getValue("Service", "0"))
                                                        : std::int32_t{0})
        .add("serviceName", params.getValue("ServiceName", {}))
        .add("installationId", params.getValue("InstallationId", {}))
        .add("hostName", params.getValue("HostName", {}))
        .add("osName", common::util::toString(system.GetOSName()))
        .add("osVersion", common::util::toString(system.GetOSVersion()))
        .add("language", params.getValue("Lang", {}))
        .add("workingPath", workingPath_.string())
        .add("appdataFolder", common::util::getUserWritePath().string())
        .add("elevationFlowId", params.getValue("elevationFlowId", {}));
    metrics_->addRecord(std::move(record));
    // Secret values (the PIN among them) are masked in the dump.
    logger_->info("%s", params.toString().c_str());
}

void ServiceApplication::initQtPlatform()
{
    if (qtPlatform_ == nullptr)
        return;
    // The proxy host and port are ignored. The user name and password go to the platform's current
    // authenticator as wide strings, and nothing happens when it has none.
    qtPlatform_->setProxyCredentialsAcceptedHandler(
        [this](std::string const&, std::uint16_t, std::string const& user, std::string const& password) {
            if (auto authenticator = qtPlatform_->getProxyAuthenticator())
                authenticator->setCredentials(common::util::toWideString(user), common::util::toWideString(password));
        });
    // Forwards the proxy prompt to the UI process. The tag is "sessionInit" while the PIN exchange
    // has a request in flight, and "sessionConnect" otherwise, including before any initializer
    // exists.
    qtPlatform_->setProxyCredentialsRequestedHandler([this](std::string const& description) {
        interprocess::ipcmessages::ProxyPasswordRequest request;
        request.description = description;
        request.from = proxyPromptTag(sessionInitializer_.get());
        send(ApplicationType::AttendedUi, interprocess::ipcmessages::IpcMessage(request));
    });
}

void ServiceApplication::initLocalization(std::string const& language)
{
    logger_->info("Messagemap is localized with language: %s", language.c_str());
    // Message array 0 is loaded from the resource path before the language is chosen.
    messageMap_ = std::make_unique<common::MessageMap>(common::util::getResourcePath());
    messageMap_->loadMessageArray(0);
    messageMap_->setLanguageByCode(common::util::toWideString(language).c_str());
}

bool ServiceApplication::init()
{
    // Once quitting has begun, init refuses to start anything.
    if (quitting_)
        return false;
    // Only with a grace time set in Options and not hosted. On the signal this object quits, and
    // after the grace period the process is ended.
    if (options_.endOnTermination && !hosted_) {
        termination_ = std::make_unique<QtPlatform::TerminationSignal>(
            [this] { quit(); }, nullptr, QtPlatform::TerminationSignal::Afterwards::Ignored,
            *options_.endOnTermination);
    }
    auto& params = parameters();
    // The observer is registered before the server starts listening.
    ipc_->addObserver(this);
    ipc_->startServer();

    // Started from a shortcut, no session work begins here at all.
    if (!params.valueAs<bool>(params.getValue("StartedFromShortcut", "0"))) {
        // Without a session id or a PIN, only a leave-behind applet carries on, finishing at once
        // with the update-check stop reason. Any other type asserts and quits with InitFailed.
        if (sessionParams_->GetSessionId().empty() && sessionParams_->GetPinCode().empty()) {
            if (applicationType_ != ApplicationType::LeaveBehindAttended) {
                BOOST_ASSERT_MSG(false, "No active session, but not a leavebehind applet");
                quitWithReason(common::AttendedStopReason(common::AttendedStopReasonType::InitFailed));
                return false;
            }
            logger_->info("No active session, checking for updates");
            onSessionControllerDone(common::AttendedStopReason(common::AttendedStopReasonType::StartedOnlyForCheckUpdates));
        } else if (needsSessionInitialization(*sessionParams_)) {
            if (!initSession()) {
                logger_->fatal("Init session failed.");
                quitWithReason(common::AttendedStopReason(common::AttendedStopReasonType::InitFailed));
                return false;
            }
        } else {
            // With "RunOnce" the UI is made visible before the session starts.
            if (params.valueAs<bool>(params.getValue("RunOnce", "0")))
                send(ApplicationType::AttendedUi,
                     interprocess::ipcmessages::IpcMessage(interprocess::ipcmessages::ToggleUiVisibility{true}));
            startSession();
        }
    }
    // A present "NoDel" of any value is rewritten as true.
    if (params.hasValue("NoDel"))
        params.setValueAs<bool>("NoDel", true);
    // A hosted service loads an existing "CrashCount", or otherwise saves a fresh one.
    if (hosted_) {
        if (params.hasValue("CrashCount"))
            crashCollector_->loadCrashCount();
        else
            crashCollector_->saveCrashCount();
    }
    return true;
}

bool ServiceApplication::initSession()
{
    // Without a platform there is no initializer, and init() treats the false as a failed start.
    if (qtPlatform_ == nullptr)
        return false;
    sessionInitializer_ = ISessionInitializer::create(*qtPlatform_, *ipc_, common::ILogger::create("SessionInitializer"));
    // False means the URL or PIN was empty or the host was not allowed, and then no callback
    // follows. On success the callback stores the WebSocket address and session id before
    // startSession reads them through the controller.
    return sessionInitializer_->requestSessionInit(
        sessionParams_->GetSessionRequestUrl(), sessionParams_->GetPinCode(),
        [this](bool success, std::string websocketUrl, std::string sessionId) {
            if (!success) {
                stopSession(common::AttendedStopReason(common::AttendedStopReasonType::InitFailed), {});
                return;
            }
            sessionParams_->SetWebsocketUrl(websocketUrl);
            sessionParams_->SetSessionId(sessionId);
            startSession();
        });
}

void ServiceApplication::startSession()
{
    if (sessionController_)
        sessionController_->startSession();
}

void ServiceApplication::quit()
{
    quitWithReason(common::AttendedStopReason(common::AttendedStopReasonType::Normal));
}

// Teardown runs in reverse dependency order: handlers, queued work, IPC, the dependents of the
// session controller, the controller, then the initializer.
bool ServiceApplication::stop()
{
    if (isStopped())
        return false;
    // The handlers call into this object, and the platform may outlive it (a
    // hosting agent keeps it, and puts its own handlers back).
    if (qtPlatform_ != nullptr) {
        // The handlers capture this object, and the platform may outlive it.
        qtPlatform_->setProxyCredentialsAcceptedHandler(nullptr);
        qtPlatform_->setProxyCredentialsRequestedHandler(nullptr);
    }
    // Runs queued tasks while they reference live members.
    queue_->flush([this] { return queue_->hasTask(); }, true);
    if (ipc_) {
        // The observer is removed before the IPC stops, so no message reaches a half-destroyed
        // object.
        ipc_->removeObserver(this);
        ipc_->disconnectAndStop();
    }
    // These hold references to the session controller and must go before it.
    diagnostics_.reset();
    loginController_.reset();
    rebootController_.reset();
    rcController_.reset();
    uiController_.reset();
    if (sessionController_) {
        sessionController_->removeObserver(this);
        sessionController_->setDelegate(nullptr);
        sessionController_->stop();
        // The poller observes the controller, and the file manager's transfers
        // call back into it: both go before it does (dropped transfers call
        // nothing).
        systemInfo_.reset();
        fileManager_.reset();
        sessionController_.reset();
    }
    if (sessionInitializer_) {
        // The initializer is stopped after the controller and IPC are down. The initializer ends
        // its IPC registration, and its callback no longer runs once it is destroyed.
        sessionInitializer_->stop();
        sessionInitializer_.reset();
    }
    // A final flush drains anything posted during teardown. After noMoreTasks the queue accepts
    // nothing, and the base stop() marks this object stopped.
    queue_->flush([this] { return queue_->hasTask(); }, true);
    queue_->noMoreTasks();
    return common::Stoppable::stop();
}

} // namespace corvale::service
