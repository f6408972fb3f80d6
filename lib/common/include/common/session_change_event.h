#pragma once
// Changes of the desktop session that the user-facing processes report.

#include <cstdint>

namespace common {

enum class SessionChangeEvent : std::int32_t {
    None = 0,
    ScreenLock = 1,
    ScreenUnlock = 2,
    SignOut = 3,
    SignIn = 4,
    EndSession = 5,
    RDPSignedIn = 6,
    RDPSignedOut = 7,
    ConsoleConnected = 8,
    ConsoleDisconnected = 9,
};

} // namespace common
