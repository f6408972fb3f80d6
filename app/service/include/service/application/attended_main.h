#pragma once
// The attended service role's main function, behind the exported entry
// point AttendedEntry: installs the factory of ServiceApplication, makes the
// process log manager ("Attended") and hands the process to the service
// start-up (application/application_handler.h); its result is the exit code.

#include <string>
#include <vector>

namespace corvale::service {

int AttendedMain(std::vector<std::string> const& args);

} // namespace corvale::service
