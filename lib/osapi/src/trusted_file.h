#pragma once
// Reading a small file that tells the program about the machine (who is at
// the console, which permissions hold), written by the system's own hooks.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace osapi {

// What stands at a path the program reads such a file from.
enum class FileTrust {
    Missing,   // nothing at the path (or a folder on the way is missing)
    Untrusted, // something, but not a file the program may believe
    Trusted,
};

// The content of `path` when it is a regular file (not reached through a
// symbolic link) of at most `maxSize` bytes, owned by root or by this
// process's user and writable by nobody else: anyone who may write it could
// tell the program what they like. Nullopt otherwise, and when it can't be
// read; `trust`, when given, tells which.
std::optional<std::string> readTrustedFile(std::filesystem::path const& path, std::size_t maxSize,
                                           FileTrust* trust = nullptr);

} // namespace osapi
