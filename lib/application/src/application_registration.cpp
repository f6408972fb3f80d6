// Registering a service with launchd: a daemon as root, else an agent of the
// console user.
#include <unistd.h>

#include <boost/filesystem/path.hpp>

#include "application/application_handler.h"
#include "service-runtime/registration/launchd_registration.h"
#include "common/logging/ilogger.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/params.h"
#include "service-runtime/processmutex/process_mutex.h"
#include "common/util/application_paths.h"
#include "common/util/assertion.h"
#include "osapi/file_protection.h"
#include "osapi/console_user.h"
#include "common/util/safe_name.h"
#include "osapi/authorization.h"

namespace common {

namespace {

boost::filesystem::path boostPath(std::filesystem::path const& path)
{
    // Converts through the narrow string form because the launchd helpers take boost paths.
    return boost::filesystem::path(path.string());
}

// The command line launchd starts the registered instance with.
std::vector<std::string> registeredCommandLine(IParams const& params, bool daemon)
{
    // For a daemon this yields the Service flag, the RegisteredProcess flag, the InstallationId
    // flag and the id itself; an agent gets the same without Service.
    std::vector<std::string> arguments;
    if (daemon)
        arguments.push_back(CommandLineArgs::getParamString("Service"));
    arguments.push_back(CommandLineArgs::getParamString("RegisteredProcess"));
    arguments.push_back(CommandLineArgs::getParamString("InstallationId"));
    arguments.push_back(params.getValue("InstallationId", {}));
    return arguments;
}

} // namespace

int ApplicationHandler::registerApplicationAndUnloadPrevious()
{
    return registerApplication();
}

bool ApplicationHandler::isServiceMode() const
{
    // Either flag counts, so a daemon restarting with Service behaves like an explicit
    // registration request.
    return params_->tryGetValueAs<bool>("regsvc").value_or(false) ||
           params_->tryGetValueAs<bool>("Service").value_or(false);
}

int ApplicationHandler::registerApplication()
{
    // Service mode tries the daemon first. Registered or a started elevated registration drops
    // UserMode, AlreadyRunning stops here, and any other failure falls back to a per-user agent
    // unless UserMode is already set, in which case the failure code is returned.
    logger_->info("Register application.");
    if (isServiceMode()) {
        // Removed before registering, so the steps that follow no longer see a registration
        // request.
        params_->removeValue("regsvc");
        const int result = registerService(true);
        if (result == Registered || result == ElevatedRegistrationStarted) {
            params_->removeValue("UserMode");
            return result;
        }
        if (result == AlreadyRunning) {
            logger_->info("Process is already running, no need to start a new one.");
            return result;
        }
        logger_->error("Couldn't register service, error: %s", std::string(registrationResultName(result)).c_str());
        if (params_->tryGetValueAs<bool>("UserMode").value_or(false))
            return result;
    }
    logger_->info("Start applet in user mode");
    return registerUserProcess();
}

int ApplicationHandler::registerService(bool checkRunning)
{
    logger_->info("Register service.");
    // An injected switchToRoot replaces setuid(0); without root the method later relaunches itself
    // with privileges instead of writing the daemon.
    const bool root = options_.switchToRoot ? options_.switchToRoot() : ::setuid(0) == 0;
    if (!root)
        logger_->warning("unable to set uid to 0");

    // The check runs before anything is registered; an error while checking refuses the
    // registration altogether.
    if (checkRunning) {
        switch (ProcessMutex(processMutexName_, ProcessMutex::MutexMode::Service).checkMutex()) {
        case ProcessMutex::kError:
            logger_->info("Cannot check if process is already running, do not start.");
            return UnknownErrorOccurred;
        case ProcessMutex::kHeldElsewhere:
            logger_->info("Process is already running, no need to start a new one.");
            return AlreadyRunning;
        default:
            break;
        }
    }

    const auto arguments = registeredCommandLine(*params_, true);
    if (!root) {
        logger_->info("Cannot write LaunchDaemons folder, restart with privileges");
        return executeDaemonWithPrivilegesToRegisterItself();
    }

    // launchd runs the daemon as root: a program that another user could
    // replace would run that user's code as root.
    const auto program = util::getExecutablePathAndFilename(bundle());
    std::string reason;
    if (!util::isProtectedFromOtherUsers(program, reason)) {
        logger_->error("Refusing to register %s as a daemon: %s", program.c_str(), reason.c_str());
        return UnknownErrorOccurred;
    }

    const auto label = getUId(type_);
    // Any per-user agent under the same label is removed first, so the label is not registered
    // both ways.
    launchctl::unregisterAgent(launchctl::AgentNamespace::PerUser, label);
    return launchctl::registerDaemon(label, boostPath(program), boostPath(workingPath_), arguments)
               ? Registered
               : UnknownErrorOccurred;
}

// Relaunches the same executable with the regsvc flag alone; any status other than success gives
// ElevationDeclined, and the log text names only the denied and canceled cases.
int ApplicationHandler::executeDaemonWithPrivilegesToRegisterItself()
{
    auto& authoriser = options_.authoriser ? *options_.authoriser : osapi::systemAuthoriser();
    const int status = authoriser.executeWithPrivileges(util::getExecutablePathAndFilename(bundle()),
                                                        {CommandLineArgs::getParamString("regsvc")});
    if (status == osapi::kAuthorizationSuccess) {
        logger_->info("Elevated daemon registering process succesfully started");
        return ElevatedRegistrationStarted;
    }
    const char* text = status == osapi::kAuthorizationDenied     ? "The authorization was denied."
                       : status == osapi::kAuthorizationCanceled ? "The authorization was canceled by the user."
                                                                 : "";
    logger_->error("sudo failed: %d, msg: %s", status, text);
    return ElevationDeclined;
}

int ApplicationHandler::registerUserProcess()
{
    logger_->info("Register process.");
    // UserMode is set before the agent is registered for the active console user in both the Aqua
    // and the login window sessions.
    params_->setValueAs("UserMode", true);
    const auto arguments = registeredCommandLine(*params_, false);
    const auto user = util::GetActiveUser();
    return launchctl::registerAgent(user.name, user.uid, launchctl::AgentNamespace::PerUser, getUId(type_),
                                    boostPath(util::getExecutablePathAndFilename(bundle())), boostPath(workingPath_),
                                    arguments, launchctl::SessionType::AquaAndLoginWindow)
               ? Registered
               : UnknownErrorOccurred;
}

// Unattended types use the company id as their label; an id that is not a safe name part yields an
// empty string, e.g. "acme_1" passes and "a/b" is refused.
std::string ApplicationHandler::getUId(ApplicationType type) const
{
    switch (type) {
    case ApplicationType::Attended:
        return "attended";
    case ApplicationType::LeaveBehindAttended:
        // A registration of its own, apart from an installed attended service.
        return "leavebehind";
    case ApplicationType::Unattended:
    case ApplicationType::CustomerAttendedApp: {
        // The company id comes from outside and becomes a launchd label and a file name.
        auto companyId = params_->getValue("CompanyId", {});
        if (!util::isSafeNamePart(companyId)) {
            logger_->error("Refusing the company id as a launchd label: only letters, digits, '_' and '-' are "
                           "allowed");
            return {};
        }
        return companyId;
    }
    default:
        BOOST_ASSERT_MSG(false, "This component shouldn't call this code");
        return {};
    }
}

void ApplicationHandler::unregisterApplication()
{
    logger_->info("Unregister application.");
    // Only a start with the Service flag removes a daemon registration; for any other start
    // nothing is unregistered.
    if (params_->tryGetValueAs<bool>("Service").value_or(false)) {
        logger_->info("Unregister service.");
        launchctl::unregisterDaemonAsync(getUId(type_));
    }
}

} // namespace common
