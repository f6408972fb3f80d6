#include "crashpad/crashpad_info.h"

namespace crashpad {

CrashpadInfo* CrashpadInfo::GetCrashpadInfo()
{
    // Constant-initialised (no guard, so a signal handler may ask) and
    // trivially destructible (a crash during exit still finds it).
    static constinit CrashpadInfo record;
    return &record;
}

void CrashpadInfo::setHandlerBehaviour(TriState behaviour)
{
    handlerBehaviour_.store(behaviour);
}

TriState CrashpadInfo::handlerBehaviour() const
{
    return handlerBehaviour_.load();
}

} // namespace crashpad
