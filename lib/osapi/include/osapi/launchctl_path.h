#pragma once
// Where the launchctl tool is.
//
// The program drives launchd through the launchctl command. Its path is a
// setting: the environment variable HELMORA_LAUNCHCTL names the program to
// run instead (our stand-in from the build, or a recording fake in tests).
// Without it the path is "/bin/launchctl" under the system root.

#include <filesystem>

namespace osapi {

std::filesystem::path launchctlPath();

} // namespace osapi
