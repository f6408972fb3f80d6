#pragma once
// What a service hands to its child processes, and the service parts the
// start-up makes.
//
// Every child (session window, menu-bar process, logger process, updater,
// remote-control process, network checker) learns its settings from its
// command line: pairs of a dash-prefixed key and its value, restricted to a
// fixed key list per child role and to the keys the parent holds a value for
// (a "(null)" value counts as none). The child reads them back as its
// command-line layer (service-runtime/params/command_line_params.h).
//
// Key lists; the base list is "CompanyId", "InstallationId", "MonitoringUrl",
// "WorkFolder", "Environment":
//   AttendedUi            base, "ApplicationType", "CustomerPausedScreenSharing",
//                         "LogLevel", "SessionId", "ChatEnabled",
//                         "ChatMessageSendingDisabled", "UseDarkTheme", "UiTheme",
//                         "StartedFromShortcut", "RunOnce"
//   UnattendedUi          base, "ApplicationType", "Lang", "WebsiteUrl",
//                         "ThingName", "PopupUninstallEnabled"
//   CustomerAttendedAppUi base, "Offline", then as UnattendedUi
//   LoggerProcess         "-ParentProcessId <this process's id>", then base,
//                         "ApplicationType", "HostId", "LogLevel",
//                         "MonitoringApiKey", "SessionId", "SessionType",
//                         "DeviceId", "ThingName"
//   UnattendedUpdater     "-updateMode", then base, "Encrypted", "Lang",
//                         "Offline", "ServiceName", "app", "params", "DeviceId"
//   RemoteControl         base, "ApplicationType", "DrawMouseCursor",
//                         "EventPlaybackEnabled", "EventPlaybackFilterMousemoves",
//                         "EventPlaybackMaskKeys", "JingleLogLevel", "LogLevel",
//                         "ScreenCaptureFPS", "SelectedMonitorId", "Service",
//                         "SessionId", "UseDesktopDuplication",
//                         "VideoFrameResendRate", "VideoSettings", "EnableInputServer"
//   NetworkChecker        "BaseUrl", "SessionBackendUrl", "WebsiteUrl", "LogLevel",
//                         "ApplicationType", "InstallationId", "CompanyId",
//                         "MonitoringUrl", "Environment" (no base list)
//   any other role        nothing
// "ApplicationType" is the parent's own role, so a child knows who started it.
//
// Secret parameters of a list ("MonitoringApiKey", "Encrypted": see
// service-runtime/params/secret_parameters.h) never go on the command line: they are
// handed over in a private file (service-runtime/params/secret_params_file.h).

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/application/application_type.h"
#include "service-runtime/params/secret_params_file.h"

class QtCorePlatform;

namespace common {

class IConnectionController;
class ILogger;
class IParams;
class ISafeStore;
class ITaskScheduler;

namespace application {

// The parent's side of a child's start.
struct LauncherParams {
    IParams const& parameters;
};

// The child's command-line tokens (without the program), secrets left out.
std::vector<std::wstring> getApplicationParams(const ApplicationType& child, const LauncherParams& launch);

// The secret parameters of the child's key list that the parent holds, which
// getApplicationParams leaves out.
std::map<std::string, std::string> getApplicationSecretParams(const ApplicationType& child,
                                                              const LauncherParams& launch);

// Everything a child is started with.
struct ChildCommandLine {
    std::vector<std::wstring> arguments;
    // The file that hands the child its secrets (named by "-SecretParamsFile"
    // at the end of the arguments); null when there are none. Keep it while
    // the child may be started.
    std::unique_ptr<SecretParamsFile> secrets;
};

// getApplicationParams, with the secrets written to a private file in
// `secretsFolder` and named on the command line. When the file cannot be
// written the child goes without its secrets.
ChildCommandLine getChildCommandLine(const ApplicationType& child, const LauncherParams& launch,
                                     std::filesystem::path const& secretsFolder);

// The service's safe store, keyed by the texts of "HostId" and "Salt" (an
// absent one gives no bytes); `parameters` must outlive it.
std::unique_ptr<ISafeStore> createSafeStore(IParams& parameters);

// The service's backend connection controller over a new WebSocket
// connection; opens nothing. Logs "Creating connection controller for %s
// app." at trace level through `logger`.
std::unique_ptr<IConnectionController> createConnectionController(ILogger& logger, ITaskScheduler& scheduler,
                                                                  QtCorePlatform& platform,
                                                                  const ApplicationType& type, IParams& parameters);

} // namespace application
} // namespace common
