#pragma once
// launchd domains ("system", "gui/<uid>", "loginwindow"), service targets
// ("<domain>/<label>") and the user a domain's jobs run as.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launchd {

struct Domain {
    enum class Kind { System, Gui, LoginWindow };
    Kind kind = Kind::System;
    std::uint32_t uid = 0;  // the user of a "gui/<uid>" domain; 0 otherwise

    // "system", "gui/<uid>" or "loginwindow".
    std::string name() const;
    // The session type a LimitLoadToSessionType list must name to load a job
    // here: "System", "Aqua" or "LoginWindow".
    std::string_view sessionType() const;
    // The user the domain's jobs belong to (root for system and login window).
    std::uint32_t userId() const { return kind == Kind::Gui ? uid : 0; }

    bool operator==(Domain const&) const = default;
};

// A domain target as launchctl takes it; nullopt when it names no domain.
std::optional<Domain> parseDomain(std::string_view text);

struct ServiceTarget {
    Domain domain;
    std::string label;
};

// Splits "<domain>/<label>". nullopt when the domain part names no domain;
// the label is returned as it stands (check it with validLabel).
std::optional<ServiceTarget> parseServiceTarget(std::string_view text);

// A label is non-empty and holds no control characters.
bool validLabel(std::string_view label);

// What a job needs to run as a given user.
struct UserAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::string shell;
    std::vector<gid_t> groups;  // supplementary groups, primary group included
};

// Looks a user up in the user database; nullopt when there is no such user.
std::optional<UserAccount> lookupUser(std::uint32_t uid);

} // namespace launchd
