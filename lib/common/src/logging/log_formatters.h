#pragma once
// Line formats of the log sinks.

#include <memory>
#include <string>

#include <spdlog/formatter.h>

namespace common {

// "[%Y-%m-%d %H:%M:%S.%e] [%}] [%P] [%t] [%l] [%{] [%n] %*", local time.
std::unique_ptr<spdlog::formatter> makeFileFormatter(std::string const& globalLoggerName);

// Each line as one JSON log event followed by a line feed.
std::unique_ptr<spdlog::formatter> makeJsonEventFormatter();

} // namespace common
