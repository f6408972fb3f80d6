#pragma once
// What every exported role entry point does before its role's main function.

#include <string>
#include <vector>

namespace common {

using RoleMain = int (*)(std::vector<std::string> const& arguments);

// Has the allocator keep large blocks for reuse (osapi/memory_reuse.h),
// initialises the crypto library without loading its configuration file,
// turns argc/argv into a vector and returns `roleMain`'s result unchanged.
int runRoleEntry(int argc, char** argv, RoleMain roleMain);

} // namespace common

// Defines the exported C entry point `entry` that runs `roleMain`.
#define HELMORA_ROLE_ENTRY(entry, roleMain)                                           \
    extern "C" __attribute__((visibility("default"))) int entry(int argc, char** argv) \
    {                                                                                  \
        return ::common::runRoleEntry(argc, argv, &roleMain);                          \
    }
