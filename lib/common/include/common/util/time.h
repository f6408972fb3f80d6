#pragma once

#include <cstdint>

namespace common::util {

// The system clock in milliseconds since 1970-01-01 00:00 UTC.
std::int64_t getCurrentTimeInMSecs();

// The local time zone's current offset from UTC in seconds, exactly (UTC+5:30
// gives 19800, UTC-3:30 gives -12600). Follows changes of the TZ variable.
long getUtcOffsetSeconds();

} // namespace common::util
