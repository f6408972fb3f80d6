#pragma once
// The menu-bar process's main function (exported as UnattendedUiEntry).

#include <string>
#include <vector>

namespace corvale::unattended {

// Runs the process; the result is its exit code (0 however it quits, 1 when
// the display cannot be used).
int UnattendedUiMain(std::vector<std::string> const& args);

} // namespace corvale::unattended
