#pragma once
// The logger process: collects the JSON log events that every process of its
// installation sends over the log socket, uploads them in batches to the
// log-ingestion service, keeps what it could not deliver in cache files for
// its next start, and imports the updater's CSV log.
//
// A registered service starts it as a detached child with its parameters on
// the command line ("-ParentProcessId <pid>" first) and its secrets
// ("MonitoringApiKey") in the file "-SecretParamsFile" names. It runs until its
// owner, the service, closes its log connection (or until SIGTERM, or until no
// owner has come 300 s after the start), then uploads what it holds, puts what
// is not confirmed by the deadline into a cache file and ends with 0. One
// logger runs per application folder; a second one ends at once with 0.
//
// Everything runs on the main thread in a plain Qt event loop, without a task
// scheduler; only the updater log's short-lived poller has a thread of its own.
//
// The timings are the product's unless the environment variable
// HELMORA_LOGGER_TIMINGS sets others (see logger_timings.h in src/).

#include <string>
#include <vector>

namespace loggerprocess {

// argv[0] first; returns the exit code. The exported entry LoggerProcessEntry
// of libLibHelmora calls it.
int LoggerProcessMain(std::vector<std::string> const& arguments);

} // namespace loggerprocess
