// launchctl-recorder: a launchctl that records its calls (see launchd/recorder.h).
#include <iostream>

#include "launchd/recorder.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = launchd::runRecordingLaunchctl(arguments, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
