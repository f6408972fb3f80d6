#pragma once
// Can somebody other than root change a program on disk?
//
// A program that is run as root (a launch daemon) must not be replaceable by
// an ordinary user: otherwise that user's code would run as root.

#include <filesystem>
#include <string>

namespace common::util {

// True when neither `file` nor any folder above it can be written by a user
// other than root and the calling process's effective user: each of them
// belongs to one of those two and is writable by neither its group nor
// others. A folder that others may write to is accepted only with its sticky
// bit set (as /tmp), where nobody may remove or rename what is not theirs.
// Symbolic links are resolved first; the real path is checked. Otherwise
// false, with `reason` naming the first path that fails and why.
bool isProtectedFromOtherUsers(std::filesystem::path const& file, std::string& reason);

} // namespace common::util
