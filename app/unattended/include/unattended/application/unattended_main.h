#pragma once
// The agent's main function, behind the exported entry point UnattendedEntry.
//
// It ignores SIGPIPE, makes SIGTERM do nothing (the agent ends only through
// its own stop sequence; launchd's SIGTERM does not end it), starts the
// handover of the bundle to root when launchd started it as root
// (startup/bundle_ownership.h), initialises the TLS library, installs the
// factory of the agent's application object, makes the process log manager
// "Unattended" and runs the service start-up with the role Unattended
// (application/application_handler.h). Before it returns, the handover has
// run. Its result is startApplication's exit code.

#include <string>
#include <vector>

namespace corvale::unattended {

int UnattendedMain(std::vector<std::string> const& args);

} // namespace corvale::unattended
