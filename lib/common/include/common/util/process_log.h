#pragma once
// A role's own log, set up first thing in its main.

#include <filesystem>
#include <string>

#include "common/application/application_type.h"
#include "common/logging/spdlog_log_manager.h"

namespace common {

struct ProcessLog {
    SpdlogLogManager& manager;
    std::filesystem::path file;
};

// The default sinks (defaultSpdlogSinkFactories) with the file named after
// `program` (defaultFileLogSinkPath), installed as the process's log manager;
// `name` is the process logger's name.
ProcessLog installProcessLog(std::string const& name, std::string const& program, ApplicationType type);

} // namespace common
