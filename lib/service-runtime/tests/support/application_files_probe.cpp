// Removes its own application files, taking its parameters from its command
// line (after a first argument "cleanup"), so that tests can run copies of it
// from bundle and bare layouts.

#include <string>

#include "common/util/command_line_arguments.h"
#include "service-runtime/files/application_files.h"
#include "service-runtime/params/command_line_params.h"

int main(int argc, char** argv)
{
    const auto arguments = common::util::commandLineArguments(argc, argv);
    if (arguments.size() < 2 || arguments[1] != "cleanup")
        return 2;
    const common::CommandLineParams params(arguments, common::IParams::AccessLevel::ReadRemove);
    common::util::cleanUpApplicationFiles(params);
    return 0;
}
