// A second process for the process-mutex tests: locks the mutex named on its
// command line ("User" or "Service" mode), prints the result on a line, and
// keeps the lock until a line arrives on its standard input or it closes.

#include <cstdio>
#include <cstring>
#include <string>

#include "service-runtime/processmutex/process_mutex.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 64;
    const auto mode = std::strcmp(argv[2], "Service") == 0 ? common::ProcessMutex::MutexMode::Service
                                                            : common::ProcessMutex::MutexMode::User;
    common::ProcessMutex mutex(argv[1], mode);
    std::printf("%d\n", mutex.createMutex());
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
    return 0;
}
