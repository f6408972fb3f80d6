/*
 * Chooses the local socket name through which log lines reach the logger process, and attaches the
 * engine that uses it. The unattended agent derives the name from the folder it runs in. Every
 * other role uses a shared temporary folder, followed by its InstallationId when that id is
 * usable.
 */
#include "service-runtime/logging/log_socket_name.h"

#include "common/application/application_type.h"
#include "common/logging/ilogger.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/util/application_paths.h"
#include "common/util/safe_name.h"
#include "osapi/system_root.h"
#include "service-runtime/params/iparams.h"

namespace common {

namespace {

// The innermost "<Name>.app" folder that `folder` is or lies in; empty when none.
std::filesystem::path enclosingBundle(std::filesystem::path folder)
{
    // The root has no filename, so the walk stops there at the latest.
    for (; folder.has_filename(); folder = folder.parent_path()) {
        if (folder.extension() == ".app")
            return folder;
    }
    return {};
}

} // namespace

std::string logSocketName(IParams const& params)
{
    return logSocketName(params, util::getWorkingPath());
}

std::string logSocketName(IParams const& params, std::filesystem::path const& workingFolder)
{
    // When ApplicationType is missing, the comparison fails and the process takes the attended
    // branch.
    if (params.tryGetValueAs<int>("ApplicationType") == static_cast<int>(ApplicationType::Unattended)) {
        auto folder = workingFolder.lexically_normal();
        if (!folder.has_filename())
            folder = folder.parent_path(); // a trailing separator
        // Example: /Applications/X.app/Contents/MacOS gives the name Helmora_Applications, and
        // /opt/agent/appdata gives Helmora_agent.
        if (const auto bundle = enclosingBundle(folder); !bundle.empty())
            folder = bundle.parent_path();
        else if (folder.filename() == "appdata")
            folder = folder.parent_path();
        return osapi::systemPath("/var/tmp/Helmora_" + folder.filename().string()).string();
    }

    const auto folder = osapi::systemPath("/private/var/tmp");
    const auto installationId = params.getValue("InstallationId", "");
    if (installationId.empty())
        return folder.string();
    // A refused id falls back to the shared folder, as an empty id does.
    if (!util::isSafeNamePart(installationId)) {
        FmtLogger("LogSocket").error("InstallationId is not usable in a socket name: {}", installationId);
        return folder.string();
    }
    return (folder / installationId).string();
}

void createLocalSocketMessageEngine(SpdlogLogManager& manager, IParams const& params,
                                    LocalSocketEngineMaker const& makeEngine)
{
    manager.setSessionId(params.getValue("SessionId", ""));
    const auto name = logSocketName(params);
    ILogger::create(manager.getGlobalLoggerName())->info("LocalSocket name to connect: %s", name.c_str());
    // An engine that is already attached is kept, so a second call only updates the session id.
    if (!manager.hasLocalSocketEngine() && makeEngine)
        manager.attachLocalSocketEngine(makeEngine(name));
}

} // namespace common
