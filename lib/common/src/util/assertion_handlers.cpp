// The handlers Boost's assertion macros call in this program (enabled with
// BOOST_ENABLE_ASSERT_HANDLER): log the failure and let execution continue.

#include <fmt/format.h>

#include "common/logging/ilogger.h"
#include "common/util/assertion.h"

namespace boost {

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line)
{
    auto logger = common::ILogger::create("assert");
    if (msg == nullptr)
        logger->log(common::LogLevel::error,
                    fmt::format("{}:{} Assertion failed:({}) in function {}", file, line, expr, function));
    else
        logger->log(common::LogLevel::error, fmt::format("{}:{} Assertion failed:({}) with message: \"{}\" in function {}",
                                                         file, line, expr, msg, function));
}

void assertion_failed(char const* expr, char const* function, char const* file, long line)
{
    assertion_failed_msg(expr, nullptr, function, file, line);
}

} // namespace boost
