/*
 * Both permission questions go to osapi::isPermissionGranted, and each request function just
 * repeats its check, so a request never changes the answer.
 */
#include "privileges/privacy_permissions.h"

#include "osapi/privacy_permissions.h"

namespace common::util {

bool checkScreenRecordingPermission()
{
    return osapi::isPermissionGranted(osapi::PrivacyPermission::ScreenRecording);
}

bool requestScreenRecordingPermission()
{
    return checkScreenRecordingPermission();
}

bool checkAccessibilityPermission()
{
    return osapi::isPermissionGranted(osapi::PrivacyPermission::Accessibility);
}

bool requestAccessibilityPermission()
{
    return checkAccessibilityPermission();
}

} // namespace common::util
