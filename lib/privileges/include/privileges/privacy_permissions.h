#pragma once
// Whether this process may capture the screen and post input events
// (osapi/privacy_permissions.h says how the desktop answers). The
// remote-control process's permission requester registers each pair of
// (request, check) functions and asks again until the permission is granted.
//
// None of them fails: a missing permission is false. Each blocks while the
// display answers.

namespace common::util {

bool checkScreenRecordingPermission();
// The same question as the check; the desktop has no prompt that grants it.
bool requestScreenRecordingPermission();

bool checkAccessibilityPermission();
// The same question as the check; the desktop has no prompt that grants it.
bool requestAccessibilityPermission();

} // namespace common::util
