#pragma once
// Log levels shared by every logger of the process.

#include <cstdint>
#include <string_view>

#include <spdlog/fwd.h>

namespace common {

enum class LogLevel : std::int32_t {
    trace = 0,
    debug = 1,
    info = 2,
    warning = 3,
    error = 4,
    fatal = 5, // shown as "critical" in output
    off = 6,
};

// Identity on 0..6; anything else maps to warning.
spdlog::level::level_enum logLevelToSpdlogLevel(LogLevel level);
LogLevel spdlogLevelToLogLevel(spdlog::level::level_enum level);

// The name a level has in log output ("trace" ... "critical", "off").
std::string_view logLevelName(LogLevel level);

} // namespace common
