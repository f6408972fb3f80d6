#pragma once
// The lock-screen library's one function. Programs load the library by path
// and look the function up by name; they rely only on its taking no arguments
// and returning 0 when the screen is locked.
//
// It locks the desktop session at the console: it sets "locked" in the
// desktop-session file (osapi/desktop_session.h), unless the session is
// locked already, and posts kScreenLockedNotice on the notification hub
// (osapi/notification_hub.h), so that every process following screen locks
// hears of it. Statuses:
//   0                          locked, or it was locked already
//   kLockScreenNoSession       nobody is logged in at the console, or the
//                              login window is shown: nothing to lock
//   kLockScreenNotAnnounced    locked, but the hub refused the notice
//   an errno value (positive)  the session file could not be written

#include <cstdint>

inline constexpr std::int32_t kLockScreenNoSession = -1;
inline constexpr std::int32_t kLockScreenNotAnnounced = -2;

extern "C" std::int32_t SACLockScreenImmediate();
