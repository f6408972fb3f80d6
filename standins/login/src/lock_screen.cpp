/*
 * Reads the console session state, marks it locked in the session file, then announces the lock.
 */
#include "login/lock_screen.h"

#include "osapi/desktop_session.h"
#include "osapi/notification_hub.h"

extern "C" __attribute__((visibility("default"))) std::int32_t SACLockScreenImmediate()
{
    auto state = osapi::createDesktopSession()->state();
    if (!state.consoleUser || state.atLoginWindow)
        return kLockScreenNoSession;
    if (state.locked)
        return 0;
    state.locked = true;
    // The file is written before the notice is posted, so a hub failure still leaves the session
    // locked.
    if (const auto error =
            osapi::writeDesktopSessionFile(osapi::DesktopSessionSettings::fromEnvironment().sessionFile, state))
        return error.value();
    return osapi::createNotificationHub()->post({osapi::kScreenLockedNotice}) ? 0 : kLockScreenNotAnnounced;
}
