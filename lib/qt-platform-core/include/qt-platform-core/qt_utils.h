#pragma once
// Small facts the Qt library knows about the system.

#include <string>

namespace QtUtils {

// The system time zone's display name for standard time, long form, in the
// default locale (UTF-8): a readable name such as "Central European Standard
// Time", not a zone identifier.
std::string getTimeZone();

} // namespace QtUtils
