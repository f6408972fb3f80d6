#pragma once
// The handler program: serves one client (see handler_protocol.h for how it
// is started and what it hears). For every crash it captures the client
// (capture.h), writes the report into the database's completed/ folder,
// answers the client, and then, when the database's settings enable uploads
// and an upload address was given, uploads every pending report, oldest
// first (upload.h). Its own diagnostics go to standard error.
//
// Exit codes: 0 the client ended, 2 bad arguments, 3 the database cannot be
// opened, 4 the client socket is unusable.

#include <string>
#include <vector>

namespace crashpad::handler {

int runCrashHandler(std::vector<std::string> const& arguments);

} // namespace crashpad::handler
