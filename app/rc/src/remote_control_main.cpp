/*
 * Runs the remote-control process. It sets up the process log, layers the parameters and builds
 * the window-process runtime. It then initialises the input runtime, creates the IPC controller
 * and RCApplication, and runs the scheduler until it quits. The result is the scheduler's exit
 * code, or -1 when the runtime cannot be initialised. Objects are released in reverse order, and
 * the runtime cleanup runs last.
 */
#include "rc/remote_control_main.h"

#include <map>
#include <memory>

#include <gsl/util>

#include "common/application/application_type.h"
#include "common/logging/ilogger.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "common/util/application_paths.h"
#include "common/util/process_log.h"
#include "input-logbridge/log_wrapper.h"
#include "input/runtime/init.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "qt-platform-core/termination_signal.h"
#include "rc/rc_application.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "window-process/window_process_runtime.h"

namespace rc {

namespace {

using common::ApplicationType;

// The in-memory layer and the rc.json file layer both use this level; the command-line layer uses
// 0.
constexpr int kParameterLayer = 99;
constexpr const char* kParameterFile = "rc.json";
constexpr int kDefaultFileLogLevel = static_cast<int>(common::LogLevel::info);

bool initRuntime()
{
    // Default runtime initialisation, used when the options supply none.
    return QVXInit(L"Helmora Remote Support", L"Helmora", L"Helmora", 1, 0, 0, 0, false);
}

} // namespace

int RemoteControlMain(std::vector<std::string> const& args, RemoteControlMainOptions const& options)
{
    // Takes the program name from the first argument, falling back to the executable's path.
    const auto program = args.empty() ? common::util::getExecutablePathAndFilename().string() : args.front();

    // 1. Logging.
    const auto [logManager, logFile] = common::installProcessLog("RC", program, ApplicationType::RemoteControl);

    // 2.-4. Parameters and the working folder.
    auto params = std::make_unique<common::Params>();
    params->addLayer(std::make_unique<common::CommandLineParams>(args, common::IParams::AccessLevel::ReadRemove), 0,
                     false);
    const auto workFolder =
        std::filesystem::path(params->getValue("WorkFolder", common::util::getApplicationMainPath().string()));
    common::util::setWorkingPath(workFolder);
    params->addLayer(std::make_unique<common::WritableInMemoryParams>(), kParameterLayer, false);

    // 5. The service's role; an attended service's process keeps its parameters
    // in "rc.json", where its user may write.
    std::map<std::string, std::string> crashFiles;
    // LeaveBehindAttended is rewritten as Attended in the parameters, so the rest of the process
    // sees only Attended.
    auto serviceType = params->tryGetValueAs<unsigned>("ApplicationType").value_or(0);
    if (serviceType == static_cast<unsigned>(ApplicationType::LeaveBehindAttended)) {
        params->setValueAs("ApplicationType", static_cast<unsigned>(ApplicationType::Attended));
        serviceType = static_cast<unsigned>(ApplicationType::Attended);
    }
    const auto file = std::filesystem::absolute(workFolder / kParameterFile);
    // All parameters except InstallationId are written to the file. The file layer then removes
    // InstallationId as well, and the file is added to the crash report files.
    if (serviceType == static_cast<unsigned>(ApplicationType::Attended) && common::maySaveSettingsIn(file)) {
        common::Params::persistAllParametersToFile(*params, file, {"InstallationId"});
        auto fileLayer = std::make_unique<common::JsonFileParams>(file, common::IParams::AccessLevel::ReadWrite);
        fileLayer->removeValue("InstallationId");
        params->addLayer(std::move(fileLayer), kParameterLayer, true);
        crashFiles[kParameterFile] = file.string();
    }

    // 6. The file's level.
    logManager.setLevel(common::SinkType::File, static_cast<common::LogLevel>(
                                                    params->tryGetValueAs<int>("LogLevel").value_or(kDefaultFileLogLevel)));

    // 7.-10. The main loop, the scheduler and the network platform; log
    // events to the logger process; crash reports.
    crashFiles[logFile.filename().string()] = logFile.string();
    common::WindowProcessRuntime runtime(
        {program, {}, common::ToString(ApplicationType::RemoteControl), crashFiles}, logManager, *params);
    auto& scheduler = runtime.scheduler();
    auto& platform = runtime.platform();

    // 11.-16. The input runtime, the service link, the application; the loop.
    int exitCode = -1;
    // A runtime initialiser in the options replaces the default one. If initialisation fails, no
    // application is created and -1 is returned.
    if (options.initRuntime ? options.initRuntime() : initRuntime()) {
        // Declared before the other objects, so the runtime cleanup runs after the resets below.
        auto cleanupRuntime = gsl::finally([] { QVXCleanup(); });
        auto logBridge = std::make_unique<LogWrapper>();
        logBridge->init(common::LogLevel::trace);
        const auto installationId = params->getValue("InstallationId", "");
        auto ipcController =
            interprocess::createIpcController(platform, common::ToString(ApplicationType::RemoteControl),
                                              installationId, scheduler.getTaskQueue("IpcController"));
        auto rcApplication = std::make_unique<RCApplication>(scheduler, *params, *ipcController);
        // launchd stops an agent with SIGTERM: it ends the process as the
        // service's quit request does, desktop restored.
        // One that comes while the process ends finds nothing left to stop.
        QtPlatform::TerminationSignal termination([&rcApplication] { rcApplication->quit(); }, nullptr,
                                                  QtPlatform::TerminationSignal::Afterwards::Ignored);
        // Blocks until teardown calls scheduler.quit.
        exitCode = scheduler.run(args);

        // 17. Teardown in reverse.
        rcApplication.reset();
        // Released after the application, which holds a reference to it.
        ipcController.reset();
        logBridge.reset();
    }
    return exitCode;
}

int RemoteControlMain(std::vector<std::string> const& args)
{
    // Runs with default options.
    return RemoteControlMain(args, {});
}

} // namespace rc
