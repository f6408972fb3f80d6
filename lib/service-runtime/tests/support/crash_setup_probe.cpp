// A process that sets up its crash handler like a role does, then crashes on
// command. Logs go to standard error; on standard output it says
//   cwd-before <current directory>
//   result <1 when the handler started, else 0>
//   cwd-after <current directory>
// and then obeys the lines it reads: "segv" (a bad pointer write) and
// "intentional-crash" (the diagnostic crash, kept out of the handler).
//
//   crash_setup_probe <database name> [-<Key> <Value>]...
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "service-runtime/crash/crash_handler.h"
#include "common/logging/spdlog_log_manager.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/params.h"
#include "common/util/application_paths.h"
#include "common/util/command_line_arguments.h"
#include "common/util/crash.h"

namespace {

volatile std::uintptr_t badAddress = 8;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    common::SinkFactories sinks;
    sinks.push_back(std::make_unique<common::SpdlogSinkFactory<common::SinkType::Stderr>>());
    common::ILogManager::setSingletonInstance(
        common::SpdlogLogManager::create("Probe", argv[0], common::ApplicationType::Attended, sinks));

    common::Params params;
    params.addLayer(std::make_unique<common::CommandLineParams>(common::util::commandLineArguments(argc, argv),
                                                                common::IParams::AccessLevel::ReadRemove),
                    4, false);

    std::printf("cwd-before %s\n", common::util::getWorkingPath().c_str());
    const bool started = common::setupCrashHandler(params, argv[1]);
    std::printf("result %d\ncwd-after %s\n", started ? 1 : 0, common::util::getWorkingPath().c_str());
    std::fflush(stdout);

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "segv")
            *reinterpret_cast<volatile int*>(badAddress) = 1;
        else if (command == "intentional-crash")
            common::util::intentionallyCrashProcess();
    }
    return 0;
}
