/*
 * Creates the spdlog-based log manager for a program with its default ".log" file sink and
 * installs it as the process-wide singleton.
 */
#include "common/util/process_log.h"

#include "common/util/application_paths.h"

namespace common {

ProcessLog installProcessLog(std::string const& name, std::string const& program, ApplicationType type)
{
    auto file = defaultFileLogSinkPath(program, ".log");
    auto manager = SpdlogLogManager::create(name, program, type, defaultSpdlogSinkFactories(file));
    // The reference is taken before the move empties manager; the singleton now owns the object it
    // refers to.
    auto& installed = *manager;
    ILogManager::setSingletonInstance(std::move(manager));
    return {installed, std::move(file)};
}

} // namespace common
