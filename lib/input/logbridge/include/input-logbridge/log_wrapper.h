#pragma once
// The bridge from the input library's logger into the process log.
//
// init() creates the runtime's logger (g_pQVXLogger) at the level that
// matches the program's, and registers a writer that hands every runtime
// line to the component logger "QVXLogger", so runtime lines reach the log
// file and the log events like all others. Create one LogWrapper per
// process, after QVXInit, and destroy it before QVXCleanup: its destruction
// removes the runtime's logger.
//
// Levels, program to runtime: trace and off -> Trace, debug -> Debug,
// info -> Info, warning -> Warning, error -> Error, fatal -> Critical.
// Runtime to program: Emergency and Critical -> fatal, Alert and Error ->
// error, Warning -> warning, Notice and Info -> info, Debug -> debug,
// Trace -> trace.

#include "common/logging/log_level.h"

namespace rc {

class LogWrapper {
public:
    LogWrapper() = default;
    ~LogWrapper();
    LogWrapper(LogWrapper const&) = delete;
    LogWrapper& operator=(LogWrapper const&) = delete;

    // Creates the runtime's logger unless it exists, and registers one more
    // writer with it (so call it once): false when the runtime refuses the
    // writer, and nothing is forwarded by it.
    bool init(common::LogLevel level);

    // Follows a change of the program's level; nothing before init().
    static void setLogLevel(common::LogLevel level);
};

} // namespace rc
