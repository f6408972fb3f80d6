/*
 * Starts the crash reporter that writes minidumps of this process into a local database and
 * uploads them to the monitoring service. setupCrashHandler first reads the upload base from the
 * parameters and gives up without it. It then builds the report annotations and places the
 * database in the user write folder under the given name. It checks that the handler executable
 * sits in the program's folder, and only then starts the handler. Every failure is logged and
 * returns false.
 */
#include "service-runtime/crash/crash_handler.h"

#include <system_error>

#include <boost/asio/ip/host_name.hpp>
#include <fmt/format.h> // fmt_ec formats through the string_view formatter defined here

#include "common/logging/ilogger.h"
#include "service-runtime/params/iparams.h"
#include "common/util/application_paths.h"
#include "service-runtime/settings/build_settings.h"
#include "common/util/environment.h"
#include "crashpad/crash_report_database.h"
#include "crashpad/crashpad_client.h"

namespace common {

namespace {

// Looked up in the program's own executable folder.
constexpr const char* kHandlerExecutable = "crashpad_handler";
// Appended to the database name with no separator: a name N gives the folder NCrashReportDB.
constexpr const char* kDatabaseSuffix = "CrashReportDB";
// Joined to the upload base by plain concatenation in setupCrashHandler.
constexpr const char* kUploadPath = "/api/dump";

// Made on first use, shared by every later call in the process.
FmtLogger& logger()
{
    static FmtLogger log("SetupCrashHandler");
    return log;
}

// The machine's host name; empty (with a warning) when the system gives none.
std::string hostName()
{
    boost::system::error_code ec;
    auto name = boost::asio::ip::host_name(ec);
    if (ec) {
        // An empty name later just leaves the hostname annotation out.
        logger().warning("Couldn't get the host name: {}", fmt_ec{ec});
        return {};
    }
    return name;
}

void addWhenNotEmpty(std::map<std::string, std::string>& annotations, char const* key, char const* what,
                     std::string const& value)
{
    // An empty value leaves the key out entirely, so a report never carries a blank field.
    if (value.empty())
        return;
    annotations[key] = value;
    // `what` only names the value in this log line; the annotation itself is stored under `key`.
    logger().debug("Successfully added {} ({}) to Crash Handler", what, value);
}

// The three warnings about a database that could not be made.
void warnAboutDatabaseFolder(std::filesystem::path const& folder)
{
    logger().warning("Couldn't create crash report database on {} location.", folder.string());
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    // A status error is reported the same way as a folder that does not exist.
    if (ec || status.type() == std::filesystem::file_type::not_found)
        logger().warning("DB Location doesn't exist yet!");
    logger().warning("Permissions on folder: {:o}", static_cast<unsigned>(status.permissions()));
}

} // namespace

std::string crashUploadBase(IParams const& params)
{
    // The environment only picks the default address used when MonitoringUrl is absent.
    const auto environment = util::environmentFromString(params.getValue("Environment", ""));
    return params.getValue("MonitoringUrl", std::string(util::defaultMonitoringUrl(environment)));
}

std::map<std::string, std::string> crashAnnotations(IParams const& params, std::string const& hostName)
{
    // format and version are always present; the other four only when not empty. Example: host
    // name "m1" and only DeviceId "d" set give format, version, hostname and deviceid.
    std::map<std::string, std::string> annotations{{"format", "minidump"},
                                                   {"version", std::string(util::programVersion())}};
    const auto sessionId = params.getValue("SessionId", "");
    const auto deviceId = params.getValue("DeviceId", "");
    const auto installationId = params.getValue("InstallationId", "");
    addWhenNotEmpty(annotations, "hostname", "HostName", hostName);
    addWhenNotEmpty(annotations, "sessionid", "SessionId", sessionId);
    addWhenNotEmpty(annotations, "deviceid", "DeviceId", deviceId);
    addWhenNotEmpty(annotations, "installationid", "InstallationId", installationId);
    return annotations;
}

bool setupCrashHandler(IParams const& params, std::string const& databaseName,
                       std::map<std::string, std::string> const& /*attachments: reports carry no files*/)
{
    const auto uploadBase = crashUploadBase(params);
    // Nothing is touched before this check: no database folder and no change of the working
    // folder.
    if (uploadBase.empty()) {
        logger().warning("Missing parameter for Crash Handler: {}", "MonitoringUrl");
        return false;
    }
    const auto annotations = crashAnnotations(params, hostName());

    // The working folder is switched to the database folder until the database exists, and is put
    // back on every path below before the function returns.
    const auto previousDirectory = util::getWorkingPath();
    const auto databaseFolder = util::getUserWritePath() / (databaseName + kDatabaseSuffix);
    util::setWorkingPath(databaseFolder);

    const auto handler = util::getExecutablePath() / kHandlerExecutable;
    std::error_code ec;
    // A status error counts as a missing handler.
    if (!std::filesystem::is_regular_file(handler, ec)) {
        logger().warning("Crash Handler executable is not on expected path!");
        util::setWorkingPath(previousDirectory);
        return false;
    }

    // Without a user write path the folder would be relative to wherever the
    // process happens to run: no database then.
    const auto database = databaseFolder.is_absolute() ? crashpad::CrashReportDatabase::Initialize(databaseFolder)
                                                       : nullptr;
    util::setWorkingPath(previousDirectory);
    // A failed database and a database without settings end the same way.
    crashpad::Settings* settings = database ? database->GetSettings() : nullptr;
    if (settings == nullptr) {
        warnAboutDatabaseFolder(databaseFolder);
        return false;
    }
    // Uploads are switched on in the database's settings before the handler starts.
    settings->SetUploadsEnabled(true);

    crashpad::CrashpadClient client;
    // The same folder serves as database and metrics folder, and the upload address is the base
    // followed by /api/dump.
    const bool started = client.StartHandler(handler, databaseFolder, databaseFolder, uploadBase + kUploadPath,
                                             annotations, {}, true, false, {});
    if (started)
        logger().info("Crash Handler started successfully!");
    else
        logger().warning("Couldn't start Crash Handler!");
    return started;
}

bool setupCrashHandler(IParams const& params, std::string const& databaseName)
{
    // Same as the three-argument form, with no attachments; that form does not use them.
    return setupCrashHandler(params, databaseName, {});
}

} // namespace common
