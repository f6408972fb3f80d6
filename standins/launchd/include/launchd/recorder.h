#pragma once
// A launchctl that only records, for tests of code that drives launchctl
// (point HELMORA_LAUNCHCTL at the launchctl-recorder program).
//
// Each call appends one line to the file named by HELMORA_LAUNCHCTL_RECORD:
// the arguments joined by tabs, where a tab, line end or backslash inside an
// argument is written as \t, \n or \\.
// The exit code is the first line of the file named by
// HELMORA_LAUNCHCTL_EXIT_CODES, which that call removes; without such a line
// it is 0. `error <code>` is answered as launchctl answers it and takes no line.

#include <iosfwd>
#include <string>
#include <vector>

namespace launchd {

int runRecordingLaunchctl(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err);

// One recorded line for the given arguments, without its line end.
std::string recordLine(std::vector<std::string> const& arguments);

} // namespace launchd
