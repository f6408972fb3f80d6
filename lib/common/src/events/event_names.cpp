#include <array>

#include "common/events/events.h"
#include "common/events/session_change_event.h"

namespace common {

namespace {

// The name at index `value`, or "Unknown" outside the table.
template <std::size_t N>
std::string_view nameOf(std::array<std::string_view, N> const& names, std::int32_t value)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[static_cast<std::size_t>(value)] : "Unknown";
}

} // namespace

std::string_view toString(SessionChangeEvent event)
{
    static constexpr std::array<std::string_view, 10> kNames = {
        "None",       "ScreenLock",  "ScreenUnlock",     "SignOut",         "SignIn",
        "EndSession", "RDPSignedIn", "RDPSignedOut", "ConsoleConnected", "ConsoleDisconnected"};
    return nameOf(kNames, static_cast<std::int32_t>(event));
}

namespace events {

std::string_view toString(LogonSessionChangeEvent::State state)
{
    static constexpr std::array<std::string_view, 13> kNames = {
        "Locked",       "Unlocked",          "SignedIn",           "SignedOut",        "EndSession",
        "ChangeSession", "PrepareToShutdown", "ShutdownCancelled", "RDPSignedIn",      "RDPSignedOut",
        "ConsoleDisconnected", "ConsoleConnected", "UnfilteredStateChanges"};
    return nameOf(kNames, static_cast<std::int32_t>(state));
}

} // namespace events

} // namespace common
