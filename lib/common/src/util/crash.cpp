/*
 * Switches crash handler processing off, then aborts the process.
 */
#include "common/util/crash.h"

#include <cstdlib>

#include "common/crash/crash_handler_processing.h"

namespace common::util {

void intentionallyCrashProcess()
{
    disableCrashHandlerProcessing();
    std::abort();
}

} // namespace common::util
