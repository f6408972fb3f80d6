/*
 * Turns a child application type into the command line for that child process, and builds the safe
 * store and the connection controller for a registered start. keysOf lists, for each child type,
 * the leading tokens and the parameter keys the child receives. getApplicationParams emits each
 * present non-secret key as a flag and a value, and getApplicationSecretParams collects the
 * present secret ones. getChildCommandLine writes the secrets to a file and appends its path as
 * one more argument.
 */
#include "application/application_params.h"

#include <unistd.h>

#include "connection/connection_controller.h"
#include "connection/websocket_connection.h"
#include "common/logging/ilogger.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/params/secret_parameters.h"
#include "service-runtime/safestore/safe_store.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/encoding.h"

namespace common::application {

namespace {

// Keys most child types receive; NetworkChecker lists its own keys instead.
constexpr const char* kBaseKeys[] = {"CompanyId", "InstallationId", "MonitoringUrl", "WorkFolder", "Environment"};

// Leading tokens are emitted as they stand, with no check for presence, e.g. the logger always
// gets its parent's pid as two tokens.
struct ChildKeys {
    std::vector<std::string> leading; // tokens before the keys
    std::vector<const char*> keys;
};

std::vector<const char*> baseAnd(std::initializer_list<const char*> more)
{
    std::vector<const char*> keys(std::begin(kBaseKeys), std::end(kBaseKeys));
    keys.insert(keys.end(), more);
    return keys;
}

// An unsupported child type gets no keys, and then getApplicationParams returns no tokens at all,
// leading ones included.
ChildKeys keysOf(ApplicationType child)
{
    switch (child) {
    case ApplicationType::AttendedUi:
        return {{},
                baseAnd({"ApplicationType", "CustomerPausedScreenSharing", "LogLevel", "SessionId", "ChatEnabled",
                         "ChatMessageSendingDisabled", "UseDarkTheme", "UiTheme", "StartedFromShortcut", "RunOnce"})};
    case ApplicationType::UnattendedUi:
        return {{}, baseAnd({"ApplicationType", "Lang", "WebsiteUrl", "ThingName", "PopupUninstallEnabled"})};
    case ApplicationType::CustomerAttendedAppUi:
        return {{},
                baseAnd({"Offline", "ApplicationType", "Lang", "WebsiteUrl", "ThingName", "PopupUninstallEnabled"})};
    case ApplicationType::LoggerProcess:
        // getpid runs in the launching process, so the logger is handed its parent's id.
        return {{CommandLineArgs::getParamString("ParentProcessId"), std::to_string(::getpid())},
                baseAnd({"ApplicationType", "HostId", "LogLevel", "MonitoringApiKey", "SessionId", "SessionType",
                         "DeviceId", "ThingName"})};
    case ApplicationType::UnattendedUpdater:
        return {{CommandLineArgs::getParamString("updateMode")},
                baseAnd({"Encrypted", "Lang", "Offline", "ServiceName", "app", "params", "DeviceId"})};
    case ApplicationType::RemoteControl:
        return {{},
                baseAnd({"ApplicationType", "DrawMouseCursor", "EventPlaybackEnabled", "EventPlaybackFilterMousemoves",
                         "EventPlaybackMaskKeys", "JingleLogLevel", "LogLevel", "ScreenCaptureFPS",
                         "SelectedMonitorId", "Service", "SessionId", "UseDesktopDuplication", "VideoFrameResendRate",
                         "VideoSettings", "EnableInputServer"})};
    case ApplicationType::NetworkChecker:
        return {{},
                {"BaseUrl", "SessionBackendUrl", "WebsiteUrl", "LogLevel", "ApplicationType", "InstallationId",
                 "CompanyId", "MonitoringUrl", "Environment"}};
    default:
        return {};
    }
}

std::vector<unsigned char> bytesOf(std::string const& text)
{
    return {text.begin(), text.end()};
}

} // namespace

std::vector<std::wstring> getApplicationParams(const ApplicationType& child, const LauncherParams& launch)
{
    const auto list = keysOf(child);
    std::vector<std::wstring> tokens;
    if (list.keys.empty())
        return tokens;
    for (auto const& token : list.leading)
        tokens.push_back(util::toWideString(token));
    for (const char* key : list.keys) {
        // Absent and secret keys are skipped, e.g. RemoteControl with only SessionId=5 set among
        // its keys yields the SessionId flag from getParamString followed by 5.
        if (!launch.parameters.hasValue(key) || isSecretParameter(key))
            continue;
        tokens.push_back(util::toWideString(CommandLineArgs::getParamString(key)));
        tokens.push_back(util::toWideString(launch.parameters.getValue(key, {})));
    }
    return tokens;
}

std::map<std::string, std::string> getApplicationSecretParams(const ApplicationType& child,
                                                              const LauncherParams& launch)
{
    std::map<std::string, std::string> secrets;
    for (const char* key : keysOf(child).keys)
        if (isSecretParameter(key) && launch.parameters.hasValue(key))
            secrets.emplace(key, launch.parameters.getValue(key, {}));
    return secrets;
}

ChildCommandLine getChildCommandLine(const ApplicationType& child, const LauncherParams& launch,
                                     std::filesystem::path const& secretsFolder)
{
    ChildCommandLine commandLine{getApplicationParams(child, launch), nullptr};
    const auto secrets = getApplicationSecretParams(child, launch);
    if (secrets.empty())
        return commandLine;
    // The file goes in secretsFolder under the child's type name; if creating it fails, the child
    // still starts, with its public arguments only.
    commandLine.secrets = SecretParamsFile::create(secretsFolder, ToString(child), secrets);
    if (!commandLine.secrets) {
        FmtLogger("getChildCommandLine").error("{} is started without its secret parameters", ToString(child));
        return commandLine;
    }
    commandLine.arguments.push_back(util::toWideString(CommandLineArgs::getParamString(kSecretParamsFileKey)));
    commandLine.arguments.push_back(util::toWideString(commandLine.secrets->path().string()));
    return commandLine;
}

std::unique_ptr<ISafeStore> createSafeStore(IParams& parameters)
{
    // HostId and Salt become raw bytes, and an absent value gives an empty vector;
    // writeFirstRunFile generates the salt on a first run.
    return ISafeStore::create(parameters, bytesOf(parameters.getValue("HostId", {})),
                              bytesOf(parameters.getValue("Salt", {})));
}

std::unique_ptr<IConnectionController> createConnectionController(ILogger& logger, ITaskScheduler& scheduler,
                                                                  QtCorePlatform& platform,
                                                                  const ApplicationType& type, IParams& parameters)
{
    logger.trace("Creating connection controller for %s app.", ToString(type).c_str());
    // The connection and the controller each get their own logger and the controller its own task
    // queue; the type only appears in the trace message.
    auto connection =
        std::make_unique<WebSocketConnection>(scheduler, platform, ILogger::create("WebSocketConnection"));
    return std::make_unique<ConnectionController>(scheduler.getTaskQueue("ConnectionController"),
                                                  std::move(connection), parameters,
                                                  ILogger::create("ConnectionController"));
}

} // namespace common::application
