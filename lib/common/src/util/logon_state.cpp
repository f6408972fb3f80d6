/*
 * Gives each LogonState a fixed name for text output.
 */
#include "common/util/logon_state.h"

namespace common::util {

const char* toString(LogonState state)
{
    switch (state) {
    case LogonState::Unknown:
        return "Unknown";
    case LogonState::None:
        return "None";
    case LogonState::Lock:
        return "Lock";
    case LogonState::Logon:
        return "Logon";
    }
    // Only for a value outside the four enumerators.
    return "Undefined";
}

} // namespace common::util
