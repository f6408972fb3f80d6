#pragma once
// The temporary system root a whole attended session runs in, as on a
// machine: its folders (the temporary one and the notification hub's open to
// every user), a console user who is not root seated at the console and
// allowed to rewrite the session file (the lock-screen library does), the
// lock-screen library in its place, and the bundle's programs copied where
// that user can reach them. The end-to-end tests and the whole-session
// benchmark of the session window start from it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/console_user.h"
#include "fixtures/temp_dir.h"
#include "osapi/notification_hub.h"
#include "privileges/lock_workstation.h"

namespace uitest {

struct SessionRoot {
    fixtures::TestUser user;              // the console user
    std::filesystem::path home;           // that user's home under the root
    std::filesystem::path sessionFile;    // the desktop session file
    bool sessionFileOwned = false;        // its folder given to the user
};

// Prepares `root` as above, copying each program to its path in `copies`
// (source, destination); `loginLibrary` is the lock-screen library built here.
inline SessionRoot prepareSessionRoot(
    std::filesystem::path const& root, std::filesystem::path const& loginLibrary,
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> const& copies)
{
    namespace fs = std::filesystem;
    ::chmod(root.c_str(), 0755);
    for (const char* folder : {"Library/LaunchAgents", "Library/LaunchDaemons", "var/run", "var/tmp"})
        fs::create_directories(root / folder);
    fs::create_directories(root / fs::path(osapi::kNotificationHubFolder).relative_path());
    for (const char* folder : {"var/tmp", "var/tmp/helmora-notifications"})
        fs::permissions(root / folder, fs::perms::all | fs::perms::sticky_bit);
    SessionRoot prepared;
    prepared.user = fixtures::consoleUserForTests();
    prepared.home = fixtures::seatAtConsole(root, prepared.user);
    prepared.sessionFile = fixtures::desktopSessionFile(root);
    prepared.sessionFileOwned = ::chown(prepared.sessionFile.parent_path().c_str(), prepared.user.account.uid,
                                        prepared.user.account.gid) == 0;
    fixtures::copyProgram(loginLibrary, root / fs::path(common::util::kLoginFrameworkPath).relative_path());
    for (auto const& [source, destination] : copies)
        fixtures::copyProgram(source, destination);
    return prepared;
}

} // namespace uitest
