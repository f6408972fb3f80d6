#pragma once
// The remote-control process's main function.
//
// Builds, in order, the log manager ("RC"), the parameters (the command line;
// the computer facts in memory, or, when the service is attended, the file
// "rc.json" in the working folder, brought up to date from the command line
// at every start and never holding "InstallationId", when the process's user
// may write there; otherwise in memory), the Qt application on
// the main thread (on the display DISPLAY names, else the console's), the
// scheduler, the network platform, the log socket, the crash handler, the
// input library's runtime and its log bridge, the interprocess client
// "RemoteControl" and the application (rc/rc_application.h); runs the
// scheduler until the application quits it and tears everything down in
// reverse. Returns the scheduler's exit code, or -1 when the runtime does not
// start (then nothing connects to the service).

#include <functional>
#include <string>
#include <vector>

namespace rc {

struct RemoteControlMainOptions {
    // Starts the input library's runtime; empty: QVXInit with the product's names.
    std::function<bool()> initRuntime;
};

int RemoteControlMain(std::vector<std::string> const& args);
int RemoteControlMain(std::vector<std::string> const& args, RemoteControlMainOptions const& options);

} // namespace rc
