#pragma once
// Wakes the X display up as user activity would: the screen saver's idle
// time starts again and, where the server has DPMS, the monitors are
// switched on.

#include <optional>
#include <string>

namespace osapi {

// The X server `displayName` (DISPLAY when none); false when it cannot be
// reached or refuses the request.
bool wakeUpDisplay(std::optional<std::string> const& displayName = std::nullopt);

} // namespace osapi
