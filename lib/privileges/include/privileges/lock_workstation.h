#pragma once
// Locking the screen at once, as the session window does when the service
// asks it to before remote control starts.

namespace common::util {

// Where the lock-screen library is loaded from (mapped through
// osapi::systemPath()); standins/login builds it.
inline constexpr const char* kLoginFrameworkPath =
    "/System/Library/PrivateFrameworks/login.framework/Versions/Current/login";

// Loads the lock-screen library, calls its lock function and unloads it again.
// True when the function reported success (status 0). A library or function
// that can't be found, and a non-zero status, are logged as warnings through
// the component logger "lockWorkstation" and give false.
bool lockWorkstation();

} // namespace common::util
