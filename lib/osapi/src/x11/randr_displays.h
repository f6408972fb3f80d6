#pragma once
// The displays of a connection's screen (see osapi/displays.h).

#include <optional>
#include <vector>

#include "osapi/displays.h"
#include "x11/connection.h"

namespace osapi::x11 {

std::optional<std::vector<DisplayDescription>> listDisplays(Connection& connection);

} // namespace osapi::x11
