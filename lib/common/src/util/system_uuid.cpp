/*
 * Returns the machine's platform serial number as a wide string; the overload without arguments
 * reads the system's own machine identity.
 */
#include "common/util/system_uuid.h"

#include "common/util/encoding.h"
#include "osapi/machine_identity.h"

namespace common::util {

std::wstring getSystemUUID(osapi::IMachineIdentity const& machine)
{
    return toWideString(machine.platformSerialNumber());
}

std::wstring getSystemUUID()
{
    return getSystemUUID(osapi::systemMachineIdentity());
}

} // namespace common::util
