#pragma once
// The system's user database.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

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

// The home folder of this process's user: the database's when it is an
// absolute path, else HOME (empty when neither tells).
std::string homeFolder();

// The groups `user` belongs to (getgrouplist): its primary group and every
// group that names it, as the database lists them. Empty when they cannot be
// read.
std::vector<gid_t> groupsOf(UserEntry const& user);

// The supplementary groups of this process (getgroups).
std::vector<gid_t> processGroups();

// The name of group `gid`; nullopt when there is no such group.
std::optional<std::string> groupName(gid_t gid);

} // namespace osapi
