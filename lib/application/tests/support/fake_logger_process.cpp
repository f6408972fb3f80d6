// Stands in for the logger process in the start-up's tests: records how it
// was started and lives as long as the process that started it.
//
// Each start appends three lines to "<WorkFolder>/fake-logger.record" (the
// current folder without "-WorkFolder"):
//   pid<TAB><its process id>
//   args<TAB><argument><TAB><argument>...
//   secrets<TAB><key>=<value><TAB>...   (what "-SecretParamsFile" handed over)
// It then waits until "-ParentProcessId" has ended (at most two minutes).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>

#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/secret_params_file.h"
#include "common/util/command_line_arguments.h"

int main(int argc, char** argv)
{
    const auto arguments = common::util::commandLineArguments(argc, argv);
    const common::CommandLineParams params(arguments, common::IParams::AccessLevel::ReadRemove);

    std::string line = "pid\t" + std::to_string(::getpid()) + "\nargs";
    for (std::size_t i = 1; i < arguments.size(); ++i)
        line += "\t" + arguments[i];
    line += "\nsecrets";
    if (const auto secrets = common::openSecretParamsFile(params))
        for (auto const& key : secrets->getKeys())
            line += "\t" + key + "=" + secrets->getValue(key, {});

    const std::string folder = params.getValue("WorkFolder", ".");
    std::ofstream(folder + "/fake-logger.record", std::ios::app) << line << "\n";

    const pid_t parent = static_cast<pid_t>(std::atol(params.getValue("ParentProcessId", "0").c_str()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (parent > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::kill(parent, 0) != 0 && errno == ESRCH)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
