/*
 * Sets up a benchmark process and runs Google Benchmark. prepareProcess must come before anything
 * logs: it turns on large-block reuse, creates a log folder per process ID that is removed at
 * exit, and installs a file-logging manager as the singleton.
 */
#include "bench/process.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "common/logging/spdlog_log_manager.h"
#include "osapi/memory_reuse.h"

namespace bench {

namespace {
std::filesystem::path logFolder;
}

void prepareProcess(std::string const& processName)
{
    osapi::keepLargeBlocksForReuse();
    // The process ID keeps benchmark processes that run at the same time in separate folders.
    logFolder = std::filesystem::temp_directory_path() / ("helmora-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(logFolder);
    // The lambda captures nothing, so it converts to the plain function pointer atexit takes; that
    // is why it reads the folder from a namespace variable.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(logFolder, ignored);
    });
    common::SinkFactories factories;
    factories.push_back(
        std::make_unique<common::SpdlogSinkFactory<common::SinkType::File>>(logFolder / (processName + ".log")));
    common::ILogManager::setSingletonInstance(
        common::SpdlogLogManager::create(processName, processName, common::ApplicationType::ComponentTest, factories));
}

int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // True when options remain that Initialize did not consume; it also prints them.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
