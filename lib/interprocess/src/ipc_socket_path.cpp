/*
 * Builds the socket path for a name and installation id under the system's /var/tmp root, joined
 * as name_installationId.
 */
#include "common/logging/ilogger.h"
#include "common/util/safe_name.h"
#include "interprocess/iipc_controller.h"
#include "osapi/system_root.h"

namespace interprocess {

std::string getSocketString(std::string const& name, std::string const& installationId)
{
    // A rejected id gives an empty string, never a path.
    if (!common::util::isSafeNamePart(installationId)) {
        common::FmtLogger("IpcController").error("InstallationId is not usable in a socket path: {}", installationId);
        return {};
    }
    return (osapi::systemPath("/var/tmp") / (name + "_" + installationId)).string();
}

} // namespace interprocess
