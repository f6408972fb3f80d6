// The technician's requests that the service answers later: the customer's
// answers to the unattended installation and to the remote-control
// permission, the reboot request, and the data channel's ping settings.

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/util/assertion.h"
#include "protocol-composer/message_composer.h"
#include "service-runtime/settings/build_settings.h"
#include "service/installer/iunattended_installer.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"

namespace corvale::service {

namespace mc = messagecomposer;

namespace {

// Tag of the metric recorded once for each reboot request that arrives, with the mode's name added
// as its "type" field.
constexpr const char* kRebootRequestArrived = "reboot-request-arrived";

} // namespace

void SessionController::requestInstallUnattended(bool decline)
{
    // Whatever the customer answered, the remote-control pause is reported as ended and observers
    // are asked to resume control, before the answer itself reaches the backend.
    calculateAndSendCurrentRcState(RcStateChange::PauseEnded, false);
    notifyObservers(&ISessionControllerClient::onSessionControllerResumeRcRequested);

    // Composes one unattended-deploy event and sends it to the backend. It captures only this, and
    // each copy of it goes by value into the posted task and into the installer's callback.
    const auto report = [this](std::int32_t event) {
        sendToBackend(mc::ComposeUnattendedDeployMessage(UnattendedDeployEvents{event}));
    };
    if (decline) {
        logger_->warning("UnattendedPermissionAnswer: declined");
        report(UnattendedDeployEvents::InstallationFailed);
    } else if (unattendedInstallRequested_) {
        // The saved URL and arguments are copied into the task as they are now, because the
        // request flag is cleared below before the task runs.
        postTask([this, report, url = unattendedDownloadUrl_, arguments = unattendedInstallArgs_] {
            report(UnattendedDeployEvents::InstallationStarted);
            // The installer reports through the callback. Its text is logged as info on success
            // and as an error on failure, and the matching event then goes to the backend.
            installer_->installUnattended(url, arguments, [this, report](bool success, std::string const& text) {
                if (success) {
                    logger_->info("%s", text.c_str());
                    report(UnattendedDeployEvents::InstallationSucceeded);
                } else {
                    logger_->error("%s", text.c_str());
                    report(UnattendedDeployEvents::InstallationFailed);
                }
            });
        });
    } else {
        logger_->error("UnattendedPermissionAnswer: parameters are not saved!");
        report(UnattendedDeployEvents::InstallationFailed);
    }
    // Cleared on every path, so a saved request is answered once. A later answer with no new
    // request finds the flag false and reports InstallationFailed.
    unattendedInstallRequested_ = false;
}

void SessionController::sendRemoteControlPermissionResult(bool decline, bool timeout)
{
    // Timeout wins over decline. For example, timeout true with decline false gives "nouser", and
    // timeout false with decline true gives "denied".
    const char* result = timeout ? "nouser" : decline ? "denied" : "accepted";
    metrics_->addRecord(std::move(common::metrics::Record(common::metrics::Tag::Health::RemoteControlPermissionResponse)
                            .add("version", std::string(common::util::programVersion()))
                            .add("result", std::string(result))
                            .add("logonstate", std::string(common::util::toString(logonState_)))));
    logger_->debug("requestStartSession %s", result);
    // Set when onConnectedRemoteControlPermissionRequest asked the customer. The message carries
    // granted as !decline, together with the timeout flag.
    if (remoteControlPermissionPending_) {
        // What the customer chose: accepted, declined, or nobody there to ask.
        sendToBackend(mc::ComposeRemoteControlPermissionMessage(!decline, timeout));
        return;
    }
    // With no request pending, nothing goes to the backend; in PickedUp the call is only logged.
    if (machine_.currentState() == State::PickedUp)
        logger_->debug("Rc session forced to start");
}

void SessionController::onRebootRequestRecieved(common::reboot::RebootMode mode) const
{
    const auto name = common::reboot::toString(mode);
    // toString names a mode it does not know "Unknown". With assertions enabled that stops here;
    // otherwise the metric is still recorded with that name.
    if (name == "Unknown")
        BOOST_ASSERT_MSG(false, "Unknown reboot mode");
    metrics_->addRecord(std::move(common::metrics::Record(kRebootRequestArrived).add("type", name)));
    // Only the Normal and Force modes reach observers; any other mode is only counted.
    if (mode == common::reboot::RebootMode::Normal || mode == common::reboot::RebootMode::Force)
        notifyObservers(&ISessionControllerClient::onSessionControllerRebootRequestReceived, mode);
}

void SessionController::setDataChannelPingSettings(unsigned period, unsigned timeout)
{
    // Stored as decimal text with no range check, unlike the heartbeat settings. For example, a
    // period of 5000 is kept as "5000".
    sessionParams_.setValue("PingPeriodInMs", std::to_string(period));
    sessionParams_.setValue("PingTimeoutInMs", std::to_string(timeout));
}

} // namespace corvale::service
