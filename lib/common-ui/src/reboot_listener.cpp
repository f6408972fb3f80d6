/*
 * Subscribes to the notification hub's power-off notices, carries each notice's code onto the main
 * thread through a relay, maps it to a RebootType and passes it to the RebootListener's handler.
 * RebootListener owns a RebootNotificationListener, makes itself the delegate and subscribes in
 * its constructor, then unsubscribes before dropping it in its destructor. rebootTypeName turns a
 * type into a printable name.
 */
#include "common-ui/reboot_listener.h"

#include "common/logging/ilogger.h"
#include "common/util/main_thread_relay.h"
#include "osapi/notification_hub.h"

// Follows the hub's power-off notices and hands each to its delegate on the
// main thread.
class RebootNotificationListener {
public:
    RebootNotificationListener() : hub_(osapi::createNotificationHub()) {}
    ~RebootNotificationListener() { unsubscribe(); }

    void setDelegate(IRebootListener* delegate) { delegate_ = delegate; }

    void subscribe()
    {
        // The hub callback may run on any thread, so it only copies the code into a task;
        // powerOffNote always runs later on the main thread.
        subscription_ = hub_->subscribe({osapi::kPowerOffNotice}, [this](osapi::Notice const& notice) {
            relay_.post([this, reason = notice.code] { powerOffNote(reason); });
        });
        // A failed subscription leaves subscription_ null; the listener then reports nothing, and
        // only this log shows it.
        if (!subscription_)
            common::ILogger::create("RebootListener")->error("Cannot follow power-off notifications");
    }

    // No notice is handled after this returns.
    void unsubscribe() { subscription_.reset(); }

private:
    void powerOffNote(std::uint64_t reason)
    {
        if (delegate_)
            delegate_->onPowerOffNotification(rebootTypeOfPowerOffReason(reason));
    }

    const std::unique_ptr<osapi::INotificationHub> hub_;
    IRebootListener* delegate_ = nullptr;
    // Members are destroyed in reverse order, so subscription_ goes before relay_ and hub_ even
    // without the destructor's unsubscribe().
    common::MainThreadRelay relay_;
    std::unique_ptr<osapi::INotificationHub::Subscription> subscription_;
};

const char* rebootTypeName(IRebootListener::RebootType type)
{
    // There is no default case, so a value outside the four enumerators leaves the switch and gets
    // "Unknown".
    switch (type) {
    case IRebootListener::Restart:
        return "Restart";
    case IRebootListener::Logout:
        return "Logout";
    case IRebootListener::Shutdown:
        return "Shutdown";
    case IRebootListener::Sleep:
        return "Sleep";
    }
    return "Unknown";
}

IRebootListener::RebootType rebootTypeOfPowerOffReason(std::uint64_t reason)
{
    using osapi::PowerOffReason;
    // The comparison uses all 64 bits, so a code that only matches in its low bits still falls
    // through to Restart.
    if (reason == static_cast<std::uint64_t>(PowerOffReason::Logout))
        return IRebootListener::Logout;
    if (reason == static_cast<std::uint64_t>(PowerOffReason::Shutdown))
        return IRebootListener::Shutdown;
    if (reason == static_cast<std::uint64_t>(PowerOffReason::Sleep))
        return IRebootListener::Sleep;
    return IRebootListener::Restart;
}

std::unique_ptr<IRebootListener> IRebootListener::create(Handler handler)
{
    return std::make_unique<RebootListener>(std::move(handler));
}

RebootListener::RebootListener(Handler handler)
    : handler_(std::move(handler)), observer_(std::make_unique<RebootNotificationListener>())
{
    // The delegate is set before subscribing, so powerOffNote finds it for the very first notice.
    observer_->setDelegate(this);
    observer_->subscribe();
}

RebootListener::~RebootListener()
{
    // Unsubscribing first stops hub callbacks before the observer, whose delegate is this object,
    // is destroyed.
    observer_->unsubscribe();
    observer_.reset();
}

void RebootListener::onPowerOffNotification(RebootType type)
{
    // An empty handler drops the notice.
    if (handler_)
        handler_(type);
}
