// launchctl: loads, unloads and enables jobs of the job runner.
#include <iostream>

#include "launchd/launchctl.h"
#include "osapi/process_paths.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // The runner is installed beside launchctl.
    const auto runner = osapi::executablePath().parent_path() / "launchd-runner";
    const int code = launchd::runLaunchctl(arguments, std::cout, std::cerr, runner);
    std::cout.flush();
    return code;
}
