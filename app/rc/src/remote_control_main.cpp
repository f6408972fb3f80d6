#include "rc/remote_control_main.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

#include <gsl/util>

#include "common/application/application_type.h"
#include "common/application/session_id.h"
#include "common/credentials/credential_storage.h"
#include "common/logging/ilogger.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "common/util/application_paths.h"
#include "input-logbridge/log_wrapper.h"
#include "input/runtime/init.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "log-transport/local_socket_message_engine.h"
#include "service-runtime/logging/log_socket_name.h"
#include "osapi/desktop_session.h"
#include "qt-platform-core/termination_signal.h"
#include "qtplatform/qt_core_platform.h"
#include "rc/rc_application.h"
#include "service-runtime/crash/crash_handler.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"

namespace rc {

namespace {

using common::ApplicationType;

constexpr auto kSchedulerTick = std::chrono::milliseconds(10);
constexpr int kParameterLayer = 99;
constexpr const char* kParameterFile = "rc.json";
constexpr int kDefaultFileLogLevel = static_cast<int>(common::LogLevel::info);

bool initRuntime()
{
    return QVXInit(L"Helmora Remote Support", L"Helmora", L"Helmora", 1, 0, 0, 0, false);
}

// Windows and the display's services need an X display: DISPLAY, else the console's.
void chooseDisplay()
{
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        return;
    if (const auto display = osapi::consoleDisplayName(osapi::DesktopSessionSettings::fromEnvironment()))
        ::setenv("DISPLAY", display->c_str(), 1);
}

// The Qt application object of the main thread, unless the process has one.
std::unique_ptr<QCoreApplication> makeApplicationObject(std::vector<std::string> const& args)
{
    if (QCoreApplication::instance())
        return nullptr;
    static int argc = 1;
    static std::string program;
    static char* argv[2] = {nullptr, nullptr};
    program = args.empty() ? "HelmoraRemoteControl" : args.front();
    argv[0] = program.data();
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

int RemoteControlMain(std::vector<std::string> const& args, RemoteControlMainOptions const& options)
{
    const auto program = args.empty() ? common::util::getExecutablePathAndFilename().string() : args.front();

    // 1. Logging.
    const auto logFile = common::defaultFileLogSinkPath(program, ".log");
    auto manager = common::SpdlogLogManager::create("RC", program, ApplicationType::RemoteControl,
                                                    common::defaultSpdlogSinkFactories(logFile));
    auto& logManager = *manager;
    common::ILogManager::setSingletonInstance(std::move(manager));

    // 2.-4. Parameters and the working folder.
    auto params = std::make_unique<common::Params>();
    params->addLayer(std::make_unique<common::CommandLineParams>(args, common::IParams::AccessLevel::ReadRemove), 0,
                     false);
    const auto workFolder =
        std::filesystem::path(params->getValue("WorkFolder", common::util::getApplicationMainPath().string()));
    common::util::setWorkingPath(workFolder);
    params->addLayer(std::make_unique<common::WritableInMemoryParams>(), kParameterLayer, false);

    // 5. The service's role; an attended service's process keeps its parameters in "rc.json".
    std::map<std::string, std::string> crashFiles;
    auto serviceType = params->tryGetValueAs<unsigned>("ApplicationType").value_or(0);
    if (serviceType == static_cast<unsigned>(ApplicationType::LeaveBehindAttended)) {
        params->setValueAs("ApplicationType", static_cast<unsigned>(ApplicationType::Attended));
        serviceType = static_cast<unsigned>(ApplicationType::Attended);
    }
    if (serviceType == static_cast<unsigned>(ApplicationType::Attended)) {
        const auto file = std::filesystem::absolute(workFolder / kParameterFile);
        common::Params::persistAllParametersToFile(*params, file, {"InstallationId"});
        auto fileLayer = std::make_unique<common::JsonFileParams>(file, common::IParams::AccessLevel::ReadWrite);
        fileLayer->removeValue("InstallationId");
        params->addLayer(std::move(fileLayer), kParameterLayer, true);
        crashFiles[kParameterFile] = file.string();
    }

    // 6. The file's level.
    logManager.setLevel(common::SinkType::File, static_cast<common::LogLevel>(
                                                    params->tryGetValueAs<int>("LogLevel").value_or(kDefaultFileLogLevel)));

    // 7.-8. The main loop, the scheduler and the network platform.
    chooseDisplay();
    auto application = makeApplicationObject(args);
    auto scheduler = common::TaskScheduler::create(kSchedulerTick, common::SessionId(-1),
                                                   common::ILogger::create("TaskScheduler"));
    auto credentialStorage = std::make_unique<CredentialStorage>();
    auto platform = createQtCorePlatform(scheduler.get(), credentialStorage.get());

    // 9.-10. Log events to the logger process; crash reports.
    common::createLocalSocketMessageEngine(logManager, *params, [&platform](std::string const& name) {
        return common::ILocalSocketMessageEngine::create(*platform, name);
    });
    crashFiles[logFile.filename().string()] = logFile.string();
    common::setupCrashHandler(*params, common::ToString(ApplicationType::RemoteControl), crashFiles);

    // 11.-16. The input runtime, the service link, the application; the loop.
    int exitCode = -1;
    if (options.initRuntime ? options.initRuntime() : initRuntime()) {
        auto cleanupRuntime = gsl::finally([] { QVXCleanup(); });
        auto logBridge = std::make_unique<LogWrapper>();
        logBridge->init(common::LogLevel::trace);
        const auto installationId = params->getValue("InstallationId", "");
        auto ipcController =
            interprocess::createIpcController(*platform, common::ToString(ApplicationType::RemoteControl),
                                              installationId, scheduler->getTaskQueue("IpcController"));
        auto rcApplication = std::make_unique<RCApplication>(*scheduler, *params, *ipcController);
        // launchd stops an agent with SIGTERM: it ends the process as the
        // service's quit request does, desktop restored.
        // One that comes while the process ends finds nothing left to stop.
        QtPlatform::TerminationSignal termination([&rcApplication] { rcApplication->quit(); }, nullptr,
                                                  QtPlatform::TerminationSignal::Afterwards::Ignored);
        exitCode = scheduler->run(args);

        // 17. Teardown in reverse.
        rcApplication.reset();
        ipcController.reset();
        logBridge.reset();
    }
    platform.reset();
    credentialStorage.reset();
    scheduler.reset();
    params.reset();
    application.reset();
    return exitCode;
}

int RemoteControlMain(std::vector<std::string> const& args)
{
    return RemoteControlMain(args, {});
}

} // namespace rc
