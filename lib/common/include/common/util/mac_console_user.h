#pragma once

#include <cstdint>
#include <string>

namespace common::util {

// The user logged in at the console.
struct MacConsoleUser {
    std::string name; // UTF-8
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;

    bool operator==(MacConsoleUser const&) const = default;
};

} // namespace common::util
