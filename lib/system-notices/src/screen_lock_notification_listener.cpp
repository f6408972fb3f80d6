#include "system-notices/screen_lock_notification_listener.h"

#include <string>

#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "common/util/main_thread_relay.h"
#include "osapi/console_user.h"
#include "osapi/desktop_session.h"
#include "osapi/notification_hub.h"

namespace common {

namespace {

class ScreenLockNotificationListener final : public IScreenLockNotificationListener {
public:
    ScreenLockNotificationListener(ApplicationType target, interprocess::IIpcController& controller,
                                   std::unique_ptr<ILogger> logger)
        : target_(target), controller_(controller), logger_(std::move(logger)),
          subscription_(osapi::createNotificationHub()->subscribe(
              {osapi::kScreenLockedNotice, osapi::kScreenUnlockedNotice},
              [this](osapi::Notice const& notice) {
                  // Any notice name other than the locked notice becomes ScreenUnlock.
                  const auto event = notice.name == osapi::kScreenLockedNotice ? SessionChangeEvent::ScreenLock
                                                                                : SessionChangeEvent::ScreenUnlock;
                  // The event is captured by value, so the posted task doesn't depend on the
                  // notice after the callback returns.
                  relay_.post([this, event] { onScreenLockEvent(event); });
              }))
    {
        if (!subscription_)
            logger_->error("Cannot follow screen lock notifications");
        // The initial state is sent synchronously from the constructor. Notices that arrive after
        // subscribing are queued on the main loop, so they reach the target after it. The initial
        // state is sent even when subscribing failed.
        sendInitialLoginScreenState();
    }

    ~ScreenLockNotificationListener() override
    {
        // No notice arrives after this; the relay then drops those not yet handled.
        subscription_.reset();
    }

    void onScreenLockEvent(SessionChangeEvent const& event) override
    {
        logger_->debug("%s", std::string(toString(event)).c_str());
        controller_.send(target_, interprocess::ipcmessages::IpcMessage(
                                      interprocess::ipcmessages::ScreenLockEvent{event})
                                      .ToString());
    }

private:
    void sendInitialLoginScreenState()
    {
        // A console user with uid 0 counts as nobody, and sends ScreenLock without reading
        // `locked`.
        const auto session = osapi::createDesktopSession()->state();
        // Nobody at the console: the login window is shown, which counts as locked.
        if (util::consoleUserOf(session).uid == 0) {
            onScreenLockEvent(SessionChangeEvent::ScreenLock);
            return;
        }
        // This debug line adds to the one in onScreenLockEvent, so the initial state gives two
        // debug lines.
        logger_->debug(session.locked ? "ScreenLock" : "ScreenUnlock");
        onScreenLockEvent(session.locked ? SessionChangeEvent::ScreenLock : SessionChangeEvent::ScreenUnlock);
    }

    const ApplicationType target_;
    interprocess::IIpcController& controller_;
    const std::unique_ptr<ILogger> logger_;
    MainThreadRelay relay_;
    std::unique_ptr<osapi::INotificationHub::Subscription> subscription_;
};

} // namespace

std::unique_ptr<IScreenLockNotificationListener> IScreenLockNotificationListener::create(
    ApplicationType const& target, interprocess::IIpcController& controller, std::unique_ptr<ILogger> logger)
{
    return std::make_unique<ScreenLockNotificationListener>(target, controller, std::move(logger));
}

} // namespace common
