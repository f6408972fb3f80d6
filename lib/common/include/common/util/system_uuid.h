#pragma once

#include <string>

namespace osapi {
class IMachineIdentity;
}

namespace common::util {

// The machine's platform serial number as wide text; empty when it cannot be
// read.
std::wstring getSystemUUID();
std::wstring getSystemUUID(osapi::IMachineIdentity const& machine);

} // namespace common::util
