/*
 * Implements the power-event logger. The constructor makes a logger and a notification hub, then
 * subscribes to power notices. Each notice is posted through a main-thread relay, so powerEvent
 * runs on the main loop. There it logs a line and, for sleep queries and sleep announcements,
 * answers through the same hub. A failed subscription leaves a null subscription, and the failure
 * is logged once.
 */
#include "system-notices/power_event_logger.h"

#include <fmt/format.h>

#include "common/logging/ilogger.h"
#include "common/util/main_thread_relay.h"
#include "osapi/notification_hub.h"

namespace {

using osapi::PowerMessage;

class PowerEventLogger final : public IPowerEventLogger {
public:
    // Members are initialised in declaration order, so logger_, hub_ and relay_ exist before the
    // subscription's callback can post anything.
    PowerEventLogger()
        : logger_(common::ILogger::create("PowerEvent")), hub_(osapi::createNotificationHub()),
          subscription_(hub_->subscribe({osapi::kPowerNotice}, [this](osapi::Notice const& notice) {
              relay_.post([this, notice] { powerEvent(notice.code, notice.argument); });
          }))
    {
        if (!subscription_)
            logger_->error("IORegisterForSystemPower failed");
    }

    // Ends the subscription while the relay, the hub and the logger still exist.
    ~PowerEventLogger() override { subscription_.reset(); }

private:
    void powerEvent(std::uint64_t messageType, std::uint64_t argument)
    {
        // A code that matches none of the cases falls out of the switch to the warning below.
        switch (static_cast<PowerMessage>(messageType)) {
        case PowerMessage::CanSystemSleep:
            osapi::allowPowerChange(*hub_, argument);
            return;
        case PowerMessage::SystemWillSleep:
            logger_->info("System is entering sleep mode.");
            osapi::allowPowerChange(*hub_, argument);
            return;
        case PowerMessage::SystemWillNotSleep:
            logger_->info("Sleep has been cancelled.");
            return;
        case PowerMessage::SystemHasPoweredOn:
            logger_->info("System has powered on or resumed from sleep mode.");
            return;
        case PowerMessage::SystemWillPowerOn:
            logger_->info("System will power on.");
            return;
        }
        // Example: code 0x12 with argument 0xdead0 gives "Unhandled system power event 12,
        // argument 0xdead0".
        logger_->log(common::LogLevel::warning,
                     fmt::format("Unhandled system power event {:x}, argument {}", messageType,
                                 fmt::ptr(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(argument)))));
    }

    const std::unique_ptr<common::ILogger> logger_;
    const std::unique_ptr<osapi::INotificationHub> hub_;
    common::MainThreadRelay relay_;
    std::unique_ptr<osapi::INotificationHub::Subscription> subscription_;
};

} // namespace

std::unique_ptr<IPowerEventLogger> IPowerEventLogger::create()
{
    return std::make_unique<PowerEventLogger>();
}
