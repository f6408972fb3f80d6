/*
 * Builds the network checker process and runs it until the scheduler quits. The scheduler and Qt
 * platform come first, then the command-line parameters, logging, crash handler and the IPC
 * controller named after the role. The diagnostic follows, and last the application that wires
 * them together. The scheduler's run returns the exit code, which is logged and returned after
 * every object is released in the reverse of the order it was made.
 */
#include <chrono>

#include "common/application/application_type.h"
#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "common/util/application_paths.h"
#include "common/util/process_log.h"
#include "interprocess/ipc_controller_factory.h"
#include "log-transport/local_socket_message_engine.h"
#include "network-checker/network_checker_application.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/crash/crash_handler.h"
#include "service-runtime/logging/log_socket_name.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/params.h"

namespace corvale::networkchecker {

namespace {

using common::ApplicationType;

constexpr auto kSchedulerTick = std::chrono::milliseconds(10);
// File log level used when the command line has no LogLevel.
constexpr int kDefaultFileLogLevel = static_cast<int>(common::LogLevel::info);

// Installs the process log and adds the local-socket message engine built on the platform. It then
// sets only the file sink's level, taking the integer LogLevel cast straight to common::LogLevel.
void startLogging(std::string const& program, common::IParams const& params, QtCorePlatform const& platform)
{
    auto& installed = common::installProcessLog("NetworkChecker", program, ApplicationType::NetworkChecker).manager;
    common::createLocalSocketMessageEngine(installed, params, [&platform](std::string const& name) {
        return common::ILocalSocketMessageEngine::create(platform, name);
    });
    installed.setLevel(common::SinkType::File, static_cast<common::LogLevel>(
                                                   params.tryGetValueAs<int>("LogLevel").value_or(kDefaultFileLogLevel)));
}

} // namespace

int NetworkCheckerMain(std::vector<std::string> const& arguments)
{
    // Released in reverse: the platform posts to the scheduler until its thread has stopped.
    auto scheduler = common::TaskScheduler::create(kSchedulerTick, common::SessionId(),
                                                   common::ILogger::create("TaskScheduler"));
    auto platform = createQtCorePlatform(scheduler.get(), nullptr);

    auto params = std::make_unique<common::Params>();
    params->addLayer(std::make_unique<common::CommandLineParams>(arguments, common::IParams::AccessLevel::ReadRemove),
                     0, false);

    // argv[0] names the program; with no arguments, the executable's own path is used instead.
    const auto program =
        arguments.empty() ? common::util::getExecutablePathAndFilename().string() : arguments.front();
    startLogging(program, *params, *platform);
    common::setupCrashHandler(*params, common::ToString(ApplicationType::NetworkChecker));

    // An absent InstallationId gives the IPC controller an empty text.
    const auto installationId = params->getValue("InstallationId", "");
    auto ipc = interprocess::createIpcController(*platform, common::ToString(ApplicationType::NetworkChecker),
                                                installationId, scheduler->getTaskQueue("IpcController"));
    auto diagnostic = createNetworkDiagnostic(*scheduler, *params, *platform, NetworkCheckSettings::fromEnvironment());
    // Made last because its constructor connects to the agent and takes over the diagnostic's
    // delegate, so both must already exist.
    auto application = std::make_unique<NetworkCheckerApplication>(*scheduler, *ipc, *diagnostic);

    // Blocks until the scheduler quits, normally through the quit(0) that follows a disconnection
    // from the agent.
    const int exitCode = scheduler->run(arguments);
    common::FmtLogger("NetworkCheckerMain").info("Exiting with code {}", exitCode);

    // The application goes first so it can unregister from the diagnostic and the IPC controller
    // while they still exist.
    application.reset();
    diagnostic.reset();
    ipc.reset();
    params.reset();
    platform.reset();
    scheduler.reset();
    return exitCode;
}

} // namespace corvale::networkchecker
