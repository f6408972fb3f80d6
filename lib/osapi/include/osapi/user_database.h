#pragma once
// The system's user database.

#include <sys/types.h>

#include <optional>
#include <string>

namespace osapi {

struct UserEntry {
    uid_t uid = 0;
    gid_t gid = 0; // the primary group
    std::string name;
    std::string home;
    std::string shell;
};

// The entry of user `uid`; nullopt when there is none or the database can't
// be read.
std::optional<UserEntry> lookupUser(uid_t uid);

} // namespace osapi
