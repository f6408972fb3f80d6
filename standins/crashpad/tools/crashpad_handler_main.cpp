/*
 * Runs the crash handler with the command-line arguments after the program name and returns its
 * exit code.
 */
#include "crash_handler.h"

int main(int argc, char** argv)
{
    return crashpad::handler::runCrashHandler(argc > 0 ? std::vector<std::string>(argv + 1, argv + argc)
                                                        : std::vector<std::string>());
}
