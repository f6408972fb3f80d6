/*
 * Converts between the project's log levels and spdlog's by numeric value, and names a level.
 */
#include "common/logging/log_level.h"

#include <spdlog/common.h>

namespace common {

spdlog::level::level_enum logLevelToSpdlogLevel(LogLevel level)
{
    const auto value = static_cast<std::int32_t>(level);
    // Values 0 to 6 map one to one, and any other value falls back to warning.
    if (value < 0 || value > 6)
        return spdlog::level::warn;
    return static_cast<spdlog::level::level_enum>(value);
}

LogLevel spdlogLevelToLogLevel(spdlog::level::level_enum level)
{
    const auto value = static_cast<int>(level);
    if (value < 0 || value > 6)
        return LogLevel::warning;
    return static_cast<LogLevel>(value);
}

std::string_view logLevelName(LogLevel level)
{
    // The name comes from spdlog, so an out-of-range level is named as warning.
    const auto name = spdlog::level::to_string_view(logLevelToSpdlogLevel(level));
    return {name.data(), name.size()};
}

} // namespace common
