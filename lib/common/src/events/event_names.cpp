/*
 * Turns enum values into names by indexing a table with the value, and gives "Unknown" for any
 * value outside the table.
 */
#include <array>

#include "common/events/events.h"

namespace common {

namespace {

// The name at index `value`, or "Unknown" outside the table.
template <std::size_t N>
std::string_view nameOf(std::array<std::string_view, N> const& names, std::int32_t value)
{
    // A negative value, or one at or past N (such as 13 for a 13-entry table), gives "Unknown".
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[static_cast<std::size_t>(value)] : "Unknown";
}

} // namespace

namespace events {

std::string_view toString(LogonSessionChangeEvent::State state)
{
    // Each name's position is the State value it stands for.
    static constexpr std::array<std::string_view, 13> kNames = {
        "Locked",       "Unlocked",          "SignedIn",           "SignedOut",        "EndSession",
        "ChangeSession", "PrepareToShutdown", "ShutdownCancelled", "RDPSignedIn",      "RDPSignedOut",
        "ConsoleDisconnected", "ConsoleConnected", "UnfilteredStateChanges"};
    return nameOf(kNames, static_cast<std::int32_t>(state));
}

} // namespace events

} // namespace common
