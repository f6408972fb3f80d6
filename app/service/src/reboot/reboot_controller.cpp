// The reboot controller's shared part (service/reboot/reboot_controller.h).
#include "service/reboot/reboot_controller.h"

#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/util/assertion.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "systeminfo/system_information.h"

namespace corvale::service {
namespace {

namespace ipc = interprocess::ipcmessages;
using common::reboot::RebootMode;

// Names of the metric records for coming online in safe mode and for giving up there.
constexpr char kOnlineInSafeMode[] = "reboot-online-in-safe-mode";
constexpr char kOfflineInSafeMode[] = "reboot-offline-in-safe-mode";

// The name is returned even when it is "Unknown", if the assertion does not stop the program.
std::string modeName(RebootMode mode)
{
    auto name = common::reboot::toString(mode);
    if (name == "Unknown")
        BOOST_ASSERT_MSG(false, "Unknown reboot mode");
    return name;
}

char const* powerOffName(ipc::RebootByUser::Type type)
{
    static constexpr char const* kNames[] = {"Restart", "Logout", "Shutdown", "Sleep"};
    const auto index = static_cast<std::size_t>(type);
    // The enum value is used as an index: a value of 2 gives "Shutdown", and a value past the
    // table gives "Unknown".
    return index < std::size(kNames) ? kNames[index] : "Unknown";
}

} // namespace

AbstractRebootController::AbstractRebootController(ISessionController& sessionController,
                                                   interprocess::IIpcController& ipcController,
                                                   std::unique_ptr<common::IRebootParams> rebootParams,
                                                   std::unique_ptr<common::ILogger> logger,
                                                   common::events::IEventBus& eventBus)
    : sessionController_(sessionController),
      ipcController_(ipcController),
      rebootParams_(std::move(rebootParams)),
      logger_(std::move(logger)),
      metrics_(std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_.get())),
      eventBus_(eventBus)
{
    // Both registrations are undone by stop.
    ipcController_.addObserver(this);
    sessionController_.addObserver(this);
}

AbstractRebootController::~AbstractRebootController()
{
    // Called by its qualified name, so this class's stop runs.
    AbstractRebootController::stop();
}

bool AbstractRebootController::stop()
{
    // When the base stop reports false, the observers stay registered and false is returned.
    if (!IRebootController::stop())
        return false;
    ipcController_.removeObserver(this);
    sessionController_.removeObserver(this);
    return true;
}

// The mode is saved before preparing; only when preparation succeeds is the rebooted flag set and
// the session stopped with AgentRebootRequest.
void AbstractRebootController::onSessionControllerRebootRequestReceived(RebootMode mode)
{
    logger_->info("reboot request received, mode: %s", modeName(mode).c_str());
    if (!rebootParams_->setRebootMode(mode)) {
        logger_->error("Unable to set reboot mode param");
        return;
    }
    if (prepareReboot(mode)) {
        rebootParams_->setRebooted(true);
        sessionController_.stopSession(common::AttendedStopReasonType::AgentRebootRequest);
        return;
    }
    logger_->error("Unable to prepare reboot");
    // Clears the saved mode so a failed preparation leaves none behind.
    if (!rebootParams_->setRebootMode(std::nullopt))
        logger_->error("Unable to remove reboot mode param");
}

void AbstractRebootController::onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json)
{
    const auto message = ipc::IpcMessage::FromString(json);
    auto const* powerOff = message.get<ipc::RebootByUser>();
    // A refused sender is logged where the service routes its messages.
    if (powerOff == nullptr || !ipc::isListedSender(message, from))
        return;
    logger_->info("%s notification received", powerOffName(powerOff->rebootType));
    // Marked before the event is posted, so the next connection may open the chat address.
    rebootParams_->setRebooted(true);
    using State = common::events::LogonSessionChangeEvent::State;
    // Logout becomes SignedOut; every other type becomes EndSession.
    const auto state = powerOff->rebootType == ipc::RebootByUser::Type::Logout ? State::SignedOut : State::EndSession;
    eventBus_.post(std::make_shared<common::events::LogonSessionChangeEvent>(
        state, common::events::LogonSessionChangeEvent::kNoSession));
}

void AbstractRebootController::onSessionControllerConnected(interprocess::ipcmessages::ProxyInfo)
{
    if (rebootParams_->isRebooted()) {
        // The flag is cleared only after a non-empty address has been opened; with no address it
        // stays set.
        if (const auto url = rebootParams_->getChatUrl(); !url.empty()) {
            logger_->info("opening url: '%s'", url.c_str());
            openUrl(url);
            rebootParams_->setRebooted(false);
        }
    }
    // Once set, checkSafeModeTimeout never reboots.
    connectedOnce_ = true;
    // Recorded on each connection while rebooted to safe mode.
    if (isRebootedToSafeMode())
        metrics_->addRecord(common::metrics::Record(kOnlineInSafeMode));
}

void AbstractRebootController::onSessionControllerConnecting(bool)
{
    checkSafeModeTimeout();
}

void AbstractRebootController::onSessionControllerDone(common::AttendedStopReason const&)
{
    checkSafeModeTimeout();
}

void AbstractRebootController::checkSafeModeTimeout()
{
    if (!isRebootedToSafeMode() || connectedOnce_)
        return;
    const auto timeout = std::chrono::milliseconds(rebootParams_->getSafeModeTimeout());
    // A negative timeout disables the check. For example, a timeout count of 600000 reboots once
    // uptime() reaches 600001, but not at 600000.
    if (timeout.count() < 0 || static_cast<std::uint64_t>(timeout.count()) >= uptime())
        return;
    logger_->warning("Connection timed out in safe mode, initiate reboot to normal mode");
    metrics_->addRecord(std::move(common::metrics::Record(kOfflineInSafeMode).add("reason", "Connection timeout")));
    // Takes the same path as a reboot request from the session, with Normal mode.
    onSessionControllerRebootRequestReceived(RebootMode::Normal);
}

void AbstractRebootController::onSessionControllerSetSafeModeTimeout(std::chrono::minutes timeout)
{
    rebootParams_->setSafeModeTimeout(timeout);
    // Cast to unsigned to match %u.
    logger_->info("Safe mode timeout set to %u minutes", static_cast<unsigned>(timeout.count()));
}

std::uint64_t AbstractRebootController::uptime() const
{
    // Builds a new SystemInformation, with its own logger, on each call.
    return platform::SystemInformation(common::ILogger::create("SystemInformation")).GetUptime();
}

} // namespace corvale::service
