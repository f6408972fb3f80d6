/*
 * Switches the crash handler off for this process and reports whether it is off, through
 * Crashpad's CrashpadInfo record.
 */
#include "common/crash/crash_handler_processing.h"

#include "crashpad/crashpad_info.h"

namespace common {

void disableCrashHandlerProcessing()
{
    crashpad::CrashpadInfo::GetCrashpadInfo()->setHandlerBehaviour(crashpad::TriState::Disabled);
}

bool crashHandlerProcessingDisabled()
{
    return crashpad::CrashpadInfo::GetCrashpadInfo()->handlerBehaviour() == crashpad::TriState::Disabled;
}

} // namespace common
