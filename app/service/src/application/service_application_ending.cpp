// How the service application ends: the stop reasons, the quit task, the
// fatal errors of the remote-control process, the switch to service mode and
// the leave-behind update check.
#include <cstdio>
#include <cstring>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/record.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/application_paths.h"
#include "osapi/authorization.h"
#include "privileges/privileged_execution.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/registration/launchd_registration.h"
#include "service-runtime/settings/build_settings.h"
#include "service/application/service_application.h"
#include "service/crash/crash_collector.h"
#include "service/login/login_controller.h"
#include "service/session/session_initializer.h"

namespace corvale::service {

using common::ApplicationType;
using common::AttendedStopReason;
using common::AttendedStopReasonType;
namespace ipc = interprocess::ipcmessages;

namespace {

// Looks up the log name by the enum's underlying value, so the table must stay in the enum's
// order. Any value from 6 up comes out as "Unknown" instead of indexing past the array.
char const* fatalTypeName(ipc::FatalError::Type type)
{
    static constexpr char const* kNames[] = {"MediaSessionFailure",     "InitFailed",
                                             "EventBlockSenderFailure", "DataChannelInitFailed",
                                             "DataChannelConnectionLost", "ZeroTrustVaultValidationFailed"};
    const auto index = static_cast<std::uint32_t>(type);
    return index < std::size(kNames) ? kNames[index] : "Unknown";
}

// The same lookup for the required action: three names, and any value from 3 up logs as "Unknown".
char const* requiredActionName(ipc::FatalError::RequiredAction action)
{
    static constexpr char const* kNames[] = {"Nothing", "Restart", "StopSession"};
    const auto index = static_cast<std::uint32_t>(action);
    return index < std::size(kNames) ? kNames[index] : "Unknown";
}

// The default elevation runs program with the single argument -regsvc through the
// privileged-execution helper. The helper's status is the result, and its output stream comes back
// through output.
int runElevated(std::string const& user, std::string const& password, std::filesystem::path const& program,
                FILE** output)
{
    // The argument list is a writable buffer in a nullptr-terminated array, because the helper
    // takes char* entries in argv shape.
    char argument[] = "-regsvc";
    char* arguments[] = {argument, nullptr};
    return common::util::executeWithPrivileges(user.c_str(), password.c_str(), program.c_str(), arguments, output);
}

// The exit code the elevated registration printed, -1000 when it printed none.
int readElevationOutput(FILE* output, common::ILogger& logger)
{
    int exitCode = -1000;
    char line[256];
    // Reads line by line until end of stream or the exit-code line. A null stream skips the loop
    // and keeps the default.
    while (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) {
        std::size_t length = std::strlen(line);
        // Strips trailing whitespace, including the newline that fgets keeps, before the tag match
        // and the log line.
        while (length > 0 && std::isspace(static_cast<unsigned char>(line[length - 1])))
            line[--length] = '\0';
        // Both tags must be on the same line. Parsing starts at the opening tag, so "done
        // <exitcode>3</exitcode>" yields 3 and reading stops there. If no number parses, exitCode
        // keeps -1000.
        if (std::strstr(line, "<exitcode>") != nullptr && std::strstr(line, "</exitcode>") != nullptr) {
            std::sscanf(std::strstr(line, "<exitcode>"), "<exitcode>%d</exitcode>", &exitCode);
            break;
        }
        // Empty lines and lines that start with '[' or a digit are not echoed; every other line is
        // logged as output.
        if (length > 0 && line[0] != '[' && !std::isdigit(static_cast<unsigned char>(line[0])))
            logger.info("Output: %s", line);
    }
    return exitCode;
}

} // namespace

// The reason is stored first because onLeavebehindUpdaterDone quits with stopReason_ later. When
// the update check reports true for a finished leave-behind session, this returns and the quit
// waits for that callback. In every other case the quit is queued rather than run inside this
// callback.
void ServiceApplication::onSessionControllerDone(AttendedStopReason const& reason)
{
    stopReason_ = reason;
    if (applicationType_ == ApplicationType::LeaveBehindAttended && reason.sessionFinished() &&
        checkForLeavebehindNewVersion())
        return;
    queue_->push([this, reason](bool&, std::size_t) { quitWithReason(reason); });
}

// Returns true only when the updater has taken over ending the service. A false return lets the
// caller quit at once.
bool ServiceApplication::checkForLeavebehindNewVersion()
{
    logger_->info("Checking for new leavebehind version.");
    if (applicationType_ != ApplicationType::LeaveBehindAttended || !leavebehindUpdater_)
        return false;
    // A second session end after the check went through goes straight to quitting.
    if (leavebehindUpdater_->updateChecked()) {
        logger_->debug("Update already checked, skipping.");
        return false;
    }
    // The session window is hidden and told the customer ended the share before the updater
    // starts.
    send(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::ToggleUiVisibility{false}));
    ipc::DisplayChanged ended;
    ended.state = ipc::ScreenShare::State::CustomerEnded;
    send(ApplicationType::AttendedUi, ipc::IpcMessage(ended));
    leavebehindUpdater_->updateLeavebehind();
    // The updater has no check to make on this platform and never reports
    // back; waiting for it would keep the service from ever ending.
    return leavebehindUpdater_->updateChecked();
}

void ServiceApplication::onLeavebehindUpdaterDone()
{
    logger_->info("Leavebehind updater done.");
    quitWithReason(stopReason_);
}

// quitting_ is set before anything else so that startRc refuses to start remote control from here
// on. The children are then told to stop, and the session controller's observer and delegate are
// dropped so it calls back no more. Last comes the metrics record, and the teardown is handed to
// the queue.
void ServiceApplication::quitWithReason(AttendedStopReason const& reason)
{
    const auto name = common::toString(reason.type());
    logger_->info("Quit with reason: %s", name.c_str());
    stopReason_ = reason;
    quitting_ = true;
    notifyProcessesAboutStopping(reason);
    if (sessionController_) {
        sessionController_->removeObserver(this);
        sessionController_->setDelegate(nullptr);
    }
    common::metrics::Record record(common::metrics::Tag::Health::ServiceQuitRequested);
    record.add("reason", name).add("version", std::string(common::util::programVersion()));
    metrics_->addRecord(std::move(record));
    // Crash counts go out only when the session itself finished.
    if (reason.sessionFinished() && crashCollector_)
        crashCollector_->sendCrashCount();
    // The teardown runs as the queue's finishing task rather than here, so it does not run inside
    // this call.
    queue_->finish([this, reason](bool&, std::size_t) { runQuitTask(reason); }, true);
}

// Asks the session window to quit and the remote-control process to stop, whatever the reason.
void ServiceApplication::notifyProcessesAboutStopping(AttendedStopReason const&)
{
    send(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::QuitRequest{true, false}));
    send(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::StopRemoteControl{}));
}

void ServiceApplication::runQuitTask(AttendedStopReason const& reason)
{
    logger_->debug("Finish task queue");
    rcController_.reset();
    uiController_.reset();
    setUninstallNeeded(reason.uninstallNeeded());
    // The session window agent is removed when uninstalling or when hosted. A hosted application
    // then tells its delegate one of three things: a desktop session change, a quit for an
    // uninstall, or a restart unless the stop is final.
    if (reason.uninstallNeeded() || hosted_) {
        unregisterAgent(ApplicationType::AttendedUi);
        if (hosted_) {
            if (auto* delegate = getDelegate()) {
                if (reason.desktopSessionChangeRequested())
                    delegate->unattendedStopRequested(AttendedStopReason(AttendedStopReasonType::DesktopSessionChangeRequest));
                else if (reason.uninstallNeeded())
                    delegate->applicationQuit();
                else if (!reason.finalStop())
                    delegate->applicationRestartNeeded();
            }
        } else if (reason.type() != AttendedStopReasonType::RestartAsService) {
            // Outside hosting, the remote-control agent is removed except on RestartAsService,
            // where it stays registered.
            unregisterRemoteControl();
        }
    }
    // The reboot must be started before rebootController_ is reset below.
    if (reason.type() == AttendedStopReasonType::AgentRebootRequest && rebootController_)
        rebootController_->initiateReboot();
    rebootController_.reset();
    loginController_.reset();
    if (sessionController_)
        sessionController_->stop();
    if (sessionInitializer_)
        sessionInitializer_->stop();
    // The observer is removed before the disconnect so that stopping the server raises no more
    // callbacks into this object.
    if (ipc_) {
        logger_->trace("stop ipc");
        ipc_->removeObserver(this);
        ipc_->disconnectAndStop();
    }
    logger_->info("over and out");
    // Setting ipcStopped_ ends the wait loop in stopSession.
    ipcStopped_ = true;
    metrics_->flush();
    // A hosted application stops here: it sets no cleanup mark and does not quit the scheduler.
    if (hosted_)
        return;
    if (reason.cleanupNeeded()) {
        setCleanupNeeded(true);
        parameters().setValueAs<bool>("SessionEnded", true);
    }
    scheduler_.quit(0);
}

// Asks the controller to stop and then keeps running scheduler tasks while the predicate returns
// true. Once runQuitTask has set ipcStopped_, done is called once and false ends the loop.
void ServiceApplication::stopSession(AttendedStopReason const& reason, std::function<void()> done)
{
    if (sessionController_)
        sessionController_->stopSession(reason.type());
    scheduler_.runTasksUntil([this, done = std::move(done)] {
        if (!ipcStopped_)
            return true;
        if (done)
            done();
        return false;
    });
}

void ServiceApplication::onSessionControllerDesktopSessionChangeRequest()
{
    // Queued, so the quit and the stop run on the task queue after this callback returns.
    queue_->push([this](bool&, std::size_t) {
        quitWithReason(AttendedStopReason(AttendedStopReasonType::DesktopSessionChangeRequest));
        stop();
    });
}

// Restart errors are counted across restarts in RestartedAfterFatalError. For example, with a
// limit of 3 and a stored 2, the count becomes 3 and 3 >= 3, so the forwarded copy asks for
// StopSession and 3 is stored. Other actions leave the count alone. The log shows the original
// action, not the raised one.
void ServiceApplication::fatalErrorOccured(ipc::FatalError const& error)
{
    auto& params = parameters();
    auto raised = error;
    auto count = params.tryGetValueAs<unsigned>("RestartedAfterFatalError").value_or(0);
    const auto limit = params.tryGetValueAs<unsigned>("MaxFatalErrorCount").value_or(kDefaultMaxFatalErrorCount);
    if (error.requiredAction == ipc::FatalError::RequiredAction::Restart) {
        ++count;
        if (count >= limit)
            raised.requiredAction = ipc::FatalError::RequiredAction::StopSession;
        params.setValueAs<unsigned>("RestartedAfterFatalError", count);
    }
    logger_->fatal("Fatal error occured, type: %s, component: %s, required action: %s, count: %d",
                   fatalTypeName(error.type),
                   error.component == ipc::FatalError::Component::RemoteControl ? "RemoteControl" : "Unknown",
                   requiredActionName(error.requiredAction), static_cast<int>(count));
    // A media failure resets the media connection and drops the media texts held for remote
    // control.
    if (error.type == ipc::FatalError::Type::MediaSessionFailure) {
        logger_->warning("Reset media session");
        sessionController_->requestSendResetMediaConnection();
        discardPendingMedia();
    }
    // Only errors from the remote-control component reach the session controller.
    if (error.component == ipc::FatalError::Component::RemoteControl)
        sessionController_->onFatalErrorOccured(raised);
}

void ServiceApplication::onSessionControllerServiceModeRequestReceived(std::string userName, std::string password)
{
    auto& params = parameters();
    // Already running as a service: the answer is AlreadyElevated, and no elevation is attempted.
    if (params.valueAs<bool>(params.getValue("Service", "0"))) {
        sessionController_->requestSendServiceStatus(AlreadyElevated{});
        return;
    }
    // The credentials are moved into the queued task. RegisteredProcess is removed before the
    // elevation starts.
    queue_->push([this, userName = std::move(userName), password = std::move(password)](bool&, std::size_t) {
        logger_->info("Starting service mode elevation.");
        parameters().removeValue("RegisteredProcess");
        elevate(userName, password);
    });
}

void ServiceApplication::elevate(std::string const& user, std::string const& password)
{
    FILE* output = nullptr;
    // options_.elevation replaces runElevated when set. Either one receives this executable's full
    // path.
    const auto& run = options_.elevation ? options_.elevation : Elevation(runElevated);
    const int result = run(user, password, common::util::getExecutablePathAndFilename(), &output);
    // For a non-zero helper status, the two known authorization codes get a message and any other
    // code logs an empty one. The stream is closed, and the controller hears ElevationFailed.
    if (result != 0) {
        const char* message = result == osapi::kAuthorizationDenied     ? "The authorization was denied."
                              : result == osapi::kAuthorizationCanceled ? "The authorization was canceled by the user."
                                                                        : "";
        logger_->error("sudo failed: %d, msg: %s", result, message);
        if (output != nullptr)
            std::fclose(output);
        sessionController_->requestSendServiceStatus(ElevationFailed{});
        return;
    }
    const int exitCode = readElevationOutput(output, *logger_);
    if (output != nullptr)
        std::fclose(output);
    logger_->debug("return code: %d", exitCode);
    // Only a registration that succeeded moves the session to the daemon;
    // otherwise this process goes on serving it.
    if (exitCode != 0) {
        sessionController_->requestSendServiceStatus(ElevationFailed{});
        return;
    }
    // The remote-control agent is removed only after a registration that returned 0, and the
    // controller then hears ElevationStarted.
    unregisterRemoteControl();
    sessionController_->requestSendServiceStatus(ElevationStarted{});
}

} // namespace corvale::service
