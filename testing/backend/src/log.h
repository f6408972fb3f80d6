#pragma once
// The backend's own log, for what goes wrong inside it.

#include "common/logging/ilogger.h"

namespace backend {

common::FmtLogger& logger();

} // namespace backend
