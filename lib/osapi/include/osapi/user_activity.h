#pragma once
// A user activity: while one is held, the desktop neither blanks nor locks
// the screen for idleness and the display does not go to sleep, as if the
// user were at the keyboard. The session window holds one for its whole
// life, so that a support session is not interrupted by the screen saver.
//
// On X11 the activity suspends the screen saver (XScreenSaverSuspend) on a
// connection of its own to the display, for as long as the object lives;
// the server ends the suspension by itself when the process goes.

#include <memory>
#include <optional>
#include <string>

namespace osapi {

class IUserActivity {
public:
    // Ends the activity.
    virtual ~IUserActivity() = default;
};

// Begins an activity for `reason` on `display` (empty: DISPLAY). Null when
// the display cannot be reached or has no screen-saver extension.
std::unique_ptr<IUserActivity> beginUserActivity(std::string const& reason,
                                                 std::optional<std::string> const& display = std::nullopt);

} // namespace osapi
