#include "osapi/user_database.h"

#include <pwd.h>

#include <cerrno>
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
    if (error != 0 || !found)
        return std::nullopt;
    const auto text = [](const char* field) { return std::string(field ? field : ""); };
    return UserEntry{found->pw_uid, found->pw_gid, text(found->pw_name), text(found->pw_dir), text(found->pw_shell)};
}

} // namespace osapi
