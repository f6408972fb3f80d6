/*
 * Names a SessionChangeEvent by using its integer value as an index into a fixed table of names.
 */
#include "interprocess/types/session_change_event.h"

#include <array>
#include <cstdint>

namespace common {

std::string_view toString(SessionChangeEvent event)
{
    // Entry i is the name returned for value i, so reordering the table renames events.
    static constexpr std::array<std::string_view, 10> kNames = {
        "None",       "ScreenLock",  "ScreenUnlock",     "SignOut",         "SignIn",
        "EndSession", "RDPSignedIn", "RDPSignedOut", "ConsoleConnected", "ConsoleDisconnected"};
    auto const value = static_cast<std::int32_t>(event);
    // Negative values and any value from 10 up read as "Unknown"; for example, 3 gives "SignOut"
    // and 10 gives "Unknown".
    return value >= 0 && static_cast<std::size_t>(value) < kNames.size() ? kNames[static_cast<std::size_t>(value)]
                                                                         : "Unknown";
}

} // namespace common
