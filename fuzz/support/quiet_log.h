#pragma once
// The fuzz targets' log manager: the code under test logs, and none of it
// needs to be kept, so it has no sinks.

#include "common/application/application_type.h"
#include "common/logging/spdlog_log_manager.h"

namespace fuzzing {

inline void installQuietLogManager()
{
    common::ILogManager::setSingletonInstance(
        common::SpdlogLogManager::create("Fuzz", "", common::ApplicationType::ComponentTest, {}));
}

} // namespace fuzzing
