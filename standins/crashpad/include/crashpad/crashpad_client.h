#pragma once
// The crash client: starts the handler program for this process and hands
// every fatal signal to it.
//
// StartHandler() starts the handler program as a child of this process,
// connected by a socket pair whose handler end it inherits, and installs
// handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS.
// When one of them arrives (and the process's CrashpadInfo record does not
// say Disabled) the signal handler sends the crash's facts (thread, signal,
// fault address, instruction and stack pointer) over the socket, waits until
// the handler has written its report (at most 10 s), restores the default
// action and raises the signal again, so the process ends as it would have
// without us. The signal handler is async-signal-safe: no allocation, no
// locks, only system calls; it runs on an alternate signal stack (set up for
// the thread that called StartHandler; other threads crash on their own
// stack). Only the process that called StartHandler reports: a child forked
// from it ends by the default action.
//
// A restartable handler that dies while this process lives is started again
// by a watcher thread (at most once every 500 ms; after three failed starts
// in a row it gives up). When this process ends, the handler sees its end of
// the socket close and exits once it has nothing left to do.
//
// One handler serves a process: a later StartHandler() replaces the earlier
// registration (its handler is told to stop).

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace crashpad {

class CrashpadClient {
public:
    CrashpadClient();
    ~CrashpadClient(); // the registration outlives the object
    CrashpadClient(CrashpadClient const&) = delete;
    CrashpadClient& operator=(CrashpadClient const&) = delete;

    // Starts `handler` with the database, the metrics folder (accepted; the
    // handler keeps no metrics), the upload address (empty: never upload), the
    // annotations every report carries, the extra handler arguments and the
    // files to attach to every report. With `asynchronousStart` false the call
    // waits (at most 10 s) until the handler has opened its database and
    // answered. True when the handler runs and this process is registered
    // with it.
    bool StartHandler(std::filesystem::path const& handler, std::filesystem::path const& database,
                      std::filesystem::path const& metricsDir, std::string const& url,
                      std::map<std::string, std::string> const& annotations,
                      std::vector<std::string> const& arguments, bool restartable, bool asynchronousStart,
                      std::vector<std::filesystem::path> const& attachments);
};

} // namespace crashpad
