/*
 * Wraps the reentrant passwd and group lookups: a user by uid, a user's groups, the process's
 * supplementary groups, a group's name, and the home folder. The lookups report failure as an
 * empty result or nullopt, not as an error code. The buffer-based ones grow their buffer step by
 * step up to a cap.
 */
#include "osapi/user_database.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace osapi {

std::optional<UserEntry> lookupUser(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    int error;
    // An entry with many or long fields needs a bigger buffer.
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // The buffer doubles from 16 KiB and stops growing at 1 MiB, so an ERANGE at the cap ends here
    // as nullopt. A uid with no entry also ends here, because found stays null while error is 0.
    if (error != 0 || !found)
        return std::nullopt;
    const auto text = [](const char* field) { return std::string(field ? field : ""); };
    return UserEntry{found->pw_uid, found->pw_gid, text(found->pw_name), text(found->pw_dir), text(found->pw_shell)};
}

std::vector<gid_t> groupsOf(UserEntry const& user)
{
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        // On success, getgrouplist sets count to the number of groups it stored, which trims the
        // vector.
        if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // Too small: count now says how many there are.
        if (count <= static_cast<int>(groups.size()) || count > (1 << 16))
            return {};
        // This is reached only when the reported count grew and stays at most 65536, so each retry
        // is larger and the loop ends.
        groups.resize(static_cast<std::size_t>(count));
    }
}

std::vector<gid_t> processGroups()
{
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return {};
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int read = ::getgroups(count, groups.data());
    // If the second call fails and returns -1, the list is left empty rather than sized from a
    // negative value.
    groups.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return groups;
}

std::optional<std::string> groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    int error;
    // A group with many members needs a bigger buffer.
    while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found || !found->gr_name)
        return std::nullopt;
    return std::string(found->gr_name);
}

std::string homeFolder()
{
    // The passwd home is used when it is absolute; otherwise HOME is used, and an empty string
    // when neither is set.
    if (const auto user = lookupUser(::geteuid()); user && user->home.starts_with('/'))
        return user->home;
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

} // namespace osapi
