#pragma once
// The user logged in at the machine's console: the login session shown on
// screen. The answer comes from the desktop-session source
// (osapi/desktop_session.h), the same one the scheduler watches for changes.

#include <cstdint>
#include <string>

namespace osapi {
class IDesktopSession;
struct DesktopSessionState;
} // namespace osapi

namespace common::util {

// A uid of 0 means that nobody is logged in at the console (the login window
// is shown); the name is then empty.
struct MacConsoleUser {
    std::string name; // UTF-8 short user name
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;

    bool operator==(MacConsoleUser const&) const = default;
};

// The console user by the rule above: nobody, the login window and root all
// read as uid 0 with an empty name (root's group is kept).
MacConsoleUser consoleUserOf(osapi::DesktopSessionState const& state);

MacConsoleUser GetActiveUser();
MacConsoleUser GetActiveUser(osapi::IDesktopSession const& session);
std::uint32_t GetActiveUserId();
std::string GetActiveUsername();

} // namespace common::util
