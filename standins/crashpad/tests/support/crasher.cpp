// A crash client for the tests. Starts the handler, says "started 1" (or
// "started 0" and exits 3), then obeys commands read line by line:
//   segv          writes through a bad pointer (fault address 0x8)
//   thread-segv   the same on a second thread
//   abort         std::abort()
//   disable       marks the process's record Disabled
//
//   crashpad-test-crasher <handler> <database> <url> <restartable 0|1> [<key>=<value>]...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "crashpad/crashpad_client.h"
#include "crashpad/crashpad_info.h"

namespace {

volatile std::uintptr_t badAddress = 8;

[[gnu::noinline]] void writeThroughBadPointer()
{
    *reinterpret_cast<volatile int*>(badAddress) = 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    std::map<std::string, std::string> annotations;
    for (int i = 5; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto equals = pair.find('=');
        annotations[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
    }
    crashpad::CrashpadClient client;
    const bool started = client.StartHandler(argv[1], argv[2], argv[2], argv[3], annotations, {},
                                             std::string(argv[4]) == "1", false, {});
    std::printf("started %d\n", started ? 1 : 0);
    std::fflush(stdout);
    if (!started)
        return 3;

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "segv") {
            writeThroughBadPointer();
        } else if (command == "thread-segv") {
            std::thread(writeThroughBadPointer).join();
        } else if (command == "abort") {
            std::abort();
        } else if (command == "disable") {
            crashpad::CrashpadInfo::GetCrashpadInfo()->setHandlerBehaviour(crashpad::TriState::Disabled);
            std::printf("disabled\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
