#pragma once

#include <cstdint>

namespace common::util {

// The console's logon state.
enum class LogonState : std::int32_t {
    Unknown = 0,
    None = 1,
    Lock = 2,
    Logon = 3,
};

// "Unknown", "None", "Lock", "Logon"; "Undefined" for any other value.
const char* toString(LogonState state);

} // namespace common::util
