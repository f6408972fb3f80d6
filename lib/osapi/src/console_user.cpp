/*
 * Turns desktop session state into the active user: nobody without a console user or at the login
 * window, and root with an empty name and uid 0. The other functions are shorthands over a new
 * session.
 */
#include "osapi/console_user.h"

#include "osapi/desktop_session.h"

namespace common::util {

MacConsoleUser consoleUserOf(osapi::DesktopSessionState const& state)
{
    if (!state.consoleUser || state.atLoginWindow)
        return {};
    auto const& user = *state.consoleUser;
    if (user.uid == 0)
        return {"", 0, user.gid};
    return {user.name, user.uid, user.gid};
}

MacConsoleUser GetActiveUser(osapi::IDesktopSession const& session)
{
    return consoleUserOf(session.state());
}

MacConsoleUser GetActiveUser()
{
    return GetActiveUser(*osapi::createDesktopSession());
}

std::uint32_t GetActiveUserId()
{
    return GetActiveUser().uid;
}

std::string GetActiveUsername()
{
    return GetActiveUser().name;
}

} // namespace common::util
