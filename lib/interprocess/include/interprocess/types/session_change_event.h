#pragma once

#include <cstdint>
#include <string_view>

namespace common {

// A change of the desktop session as processes tell each other about it.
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

// "None" ... "ConsoleDisconnected"; "Unknown" for any other value.
std::string_view toString(SessionChangeEvent event);

} // namespace common
