#pragma once

#include <string>

#include "common/application/application_type.h"

namespace common::util {

// The executable name of a role that is started as a child program:
// Attended "HelmoraRemoteSupport", Unattended "BrivantRemoteSupportUnattended",
// LoggerProcess "HelmoraRemoteSupportLoggerProcess", NetworkChecker
// "HelmoraNetworkChecker". Any other role fails the assertion "Unhandled
// application type!" and gives an empty name.
std::wstring getProcessName(const common::ApplicationType& type);

} // namespace common::util
