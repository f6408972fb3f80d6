#pragma once
// Whether this process may see the screen and act on it: the two privacy
// permissions the remote-control process needs before it shares the screen
// and posts the technician's input.
//
//   ScreenRecording  the X display opens and a capture of one pixel of its
//                    root window works;
//   Accessibility    the X display opens and offers the XTEST extension,
//                    through which input events are posted.
//
// The desktop has no prompt that grants these; asking for one is asking the
// same question again.
//
// For tests, an override file, systemPath(kPrivacyPermissionOverrideFile),
// answers in place of the display:
//
//   {"screenRecording": false, "accessibility": true}
//
// A member present decides that permission; an absent one leaves it to the
// display. Like the desktop-session file it is believed only when it is a
// regular file of root or of this process's user that nobody else may write.
// A test writes false to see a permission missing and true once it is
// "granted"; every check reads the file again.

#include <filesystem>
#include <optional>
#include <string>

namespace osapi {

// The override file's absolute system path (mapped through systemPath()).
inline constexpr const char* kPrivacyPermissionOverrideFile = "/var/run/helmora/privacy-permissions.json";

enum class PrivacyPermission { ScreenRecording, Accessibility };

struct PrivacyPermissionSettings {
    std::optional<std::string> display; // the X display; none: nothing can be granted
    std::filesystem::path overrideFile; // empty: no override

    // DISPLAY (when set and not empty) and systemPath(kPrivacyPermissionOverrideFile).
    static PrivacyPermissionSettings fromEnvironment();
};

// Never fails: a permission that can't be confirmed is missing (false).
// Blocks while the display answers.
bool isPermissionGranted(PrivacyPermission permission, PrivacyPermissionSettings const& settings);
bool isPermissionGranted(PrivacyPermission permission); // with fromEnvironment()

} // namespace osapi
