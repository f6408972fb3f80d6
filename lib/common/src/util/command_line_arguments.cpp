/*
 * Copies argc/argv into strings. A non-positive count or a null argv gives an empty list, and a
 * null entry becomes an empty string.
 */
#include "common/util/command_line_arguments.h"

namespace common::util {

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    if (argc <= 0 || argv == nullptr)
        return arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    return arguments;
}

} // namespace common::util
