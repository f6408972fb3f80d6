#pragma once
// Where the running program lives on disk.

#include <filesystem>

namespace osapi {

// The absolute path of the running executable (from /proc/self/exe), or an
// empty path when the system cannot say.
std::filesystem::path executablePath();

} // namespace osapi
