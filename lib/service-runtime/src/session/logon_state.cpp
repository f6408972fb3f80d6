/*
 * Works out the logon state from the console user of a desktop session, the calling user's uid,
 * the service mode and the last logon event.
 */
#include "service-runtime/session/logon_state.h"

#include <unistd.h>

#include "osapi/console_user.h"
#include "osapi/desktop_session.h"

namespace common::util {

const char* toString(LogonState state)
{
    switch (state) {
    case LogonState::Unknown:
        return "Unknown";
    case LogonState::None:
        return "None";
    case LogonState::Lock:
        return "Lock";
    case LogonState::Logon:
        return "Logon";
    }
    return "Undefined";
}

LogonState getLogonState(osapi::IDesktopSession const& session, std::uint32_t callerUid, bool serviceMode,
                         events::LogonSessionChangeEvent::State lastState)
{
    using State = events::LogonSessionChangeEvent::State;
    const auto state = session.state();
    const auto user = consoleUserOf(state);
    // A console user with uid 0 is reported as Logon before the caller or the history is
    // considered.
    if (user.uid == 0)
        return LogonState::Logon;
    // The caller is the console user, so the session's own lock flag decides.
    if (callerUid == user.uid)
        return state.locked ? LogonState::Lock : LogonState::None;
    // Another user is at the console. A last event of unlock or sign-in means not locked;
    // otherwise only service mode reports Lock.
    if (lastState == State::Unlocked || lastState == State::SignedIn)
        return LogonState::None;
    return serviceMode ? LogonState::Lock : LogonState::None;
}

LogonState getLogonState(bool serviceMode, events::LogonSessionChangeEvent::State lastState)
{
    // Uses a new desktop session and this process's real uid.
    return getLogonState(*osapi::createDesktopSession(), ::getuid(), serviceMode, lastState);
}

} // namespace common::util
