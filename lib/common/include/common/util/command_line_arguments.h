#pragma once

#include <string>
#include <vector>

namespace common::util {

// All argc entries of argv in order, argv[0] included; empty when argc is 0
// or argv is null.
std::vector<std::string> commandLineArguments(int argc, char** argv);

} // namespace common::util
