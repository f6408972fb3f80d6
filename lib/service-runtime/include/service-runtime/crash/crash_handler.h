#pragma once
// Crash reporting for a process.
//
// Every role starts the crash handler early in its start-up, once, on the
// main thread. The handler ("crashpad_handler", beside the running
// executable) runs as a process of its own; from then on a crash of this
// process leaves a report in the crash database
//   <user write path>/<name>CrashReportDB
// which the handler uploads, with the annotations below as form fields, to
//   <"MonitoringUrl">/api/dump      (plain concatenation: a base ending in
//                                    '/' gives two slashes)
// The handler and its registration outlive the set-up; a crash made on
// purpose is kept out of it with disableCrashHandlerProcessing()
// (crash_handler_processing.h).
//
// Every failure is logged by the component logger "SetupCrashHandler" and
// gives false; the process then runs without crash reporting. Nothing throws.

#include <map>
#include <string>

namespace common {

class IParams;

// Starts the handler for this process. `attachments` (file names with their
// full paths, such as the parameter file and the log file) are not attached:
// reports carry no files. While it runs, the current directory is switched to
// the database folder (when that exists) and back. True when the handler runs.
bool setupCrashHandler(IParams const& params, std::string const& databaseName,
                       std::map<std::string, std::string> const& attachments);
bool setupCrashHandler(IParams const& params, std::string const& databaseName);

// The base of the upload address: "MonitoringUrl", by default the
// log-ingestion service of the environment in "Environment" (read first;
// see util::environmentFromString and util::defaultMonitoringUrl). Empty when
// the parameters hold an empty value.
std::string crashUploadBase(IParams const& params);

// The annotations every report carries: "format" = "minidump", "version" =
// the program's version, and, each only when not empty, "hostname" =
// `hostName`, "sessionid", "deviceid" and "installationid" from the
// parameters "SessionId", "DeviceId" and "InstallationId" (each logged at
// debug level when added).
std::map<std::string, std::string> crashAnnotations(IParams const& params, std::string const& hostName);

} // namespace common
