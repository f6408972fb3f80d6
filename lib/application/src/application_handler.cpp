/*
 * Builds a layered parameter store for one process start, picks the role and its parameter files,
 * and then either registers the process with launchd or runs it as the registered instance. The
 * constructor stacks layers in a fixed order: computer, command line, parent secrets and extended
 * attributes first, then the leave-behind, role and mandatory files. The files come last because
 * the working folder and the role decide which ones to open. startApplication must follow
 * construction. It returns Quitting if the constructor chose to uninstall, hands off to
 * runRegistration when "RegisteredProcess" is unset, and otherwise takes the process mutex, starts
 * the logger process, the runtime and the crash handler, and runs the application on the task
 * scheduler. Teardown order matters, because later objects hold raw pointers to earlier ones.
 */
#include "application/application_handler.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <set>

#include <boost/signals2/connection.hpp>

#include "application/application_params.h"
#include "application/company_id.h"
#include "application/iapplication.h"
#include "common/application/session_id.h"
#include "connection/iconnection_controller.h"
#include "service-runtime/crash/crash_handler.h"
#include "service-runtime/logging/log_socket_name.h"
#include "common/credentials/credential_storage.h"
#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "common/logging/ilog_manager.h"
#include "common/logging/ilogger.h"
#include "common/logging/spdlog_log_manager.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/extended_attributes_params_reader.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "service-runtime/params/secret_params_file.h"
#include "service-runtime/processmutex/process_mutex.h"
#include "service-runtime/safestore/safe_store.h"
#include "common/taskscheduler/taskscheduler.h"
#include "service-runtime/files/application_files.h"
#include "common/util/application_paths.h"
#include "common/util/assertion.h"
#include "common/util/environment.h"
#include "common/util/identifiers.h"
#include "service-runtime/roles/process_names.h"
#include "input-logbridge/log_wrapper.h"
#include "input/runtime/init.h"
#include "osapi/extended_attributes.h"
#include "osapi/main_bundle.h"
#include "qtplatform/qt_core_platform.h"

namespace common {

namespace {

using AccessLevel = IParams::AccessLevel;

// Name of the extended attribute on the application bundle that the highest-priority layer reads
// its parameters from.
constexpr char kExtendedAttributeName[] = "com.brivant.corvale";
constexpr char kMandatoryFileName[] = "mandatory.json";
constexpr char kLeaveBehindFileName[] = "leavebehind.json";
constexpr char kAttendedParameterFileName[] = "params.json";
constexpr char kUnattendedParameterFileName[] = "unattended.json";

// Layer priorities, highest first.
constexpr int kExtendedAttributeLayer = 6;
// A key present in several layers is taken from the one with the larger number, so an extended
// attribute beats the command line, and the command line beats every parameter file; the mandatory
// file is only the last fallback.
constexpr int kLeaveBehindLayer = 5;
constexpr int kCommandLineLayer = 4;
constexpr int kSecretsLayer = 3; // the parent's secrets (-SecretParamsFile), read-only
constexpr int kRoleFileLayer = 2;
constexpr int kComputerLayer = 1;
constexpr int kMandatoryLayer = 0;

// Lengths passed to generateNanoId for a new installation id and a new salt.
constexpr std::size_t kInstallationIdLength = 10;
constexpr std::size_t kSaltLength = 16;
constexpr std::size_t kHostNameBufferSize = 1024;
// Tick interval given to TaskScheduler::create in startApplication.
constexpr std::chrono::milliseconds kSchedulerTick{10};
// File log level used when no layer present at that point sets "LogLevel"; it is stored as an int
// because the parameter is read with tryGetValueAs<int>.
constexpr LogLevel kDefaultFileLogLevel = LogLevel::info;

// What command lines set that must outlive the process: copied into the
// writable files at every start.
const std::set<std::string> kPersistedArguments = {
    "CompanyId", "NoDel", "WtsStartingSessionId", "Encrypted", "Salt", "LogLevel", "Offline", "uninstallVersion",
    "ServiceName"};

// Parameters of one start only, never written to "mandatory.json".
const std::set<std::string> kTransientKeys = {
    "regsvc", "JsonParams", "SessionId", "SessionType", "PinCode", "RunOnce", "ForceInstall", "RegisteredProcess",
    "delsvc", "EventPlaybackEnabled", "EventPlaybackFilterMousemoves", "EventPlaybackMaskKeys", "DrawMouseCursor",
    "SecretParamsFile", "LastEventId", "SelectedMonitorId", "VideoSettings", "VideoFrameResendRate", "MinimumFrameTime", "UserMode",
    "WtsStartingSessionId", "WindowStationState", "ParentProcessId", "starterpid", "expectadmin",
    "elevationFlowId"};

} // namespace

// Names the failure codes of registration and start for the logs; Registered,
// ElevatedRegistrationStarted, AlreadyRunning and any other value give an empty string.
std::string_view ApplicationHandler::registrationResultName(int result)
{
    switch (result) {
    case UACDeclined: return "UACDeclined";
    case ElevationDeclined: return "ElevationDeclined";
    case DaemonIsInactive: return "DaemonIsInactive";
    case Quitting: return "Quitting";
    case InvalidDesktopSessionId: return "InvalidDesktopSessionId";
    case UnknownErrorOccurred: return "UnknownErrorOccurred";
    default: return "";
    }
}

ApplicationHandler::ApplicationHandler(std::vector<std::string> const& arguments, ApplicationType type)
    : ApplicationHandler(arguments, type, Options{})
{
}

ApplicationHandler::ApplicationHandler(std::vector<std::string> const& arguments, ApplicationType type,
                                       Options options)
    : options_(std::move(options)),
      arguments_(arguments),
      type_(type),
      parameterFileName_(kAttendedParameterFileName),
      logger_(ILogger::create("ApplicationHandler")),
      params_(std::make_unique<Params>())
{
    // These layers need no working folder, and "WorkFolder" itself may come from any of them, so
    // they go in first.
    params_->addLayer(std::make_unique<ComputerParams>(), kComputerLayer, false);
    params_->addLayer(std::make_unique<CommandLineParams>(arguments_, AccessLevel::ReadRemove), kCommandLineLayer,
                      false);
    // Gets the layers added so far, which is why it comes after the command-line layer; a null
    // result adds no layer.
    if (auto secrets = openSecretParamsFile(*params_))
        params_->addLayer(std::move(secrets), kSecretsLayer, false);
    params_->addLayer(std::make_unique<ExtendedAttributesParamsReader>(kExtendedAttributeName,
                                                                       util::getApplicationBundlePath(bundle()),
                                                                       osapi::systemExtendedAttributes()),
                      kExtendedAttributeLayer, false);
    logger_->info("Params: %s", params_->toString().c_str());
    if (!params_->hasValue("HostId"))
        logger_->warning("HostId is missing");

    // Every parameter file below lives in the working folder.
    workingPath_ = params_->getValue("WorkFolder", {});
    // Without "WorkFolder" the bundle's main path is used; the path is then made absolute, and on
    // error the error code is ignored and absolute returns an empty path, so every file below and
    // the process-wide working path share one base.
    if (workingPath_.empty())
        workingPath_ = util::getApplicationMainPath(bundle());
    std::error_code ignored;
    workingPath_ = std::filesystem::absolute(workingPath_, ignored);
    util::setWorkingPath(workingPath_);

    // settleLeaveBehind may switch the type to LeaveBehindAttended, so it has to run before
    // settleRole chooses the file name; on false, construction stops with no role file, no
    // mandatory layer and no event subscription.
    if (!settleLeaveBehind())
        return;
    settleRole();

    // settleRole chose the name, e.g. unattended.json for Unattended and CustomerAttendedApp,
    // params.json otherwise.
    auto roleFile = std::make_unique<JsonFileParams>(workingPath_ / parameterFileName_, AccessLevel::ReadWrite);
    // The installation id comes from "mandatory.json" (or a higher layer) only.
    roleFile->removeValue("InstallationId");
    params_->addLayer(std::move(roleFile), kRoleFileLayer, false);
    // The agent's launchd label, its lock and its first-run file need it.
    if (type_ == ApplicationType::Unattended || type_ == ApplicationType::CustomerAttendedApp)
        application::recoverCompanyIdFromFolderName(*params_, util::getApplicationMainPath(bundle()), *logger_);

    // Read before writeFirstRunFile adds the mandatory layer, so a level stored only in
    // mandatory.json has no effect here; with no "LogLevel" anywhere the level is info.
    const int fileLevel = params_->tryGetValueAs<int>("LogLevel").value_or(static_cast<int>(kDefaultFileLogLevel));
    ILogManager::getSingletonInstance()->setLevel(SinkType::File, static_cast<LogLevel>(fileLevel));

    // A start that asks both to be the registered instance and to register, or to remove the
    // registration, loses "RegisteredProcess", so startApplication takes the registration path,
    // where delsvc leads to unregisterApplication.
    if (params_->tryGetValueAs<bool>("RegisteredProcess").value_or(false)) {
        if (params_->tryGetValueAs<bool>("regsvc").value_or(false)) {
            logger_->error(
                "Incompatible parameters: SERVICE_REGISTER and REGISTERED_PROCESS should not be set at the same time!");
            params_->removeValue("RegisteredProcess");
        } else if (params_->hasValue("delsvc")) {
            // A registered instance leaves "RegisteredProcess" in the role
            // file; removing the registration must still be possible.
            logger_->info("Removing the registration, not a registered start");
            params_->removeValue("RegisteredProcess");
        }
    }

    const auto locale = ComputerParams::getCurrentLocale();
    logger_->info("Current locale, retrieved from OS: %s", locale.c_str());
    // Only a non-empty locale from the system replaces "Lang".
    if (!locale.empty())
        params_->setValue("Lang", locale, false);

    // Runs once the writable role file is a layer, so the arguments have a file to be copied into.
    params_->persistArguments(kPersistedArguments);

    // Offline only changes an Unattended start; the role file stays unattended.json because
    // settleRole already ran, e.g. Offline=1 with Unattended gives type CustomerAttendedApp, role
    // name CustomerAttendedApp and the file unattended.json.
    if (params_->tryGetValueAs<bool>("Offline").value_or(false) && type_ == ApplicationType::Unattended) {
        type_ = ApplicationType::CustomerAttendedApp;
        roleName_ = "CustomerAttendedApp";
        sessionType_ = "CustomerAttendedApp";
    }
    // Set again because settleLeaveBehind, settleRole and the offline switch may each have changed
    // sessionType_.
    params_->setValue("SessionType", sessionType_, false);

    // Runs after SessionType, Lang and the persisted arguments are set, so a freshly created
    // mandatory.json includes them.
    writeFirstRunFile();

    if (!params_->hasValue("HostName")) {
        // The array starts zeroed and gethostname may fill one byte fewer than its size, so the
        // name stays terminated even when truncated.
        std::array<char, kHostNameBufferSize> name{};
        if (::gethostname(name.data(), name.size() - 1) == 0)
            params_->setValue("HostName", name.data(), false);
        else
            logger_->warning("Could not get host name. Error message: %s",
                             formatErrorCode(fmt_system_error{}.code).c_str());
    }

    eventConnections_.push_back(events::IEventBus::instance().subscribeAndNotify<events::LogonSessionChangeEvent>(
        this, &ApplicationHandler::handleSessionChangeEvent));

    // Checked last, once every layer, the mandatory one included, is in place.
    params_->checkConsistency();
}

ApplicationHandler::~ApplicationHandler() = default;

IParams& ApplicationHandler::parameters() const
{
    return *params_;
}

osapi::IMainBundle const& ApplicationHandler::bundle() const
{
    // A bundle injected through Options takes precedence over the process's main bundle.
    return options_.bundle ? *options_.bundle : osapi::mainBundle();
}

// Leaves everything as it is and returns true unless "LeaveBehind" is set or the type already is
// LeaveBehindAttended. A leave-behind start gets leavebehind.json as a read-only layer, except for
// a registration request. It then either uninstalls and returns false when "UninstallYourself" is
// present, or, for a quick-launch start that is not the registered instance, prepares its
// parameters and returns false if that fails.
bool ApplicationHandler::settleLeaveBehind()
{
    if (!params_->tryGetValueAs<bool>("LeaveBehind").value_or(false) && type_ != ApplicationType::LeaveBehindAttended)
        return true;

    type_ = ApplicationType::LeaveBehindAttended;
    sessionType_ = "LeaveBehindAttended";
    params_->setValue("SessionType", sessionType_, false);

    if (!params_->tryGetValueAs<bool>("regsvc").value_or(false))
        params_->addLayer(std::make_unique<JsonFileParams>(workingPath_ / kLeaveBehindFileName, AccessLevel::ReadOnly,
                                                           std::set<std::string>{"InstallationId"}),
                          kLeaveBehindLayer, false);

    if (params_->hasValue("UninstallYourself")) {
        // quitting_ makes startApplication return Quitting before it creates anything.
        quitting_ = true;
        cleanupLeavebehindConfigurations();
        util::cleanUpApplicationFiles(*params_, bundle());
        return false;
    }

    if (params_->tryGetValueAs<bool>("StartedFromQuickLaunch").value_or(false) &&
        !params_->tryGetValueAs<bool>("RegisteredProcess").value_or(false)) {
        logger_->info("Leavebehind session was started with quick launch option");
        if (!setupLeavebehindParamsFileForQuickLaunchStart()) {
            logger_->fatal("Leavebehind session was started with quick launch option, but the session parameters "
                           "could not have been parsed.");
            return false;
        }
    }
    return true;
}

// Attended types use params.json and the role name Service, or SecondaryService when "regsvc" is
// present at all, whatever its value; unattended types use unattended.json and also force the
// session type to Unattended. For attended types sessionType_ is left as it was, e.g.
// LeaveBehindAttended from settleLeaveBehind.
void ApplicationHandler::settleRole()
{
    switch (type_) {
    case ApplicationType::Attended:
    case ApplicationType::LeaveBehindAttended:
        parameterFileName_ = kAttendedParameterFileName;
        roleName_ = params_->hasValue("regsvc") ? "SecondaryService" : "Service";
        return;
    case ApplicationType::Unattended:
    case ApplicationType::CustomerAttendedApp:
        parameterFileName_ = kUnattendedParameterFileName;
        roleName_ = "Unattended";
        sessionType_ = "Unattended";
        params_->setValue("SessionType", sessionType_, false);
        return;
    default:
        BOOST_ASSERT_MSG(false, "Not supported application type");
        return;
    }
}

// Loads mandatory.json and, if it loads but holds no keys, creates it from the current parameters
// without kTransientKeys, writes the installation id into it and reloads it so that the layer sees
// the new content. A file that fails to load or already has keys is added as it is, as the lowest
// layer.
void ApplicationHandler::writeFirstRunFile()
{
    const auto path = workingPath_ / kMandatoryFileName;
    auto mandatory = std::make_unique<JsonFileParams>(path, AccessLevel::ReadOnly);

    if (mandatory->loadFailed()) {
        // Its values are still there, only unreadable now: never start afresh over them.
        logger_->error("%s cannot be read; it is left as it is and no new installation is set up",
                       kMandatoryFileName);
    } else if (mandatory->getKeys().empty()) {
        params_->setValue("WorkFolder", workingPath_.string(), false);
        params_->setValue("ApplicationType", std::to_string(static_cast<std::uint32_t>(type_)), false);

        // An id from a layer present now is reused; the role file cannot supply one because its
        // copy was removed in the constructor.
        auto installationId = params_->getValue("InstallationId", {});
        if (installationId.empty()) {
            installationId = util::generateNanoId(kInstallationIdLength);
            // A new id while the process named in "ParentProcessId" is this process's parent is
            // logged as fatal, but the start still goes on.
            const bool startedByParent = params_->hasValue("ParentProcessId") &&
                                         params_->tryGetValueAs<long long>("ParentProcessId") == ::getppid();
            if (startedByParent)
                logger_->fatal("Parent process is running, new installationId %s", installationId.c_str());
            else
                logger_->info("New installationId %s", installationId.c_str());
        }
        if (!params_->hasValue("Salt"))
            params_->setValue("Salt", util::generateNanoId(kSaltLength), false);
        // Writes CompanyId back with its current value, or an empty string if there is none,
        // before the file is persisted.
        params_->setValue("CompanyId", params_->getValue("CompanyId", {}), false);

        logger_->info("Saving parameters to %s", kMandatoryFileName);
        Params::persistAllParametersToFile(*params_, path, kTransientKeys);
        // The id is written in a separate step after persistAllParametersToFile; a failure is only
        // logged, and the layer is still built from the reloaded file.
        if (!JsonFileParams(path, AccessLevel::ReadWrite).setValue("InstallationId", installationId, false))
            logger_->error("Cannot save the installation id to %s", kMandatoryFileName);
        mandatory = std::make_unique<JsonFileParams>(path, AccessLevel::ReadOnly);
    }
    params_->addLayer(std::move(mandatory), kMandatoryLayer, false);
}

int ApplicationHandler::startApplication(std::filesystem::path const& logFilePath)
{
    if (quitting_) {
        logger_->info("Application is quitting.");
        return Quitting;
    }

    // Released in reverse: the platform posts to the scheduler and reads the
    // credentials until its thread has stopped.
    auto scheduler = TaskScheduler::create(kSchedulerTick, SessionId(), ILogger::create("TaskScheduler"));
    queue_ = scheduler->getTaskQueue("ApplicationHandler");
    auto credentialStorage = std::make_unique<CredentialStorage>();
    auto platform = createQtCorePlatform(scheduler.get(), credentialStorage.get());
    // Only an SpdlogLogManager gets a local socket engine; with any other log manager this does
    // nothing.
    createLogSocketEngine(*platform);

    logger_->info("application installation id: '%s'", params_->getValue("InstallationId", {}).c_str());
    // Kept in processMutexName_ so that registerService can check the same mutex for a running
    // instance.
    processMutexName_ = getProcessMutexName(type_, params_->getValue("CompanyId", {}));
    // Environment is derived from WebsiteUrl on every start and is not taken from the files.
    params_->setValue("Environment",
                      std::string(util::toString(util::getEnvironment(params_->getValue("WebsiteUrl", {})))), false);

    // Any start that is not the registered instance only registers one, and the registration
    // result becomes the exit code.
    if (!params_->tryGetValueAs<bool>("RegisteredProcess").value_or(false))
        return runRegistration();

    // The Service flag, which registeredCommandLine adds for daemons, selects the service mutex
    // mode.
    ProcessMutex mutex(processMutexName_, params_->tryGetValueAs<bool>("Service").value_or(false)
                                              ? ProcessMutex::MutexMode::Service
                                              : ProcessMutex::MutexMode::User);
    // Any other failure is logged by the mutex; the service then runs without the lock.
    if (mutex.createMutex() == ProcessMutex::kHeldElsewhere)
        return 1;

    // The logger process, the runtime and the crash handler start only once the lock is held, so a
    // duplicate start leaves none of them behind.
    startLoggerProcess(*platform);
    initRuntime();
    initCrashHandler(logFilePath);
    auto safeStore = application::createSafeStore(*params_);
    auto connectionController =
        application::createConnectionController(*logger_, *scheduler, *platform, type_, *params_);
    // Marks this start as registered and drops ForceInstall before the application reads the
    // parameters.
    params_->setValueAs("RegisteredProcess", true);
    params_->removeValue("ForceInstall");

    auto application = IApplication::create(arguments_, *scheduler, *params_, platform.get(), safeStore.get(),
                                            std::move(connectionController));
    // The exit code stays 1 when no application is created or init fails; otherwise it is whatever
    // the scheduler loop returns.
    int exitCode = 1;
    if (!application) {
        logger_->error("No application object could be created");
    } else {
        // The application receives local socket errors only while it exists; the handler is
        // cleared before the application is destroyed.
        ILogManager::getSingletonInstance()->setErrorHandlerForLocalSocketEngine(application.get());
        if (application->init())
            exitCode = scheduler->run(arguments_);

        // The application decides after the loop ends; a leave-behind cleanup deletes only
        // params.json and keeps mandatory.json and leavebehind.json.
        if (application->uninstallNeeded()) {
            logger_->info("Uninstall");
            unregisterApplication();
        } else {
            logger_->info("No need to uninstall");
        }

        if (!application->cleanupNeeded()) {
            logger_->info("No need to cleanup");
        } else if (type_ == ApplicationType::LeaveBehindAttended) {
            logger_->info("Cleanup only session related config file, because it is a leavebehind application: %s",
                          kAttendedParameterFileName);
            std::error_code error;
            const auto file = workingPath_ / kAttendedParameterFileName;
            // remove returns false without an error when the file is already gone, and that case
            // is not logged.
            if (!std::filesystem::remove(file, error) && error)
                logger_->error("Cannot delete %s: %s", file.c_str(), formatErrorCode(error).c_str());
        } else {
            logger_->info("Cleanup files");
            util::cleanUpApplicationFiles(*params_, bundle());
        }
        ILogManager::getSingletonInstance()->setErrorHandlerForLocalSocketEngine(nullptr);
        application.reset();
    }
    // Runs after the application is destroyed; the log bridge goes before the runtime ends.
    cleanupRuntime();

    logger_->info("Stop Logger");
    // The detached logger goes on and ends with our log connection; its
    // controller must go before the platform that runs it.
    loggerProcess_.reset();
    safeStore.reset();
    // Leaving the scope then destroys the platform, the credential storage and the scheduler, in
    // that order.
    return exitCode;
}

// delsvc only removes the registration and returns 0; a leave-behind start registers only when
// "SessionId" is present and otherwise returns UnknownErrorOccurred without registering.
int ApplicationHandler::runRegistration()
{
    logger_->info("Registering application");
    if (params_->hasValue("delsvc")) {
        unregisterApplication();
        return 0;
    }
    switch (type_) {
    case ApplicationType::Attended:
    case ApplicationType::Unattended:
    case ApplicationType::CustomerAttendedApp:
        return registerApplicationAndUnloadPrevious();
    case ApplicationType::LeaveBehindAttended:
        registerLeavebehindApplicationConfigurations();
        if (params_->hasValue("SessionId"))
            return registerApplicationAndUnloadPrevious();
        logger_->info("Session id is missing, session should not be started.");
        return UnknownErrorOccurred;
    default:
        BOOST_ASSERT_MSG(false, "Not supported application type");
        return UnknownErrorOccurred;
    }
}

void ApplicationHandler::createLogSocketEngine(QtCorePlatform const& platform)
{
    auto* manager = dynamic_cast<SpdlogLogManager*>(ILogManager::getSingletonInstance());
    if (!manager)
        return;
    // The factory captures the platform by reference, so the platform must outlive every engine
    // created through it.
    createLocalSocketMessageEngine(
        *manager, *params_, [&platform](std::string const& name) { return ILocalSocketMessageEngine::create(platform, name); });
}

void ApplicationHandler::initRuntime()
{
    logger_->info("Initializing runtime");
    // A failure here or in the log wrapper is logged but does not stop the start; the wrapper
    // takes the handler logger's current level.
    if (!QVXInit(L"Helmora Remote Support", L"Helmora", L"Helmora", 1, 0, 0, 0, false))
        logger_->error("QVXInit failed!");
    logger_->info("Initializing runtime logger");
    logWrapper_ = std::make_unique<rc::LogWrapper>();
    if (!logWrapper_->init(logger_->getLevel()))
        logger_->error("Log wrapper init failed!");
}

// The log bridge takes the runtime's logger with it, before the runtime ends.
void ApplicationHandler::cleanupRuntime()
{
    logWrapper_.reset();
    QVXCleanup();
}

void ApplicationHandler::initCrashHandler(std::filesystem::path const& logFilePath)
{
    // Maps each file name to its full path for the role parameter file and the log file, e.g.
    // unattended.json for an unattended run.
    const std::map<std::string, std::string> attachments{
        {parameterFileName_, (workingPath_ / parameterFileName_).string()},
        {logFilePath.filename().string(), logFilePath.string()},
    };
    setupCrashHandler(*params_, roleName_, attachments);
}

void ApplicationHandler::startLoggerProcess(QtCorePlatform const& platform)
{
    logger_->info("Start Logger Process");
    // The logger gets its LoggerProcess keys plus this process's pid as ParentProcessId; any
    // secret keys go to a file in the working folder, held in loggerSecrets_ after this call.
    auto commandLine = application::getChildCommandLine(ApplicationType::LoggerProcess, {*params_}, workingPath_);
    loggerProcess_ = platform.createProcessController(IQtProcess::Detached,
                                                      util::getProcessName(ApplicationType::LoggerProcess), L"",
                                                      commandLine.arguments, true);
    loggerSecrets_ = std::move(commandLine.secrets);
    loggerProcess_->startProcess(true);
}

void ApplicationHandler::handleSessionChangeEvent(std::shared_ptr<events::LogonSessionChangeEvent> const& event) const
{
    // Only logs the change; the handler keeps no session state.
    logger_->info("handleSessionChangeEvent: %s, source session id: %u", std::string(toString(event->state)).c_str(),
                  event->sessionId);
}

void ApplicationHandler::registerLeavebehindApplicationConfigurations() {}

bool ApplicationHandler::setupLeavebehindParamsFileForQuickLaunchStart()
{
    return true;
}

bool ApplicationHandler::cleanupLeavebehindConfigurations()
{
    return true;
}

} // namespace common
