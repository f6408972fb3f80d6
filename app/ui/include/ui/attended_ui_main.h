#pragma once
// The session window's main function, behind the exported AttendedUiEntry.
//
// The attended service starts the process as its launchd agent "AttendedUi"
// in the console user's session, with its settings as dash-prefixed pairs.
// The process neither registers itself nor takes a lock: it builds, in
// order, the log manager ("UI"), the parameters (the command line; the
// computer facts in memory, or, when the service is attended,
// "ApplicationType" 1, the file "ui.json" in the working folder, brought up
// to date from the command line at every start, when the process's user may
// write there; otherwise in memory), the file log's level, the
// Qt application on the main thread (on DISPLAY, else the console's
// display), the scheduler, the network platform, the log socket, the crash
// handler, the View (view.h) with the chat window or the legacy window as
// "ChatEnabled" says, and the application object (ui_application.h) through
// the application factory; runs the scheduler until the application quits
// it and tears everything down in reverse. SIGTERM (launchd stopping the
// agent) runs the application's quit like the service's QuitRequest.
//
// Returns the scheduler's exit code (0 after a normal quit), or 1 when the
// application's init() fails.

#include <string>
#include <vector>

namespace corvale::ui {

int AttendedUiMain(std::vector<std::string> const& args);

} // namespace corvale::ui
