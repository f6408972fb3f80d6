// The agent's hosted remote session: its parameters, and the attended
// service built, rebuilt and ended over them.
#include "unattended/hosted/hosted_session.h"

#include <boost/assert.hpp>

#include "application/application_params.h"
#include "common/logging/ilog_manager.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/application_paths.h"
#include "connection/iconnection_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "unattended/ui/iuser_interface_controller.h"

namespace corvale::unattended {

namespace fs = std::filesystem;
using AccessLevel = common::IParams::AccessLevel;

namespace {

// Layer numbers passed to Params for the session file and for the command-line arguments.
constexpr int kSessionFileLayer = 2;
constexpr int kCommandLineLayer = 4;
// Set to true before every build of the service, both at first start and on restart.
constexpr char kSessionFromAgent[] = "SessionFromUA";
// A task that must not run while the service is inside a call of ours
// tries again this much later.
constexpr std::chrono::milliseconds kRetryDelay{10};

// The agent's keys a hosted session gets, and how.
enum class Copy { Text, Boolean, TextIfPresent, BooleanIfPresent };
struct CopiedKey {
    char const* key;
    Copy how;
};
// Text copies the value, or empty text when it is absent. Boolean copies the parsed value, or
// false when it is missing or unparseable. The IfPresent kinds write nothing for an absent key.
constexpr CopiedKey kCopiedKeys[] = {
    {"NoDel", Copy::Text},
    {"WtsStartingSessionId", Copy::Text},
    {"Salt", Copy::Text},
    {"LogLevel", Copy::Text},
    {"Offline", Copy::Text},
    {"Service", Copy::Text},
    {"CompanyId", Copy::Text},
    {"ApplicationType", Copy::Text},
    {"DeviceName", Copy::Text},
    {"Premium", Copy::Boolean},
    {"DesktopSessionIdMatchBypass", Copy::BooleanIfPresent},
    {"JingleLogLevel", Copy::TextIfPresent},
    {"Encrypted", Copy::TextIfPresent},
    {"ZeroTrustVaultState", Copy::TextIfPresent},
    {"KioskMode", Copy::BooleanIfPresent},
};

// Counts a call into the service while it runs.
class InService {
public:
    // RAII counter: serviceCalls_ stays above zero while any call into the service is on the
    // stack, and deferredWhileInService reads it.
    explicit InService(int& calls) : calls_(calls) { ++calls_; }
    ~InService() { --calls_; }
    InService(InService const&) = delete;
    InService& operator=(InService const&) = delete;

private:
    int& calls_;
};

} // namespace

HostedSession::HostedSession(Environment environment, IHostedSessionDelegate& delegate,
                             std::unique_ptr<common::ITaskQueue> queue)
    : environment_(std::move(environment)),
      delegate_(delegate),
      logger_(common::ILogger::create("HostedSession")),
      queue_(std::move(queue))
{
    // Missing environment parts fall back to the process-wide log manager and the working path.
    if (environment_.logManager == nullptr)
        environment_.logManager = common::ILogManager::getSingletonInstance();
    if (environment_.workingFolder.empty())
        environment_.workingFolder = common::util::getWorkingPath();
}

HostedSession::~HostedSession()
{
    // Pending tasks are settled before the service is released.
    queue_->finish(common::EMPTY_TASK, true);
    releaseService();
}

common::IParams* HostedSession::sessionParams() const
{
    return sessionParams_.get();
}

fs::path HostedSession::sessionParamsPath() const
{
    return environment_.workingFolder / kSessionParamsFile;
}

bool HostedSession::sessionParamsExist() const
{
    std::error_code error;
    // A dangling link at the path also counts as existing parameters.
    return fs::exists(fs::symlink_status(sessionParamsPath(), error));
}

bool HostedSession::startRemoteSession()
{
    if (agentQuitting_) {
        logger_->warning("The agent is stopping, no session starts.");
        return false;
    }
    if (!sessionParamsExist()) {
        BOOST_ASSERT_MSG(false, "session params not found");
        logger_->error("Session params not found.");
        return false;
    }
    if (sessionParams_) {
        BOOST_ASSERT_MSG(false, "SessionParams is not null, there could be an ongoing session");
        logger_->error("SessionParams is not null, there could be an ongoing session");
        return false;
    }
    // Session params are built from the file and the command line first; the agent's keys are then
    // written onto them.
    createSessionParams();
    auto& agent = environment_.agentParams;
    for (auto const& [key, how] : kCopiedKeys) {
        switch (how) {
        case Copy::Text:
            sessionParams_->setValue(key, agent.getValue(key, {}), false);
            break;
        case Copy::Boolean:
            sessionParams_->setValueAs<bool>(key, agent.tryGetValueAs<bool>(key).value_or(false));
            break;
        case Copy::TextIfPresent:
            if (agent.hasValue(key))
                sessionParams_->setValue(key, agent.getValue(key, {}), false);
            break;
        case Copy::BooleanIfPresent:
            if (agent.hasValue(key))
                sessionParams_->setValueAs<bool>(key, agent.valueAs<bool>(agent.getValue(key, {})));
            break;
        }
    }
    // Returns true once the build is queued; a failed init is reported later through
    // applicationQuit.
    startRemoteSessionInternal();
    return true;
}

void HostedSession::startRemoteControl()
{
    // Returns with nothing logged when the agent is stopping or no parameters file exists.
    if (agentQuitting_ || !sessionParamsExist())
        return;
    // A session on its way already has its parameters; they are not replaced.
    if (sessionParams_) {
        logger_->warning("session params are in use, the remote control joins the session being started.");
        return;
    }
    logger_->info("Session params file exists, connecting to a session.");
    createSessionParams();
    auto& agent = environment_.agentParams;
    // Only these two agent keys are passed, not the full list that startRemoteSession copies.
    if (agent.hasValue("WtsStartingSessionId")) {
        const auto id = agent.getValue("WtsStartingSessionId", {});
        logger_->debug("Starting session id: %s", id.c_str());
        sessionParams_->setValue("WtsStartingSessionId", id, false);
    }
    if (agent.hasValue("Encrypted")) {
        logger_->debug("Encrypted key is set, passing it to session parameters");
        sessionParams_->setValue("Encrypted", agent.getValue("Encrypted", {}), false);
    }
    startRemoteSessionInternal();
}

void HostedSession::createSessionParams()
{
    auto params = std::make_unique<common::Params>();
    auto file = std::make_unique<common::JsonFileParams>(sessionParamsPath(), AccessLevel::ReadWrite);
    // The session uses the agent's installation id.
    file->removeValue("InstallationId");
    params->addLayer(std::move(file), kSessionFileLayer, false);
    // The command-line layer is opened ReadRemove, while the file layer is ReadWrite.
    params->addLayer(std::make_unique<common::CommandLineParams>(environment_.arguments, AccessLevel::ReadRemove),
                     kCommandLineLayer, false);
    sessionParams_ = std::move(params);
}

void HostedSession::startRemoteSessionInternal()
{
    logger_->trace("startRemoteSessionInternal");
    // An existing service blocks a second build; the parameters already created are kept.
    if (service_) {
        logger_->warning("service application has already created, maybe other session is running.");
        return;
    }
    queue_->push([this](bool&, std::size_t) {
        // Rechecked when the task runs, because endSession may clear the parameters, or the agent
        // may begin quitting, after the push.
        if (!sessionParams_ || agentQuitting_)
            return;
        const auto sessionId = sessionParams_->getValue("SessionId", {});
        environment_.logManager->setSessionId(sessionId);
        environment_.agentParams.setValue("SessionId", sessionId, false);
        sessionParams_->setValueAs<bool>(kSessionFromAgent, true);
        // Any old service is released first, so at most one ServiceApplication exists.
        releaseService();
        buildService();
        // The delegate hears of the start before init runs; if init fails, the end is queued
        // afterwards.
        delegate_.rcSessionStarted();
        if (initService()) {
            sendSessionState(true);
        } else {
            logger_->error("ServiceApplication init failed.");
            applicationQuit();
        }
    });
}

void HostedSession::buildService()
{
    auto connection = common::application::createConnectionController(
        *logger_, environment_.scheduler, environment_.platform, common::ApplicationType::Attended,
        environment_.agentParams);
    // Options come from the environment's factory when one is set, otherwise defaults.
    auto options = environment_.serviceOptions ? environment_.serviceOptions() : service::ServiceApplication::Options{};
    service_ = std::make_shared<service::ServiceApplication>(environment_.arguments, environment_.scheduler,
                                                             *sessionParams_, &environment_.platform,
                                                             environment_.safeStore, std::move(connection),
                                                             std::move(options));
    service_->setDelegate(this);
}

void HostedSession::releaseService()
{
    if (!service_)
        return;
    // The delegate is detached before the reset, so the service cannot call back into this object
    // while it is being destroyed.
    service_->setDelegate(nullptr);
    service_.reset();
    // Runs only when a service was actually released.
    delegate_.restoreProxyCredentialHandlers();
}

bool HostedSession::stopRemoteSession(common::UnattendedStopReason const& reason)
{
    // Any other reason returns false and touches nothing.
    if (reason.type() != common::UnattendedStopReasonType::ForcedSessionTakeover) {
        logger_->warning("Not recognised stop reason.");
        return false;
    }
    if (service_) {
        // Counted as inside the service, so an end or restart it triggers is deferred until
        // stopSession returns.
        const InService inside(serviceCalls_);
        service_->stopSession(common::AttendedStopReason(common::AttendedStopReasonType::ForcedSessionTakeover), {});
    }
    return true;
}

void HostedSession::agentQuitting()
{
    agentQuitting_ = true;
}

bool HostedSession::stopService(common::AttendedStopReason const& reason, std::function<void()> done)
{
    // The flag is set even with no service, so no later session or restart begins.
    agentQuitting_ = true;
    if (!service_)
        return false;
    // The service's end may release it (a task of ours run inside the stop);
    // this reference keeps it until the stop has returned.
    const auto keep = service_;
    const InService inside(serviceCalls_);
    keep->stopSession(reason, std::move(done));
    return true;
}

// Skips stopSession and releases the service directly.
void HostedSession::releaseServiceUnstopped()
{
    agentQuitting_ = true;
    releaseService();
}

void HostedSession::processRemoteControlMessage(std::string const& text)
{
    if (service_) {
        // The name only: a text may carry the customer's clipboard.
        if (logger_->isEnabled(common::LogLevel::trace)) {
            const auto name = interprocess::ipcmessages::messageName(interprocess::ipcmessages::IpcMessage::FromString(text));
            logger_->trace("Send message to service application to process: %.*s", static_cast<int>(name.size()),
                           name.data());
        }
        const InService inside(serviceCalls_);
        service_->processRemoteControlMessage(text);
    }
}

void HostedSession::onRemoteControlConnected()
{
    if (service_) {
        const InService inside(serviceCalls_);
        service_->onRemoteControlIpcConnected();
    }
}

void HostedSession::onRemoteControlDisconnected()
{
    if (service_) {
        const InService inside(serviceCalls_);
        service_->onRemoteControlIpcDisconnected();
    }
}

bool HostedSession::runPendingRemoteControlAction()
{
    // Runs the action at most once. It is moved out and the member nulled first, so an action that
    // stores a new pending action keeps it.
    if (!pendingRemoteControlAction_)
        return false;
    auto action = std::move(pendingRemoteControlAction_);
    pendingRemoteControlAction_ = nullptr;
    action();
    return true;
}

void HostedSession::applicationQuit()
{
    // A service that failed its start may have ended itself already.
    if (endQueued_)
        return;
    const auto id = queue_->push([this](bool&, std::size_t) { endSession(); });
    // Marked only when the push succeeds, so a failed push lets a later call try again.
    endQueued_ = id != common::kNoTaskId;
    logger_->debug("Queuing application quit task, result: %s", id == common::kNoTaskId ? "Failed" : "Success");
}

bool HostedSession::deferredWhileInService(std::function<void()> task)
{
    if (serviceCalls_ == 0)
        return false;
    // The retry runs through the same check, so it recurs every 10 ms until no call into the
    // service is active.
    queue_->push([task = std::move(task)](bool&, std::size_t) { task(); }, kRetryDelay);
    return true;
}

void HostedSession::endSession()
{
    // The service asked for its end from a call of ours that runs tasks
    // (stopSession); it goes once that call has returned.
    if (deferredWhileInService([this] { endSession(); }))
        return;
    // Cleared only once the end actually runs, so applicationQuit calls during deferral stay
    // ignored.
    endQueued_ = false;
    logger_->info("Session ended, cleanup session related configs.");
    releaseService();
    sessionParams_.reset();
    environment_.logManager->setSessionId({});
    environment_.agentParams.removeValue("SessionId");
    std::error_code error;
    // Removal errors are logged, but the remaining cleanup and the UI notice still happen.
    fs::remove(sessionParamsPath(), error);
    if (error)
        logger_->fatal("Failed to delete session params, error code: %s", error.message().c_str());
    // Held until the hub next sees a client connect or disconnect, which runs it through
    // runPendingRemoteControlAction.
    pendingRemoteControlAction_ = [this] { delegate_.rcSessionEnded(); };
    sendSessionState(false);
}

void HostedSession::applicationRestartNeeded()
{
    // Always queued, never run inside the service's call.
    queue_->push([this](bool&, std::size_t) { restartSession(); });
}

void HostedSession::restartSession()
{
    if (deferredWhileInService([this] { restartSession(); }))
        return;
    logger_->info("Session restart needed.");
    // With no session params, no session is active and there is nothing to rebuild.
    if (!sessionParams_)
        return;
    if (agentQuitting_) {
        logger_->info("The agent is stopping, the session is not restarted.");
        return;
    }
    sessionParams_->setValueAs<bool>(kSessionFromAgent, true);
    releaseService();
    buildService();
    if (!initService()) {
        logger_->error("ServiceApplication init failed.");
        applicationQuit();
    }
}

bool HostedSession::initService()
{
    // Init is counted as a call into the service, so an end or restart requested during init is
    // deferred.
    const InService inside(serviceCalls_);
    return service_->init();
}

void HostedSession::forwardMessage(common::ApplicationType from, common::ApplicationType to, std::string const& text)
{
    delegate_.forwardMessage(from, to, text);
}

void HostedSession::unattendedStopRequested(common::AttendedStopReason const& reason)
{
    delegate_.unattendedStopRequested(reason);
}

void HostedSession::sendSessionState(bool running)
{
    // Without a UI controller, no state message is sent.
    if (environment_.ui == nullptr)
        return;
    interprocess::ipcmessages::SessionStateChanged state;
    state.sessionIsRunning = running;
    environment_.ui->sendIpcMessageToUi(interprocess::ipcmessages::IpcMessage(state).ToString());
}

} // namespace corvale::unattended
