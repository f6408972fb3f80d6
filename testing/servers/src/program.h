#pragma once
// Where a server program is installed.

#include <filesystem>
#include <initializer_list>
#include <string>

namespace servers {

// The first of `candidates` that exists; empty when none does.
inline std::string installedProgram(std::initializer_list<const char*> candidates)
{
    for (const char* candidate : candidates)
        if (std::filesystem::exists(candidate))
            return candidate;
    return {};
}

} // namespace servers
