// Prints the running program's paths, one "<name>=<path>" line each, so that
// tests can run copies of it from bundle and bare layouts. With the first
// argument "cleanup" it removes its own application files instead, taking its
// parameters from the rest of the command line.

#include <iostream>
#include <string>

#include "common/params/command_line_params.h"
#include "common/util/application_files.h"
#include "common/util/application_paths.h"
#include "common/util/command_line_arguments.h"

int main(int argc, char** argv)
{
    using namespace common::util;
    const auto arguments = commandLineArguments(argc, argv);
    if (arguments.size() > 1 && arguments[1] == "cleanup") {
        const common::CommandLineParams params(arguments, common::IParams::AccessLevel::ReadRemove);
        cleanUpApplicationFiles(params);
        return 0;
    }
    std::cout << "executable=" << getExecutablePathAndFilename().string() << '\n'
              << "executableFolder=" << getExecutablePath().string() << '\n'
              << "bundle=" << getApplicationBundlePath().string() << '\n'
              << "main=" << getApplicationMainPath().string() << '\n'
              << "resources=" << getResourcePath().string() << '\n'
              << "userWrite=" << getUserWritePath().string() << '\n';
    return 0;
}
