#include "common/crash/crash_handler_processing.h"

#include <atomic>

namespace common {

namespace {
// Lock-free, so the fatal-signal handler may read it.
std::atomic<bool> processingDisabled{false};
static_assert(std::atomic<bool>::is_always_lock_free);
} // namespace

void disableCrashHandlerProcessing()
{
    processingDisabled.store(true);
}

bool crashHandlerProcessingDisabled()
{
    return processingDisabled.load();
}

} // namespace common
