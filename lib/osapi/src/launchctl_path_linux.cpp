/*
 * Uses HELMORA_LAUNCHCTL when it is set and non-empty; otherwise uses "/bin/launchctl" passed
 * through systemPath.
 */
#include "osapi/launchctl_path.h"

#include <cstdlib>

#include "osapi/system_root.h"

namespace osapi {

std::filesystem::path launchctlPath()
{
    const char* configured = std::getenv("HELMORA_LAUNCHCTL");
    if (configured && *configured)
        return configured;
    return systemPath("/bin/launchctl");
}

} // namespace osapi
