#pragma once
// Running a program from an argument vector for the user at the console
// (url_opener_linux.cpp, system_restart_linux.cpp).

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "osapi/desktop_session.h"

namespace osapi::detail {

enum class Wait {
    ForExit,  // the result is the program's: an exit status other than 0 is an error of `failure`
    Detached, // the program runs on its own; the result tells only whether it started
};

// Runs `command` (command[0] an absolute path) with standard input from
// /dev/null and none of our other descriptors. As `user` when this process
// is root and `user` is someone else (identity, groups, home and the
// environment of the user's desktop session); otherwise as this process,
// with its environment.
std::error_code runCommand(std::vector<std::string> const& command, std::optional<ConsoleUser> const& user, Wait wait,
                           std::error_category const& failure);

} // namespace osapi::detail
