#pragma once
// The screen-lock listener: tells a service process each time the screen of
// this login session is locked or unlocked.
//
// The user-interface processes live in the customer's login session and make
// one at start-up: the session window for the target Attended, the agent's
// menu-bar process for CustomerAttendedApp or Unattended. It follows
// kScreenLockedNotice and kScreenUnlockedNotice on the machine's
// notification hub (osapi/notification_hub.h) and sends each one to the
// target as the interprocess message ScreenLockEvent with ScreenLock or
// ScreenUnlock, in the order they were posted.
//
// When it is made it first sends the current state once: ScreenLock when
// nobody (or the login window) is at the console, otherwise ScreenLock or
// ScreenUnlock as the desktop session (osapi/desktop_session.h) says.
// Messages to a service that is not connected yet wait in the controller.
//
// Make it, use it and destroy it on the main thread, after the process's
// application object exists: notices are handed to the main loop and
// onScreenLockEvent runs there. Once it is destroyed nothing more is sent.

#include <memory>

#include "common/application/application_type.h"
#include "common/logging/ilogger.h"
#include "interprocess/types/session_change_event.h"

namespace interprocess {
class IIpcController;
}

namespace common {

class IScreenLockNotificationListener {
public:
    virtual ~IScreenLockNotificationListener() = default;

    // Logs the event's name at debug level and sends ScreenLockEvent with it
    // to the target, unchanged.
    virtual void onScreenLockEvent(SessionChangeEvent const& event) = 0;

    // `controller` must outlive the listener; `logger` is the component
    // logger "ScreenLockNotificationListener".
    static std::unique_ptr<IScreenLockNotificationListener> create(ApplicationType const& target,
                                                                   interprocess::IIpcController& controller,
                                                                   std::unique_ptr<ILogger> logger);
};

} // namespace common
