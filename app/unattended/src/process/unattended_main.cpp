/*
 * Prepares the agent process and runs it. It ignores SIGPIPE, gives SIGTERM a handler that does
 * nothing, and starts a bundle ownership handover when the launch origin yields one. It then
 * initialises OpenSSL, installs the factory that builds UnattendedApplication, opens the process
 * log and hands control to ApplicationHandler. The handover is finished after startApplication
 * returns, while the handler still exists.
 */
#include "unattended/application/unattended_main.h"

#include <openssl/ssl.h>
#include <signal.h>

#include "application/application_handler.h"
#include "common/util/application_paths.h"
#include "common/util/process_log.h"
#include "connection/iconnection_controller.h"
#include "osapi/launch_origin.h"
#include "unattended/application/unattended_application.h"
#include "unattended/startup/bundle_ownership.h"

namespace corvale::unattended {
namespace {

// launchd ends its jobs with SIGTERM; the agent keeps running and ends only
// through its own stop sequence.
void term_unattended(int) {}

} // namespace

int UnattendedMain(std::vector<std::string> const& args)
{
    ::signal(SIGPIPE, SIG_IGN);
    // Zero-initialised, with sa_flags left at 0, so SA_RESTART is not set: a blocking call
    // interrupted by SIGTERM returns EINTR instead of restarting.
    struct sigaction action {};
    action.sa_handler = term_unattended;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGTERM, &action, nullptr);

    auto handover = BundleOwnershipHandover::startIfDaemon(
        osapi::systemLaunchOrigin(), {.bundle = common::util::getApplicationBundlePath()});

    OPENSSL_init_ssl(0, nullptr);

    // The delegate returns null when no Qt platform is given, so the unattended application is
    // built only on top of a platform.
    common::IApplication::extendedCreateDelegate =
        [](std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler, common::IParams& params,
           QtCorePlatform* platform, common::ISafeStore* safeStore,
           std::unique_ptr<common::IConnectionController> connectionController)
        -> std::unique_ptr<common::IApplication> {
        if (platform == nullptr)
            return nullptr;
        return std::make_unique<UnattendedApplication>(arguments, scheduler, params, *platform, safeStore,
                                                       std::move(connectionController));
    };

    const auto program = common::util::getExecutablePathAndFilename().string();
    const auto logFile = common::installProcessLog("Unattended", program, common::ApplicationType::Unattended).file;

    // The handler lives in its own scope so it is destroyed after the handover finishes; result
    // carries startApplication's value out.
    int result = 0;
    {
        common::ApplicationHandler handler(args, common::ApplicationType::Unattended);
        result = handler.startApplication(logFile);
        // The handover runs now when the agent quits before its wait is over.
        if (handover)
            handover->finish();
    }
    return result;
}

} // namespace corvale::unattended
