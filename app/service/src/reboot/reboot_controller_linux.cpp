// The reboot controller's Linux part (service/reboot/reboot_controller.h).
#include "common/logging/ilogger.h"
#include "osapi/system_restart.h"
#include "osapi/url_opener.h"
#include "service/reboot/reboot_controller.h"

namespace corvale::service {

// The restart and URL opener are passed in; create() supplies ones built from system settings.
RebootControllerLinux::RebootControllerLinux(ISessionController& sessionController,
                                             interprocess::IIpcController& ipcController,
                                             std::unique_ptr<common::IRebootParams> rebootParams,
                                             std::unique_ptr<common::ILogger> logger,
                                             common::events::IEventBus& eventBus,
                                             std::unique_ptr<osapi::ISystemRestart> restart,
                                             std::unique_ptr<osapi::IUrlOpener> urlOpener)
    : AbstractRebootController(sessionController, ipcController, std::move(rebootParams), std::move(logger), eventBus),
      restart_(std::move(restart)),
      urlOpener_(std::move(urlOpener))
{
}

RebootControllerLinux::~RebootControllerLinux() = default;

bool RebootControllerLinux::prepareReboot(common::reboot::RebootMode)
{
    // No preparation is needed, so a reboot request always goes on to stop the session.
    return true;
}

bool RebootControllerLinux::initiateReboot()
{
    logger().info("reboot request");
    // A set error code means the restart failed; it is logged with its number and false is
    // returned.
    if (const auto error = restart_->restart()) {
        logger().error("unable to restart computer: %d", error.value());
        return false;
    }
    logger().info("computer is going to restart");
    return true;
}

void RebootControllerLinux::openUrl(std::string const& url) const
{
    // The address comes from the backend: only a web page is opened.
    if (!osapi::isWebUrl(url)) {
        logger().warning("refused to open url: '%s'", url.c_str());
        return;
    }
    // A failure to open is only logged, and the caller learns nothing of it.
    if (const auto error = urlOpener_->openUrl(url))
        logger().error("unable to open url: %s", error.message().c_str());
}

std::unique_ptr<IRebootController> IRebootController::create(ISessionController& sessionController,
                                                             interprocess::IIpcController& ipcController,
                                                             std::unique_ptr<common::IRebootParams> rebootParams,
                                                             std::unique_ptr<common::ILogger> logger,
                                                             common::events::IEventBus& eventBus)
{
    // Builds the Linux controller with a system restart and a URL opener, each made from settings
    // read from the system.
    return std::make_unique<RebootControllerLinux>(
        sessionController, ipcController, std::move(rebootParams), std::move(logger), eventBus,
        osapi::createSystemRestart(osapi::SystemRestartSettings::fromSystem()),
        osapi::createUrlOpener(osapi::UrlOpenerSettings::fromSystem()));
}

} // namespace corvale::service
