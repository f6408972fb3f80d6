/*
 * Locks the screen by loading the login library from its path under the system root, looking up
 * its immediate-lock function and calling it; the handle unloads the library on each return. A
 * missing library, a missing function or a non-zero status each log a warning and give false.
 */
#include "privileges/lock_workstation.h"

#include <dlfcn.h>

#include <cstdint>
#include <memory>

#include "common/logging/ilogger.h"
#include "osapi/system_root.h"

namespace common::util {

bool lockWorkstation()
{
    const auto logger = ILogger::create("lockWorkstation");
    const auto path = osapi::systemPath(kLoginFrameworkPath);
    // dlclose as the deleter unloads the library on every path out of the function.
    const std::unique_ptr<void, int (*)(void*)> library(::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL), ::dlclose);
    if (!library) {
        logger->warning("Could not find login framework!");
        return false;
    }
    using LockFunction = std::int32_t (*)();
    const auto lock = reinterpret_cast<LockFunction>(::dlsym(library.get(), "SACLockScreenImmediate"));
    if (!lock) {
        logger->warning("Could not find SACLockScreenImmediate!");
        return false;
    }
    const std::int32_t status = lock();
    if (status != 0)
        logger->warning("SACLockScreenImmediate returned with %d", status);
    return status == 0;
}

} // namespace common::util
