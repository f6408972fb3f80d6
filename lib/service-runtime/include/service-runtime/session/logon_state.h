#pragma once

#include <cstdint>

#include "common/events/events.h"

namespace osapi {
class IDesktopSession;
}

namespace common::util {

// The console's logon state.
enum class LogonState : std::int32_t {
    Unknown = 0,
    None = 1,  // a user is logged in and the screen is not locked
    Lock = 2,  // the screen is locked
    Logon = 3, // nobody is logged in; the login window is shown
};

// "Unknown", "None", "Lock", "Logon"; "Undefined" for any other value.
const char* toString(LogonState state);

// The console's state as the calling process can tell it. Nobody at the
// console gives Logon. A process of the console user's own session sees
// whether its screen is locked. Any other process (a root daemon) cannot, and
// goes by `lastState`, the last logon-session change the caller heard of:
// Unlocked or SignedIn give None; anything else gives Lock in service mode
// and None otherwise. Never Unknown.
LogonState getLogonState(bool serviceMode, events::LogonSessionChangeEvent::State lastState);
// The same for a caller running as `callerUid`, asking `session`.
LogonState getLogonState(osapi::IDesktopSession const& session, std::uint32_t callerUid, bool serviceMode,
                         events::LogonSessionChangeEvent::State lastState);

} // namespace common::util
