/*
 * Starts the attended user interface process and runs it until its loop ends, returning that
 * loop's exit code. It installs the process log and then builds a layered parameter set: the
 * command line comes first and supplies the working folder. A writable layer follows, and in the
 * attended application type it is backed by a JSON file. It then creates the window runtime, which
 * supplies the scheduler and platform, and the chat view. Last, it hands over to
 * runUserInterfaceRole, whose factory builds a UiApplication that borrows the view.
 */
#include "ui/attended_ui_main.h"

#include <filesystem>
#include <memory>

#include "application/iapplication.h"
#include "common/application/application_type.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "common/util/application_paths.h"
#include "common/util/encoding.h"
#include "common/util/process_log.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "ui/applet_ui_provider.h"
#include "ui/ui_application.h"
#include "window-process/window_process_runtime.h"

namespace corvale::ui {

namespace {

using common::ApplicationType;

// Layer numbers passed to addLayer: the command line sits at 0 and the writable store at 1.
constexpr int kCommandLineLayer = 0;
constexpr int kWritableLayer = 1;
// The file name is joined to the work folder below and is also the key under which the file goes
// into the crash report list.
constexpr const char* kParameterFile = "ui.json";
// The file sink's level when no LogLevel parameter is given.
constexpr int kDefaultFileLogLevel = static_cast<int>(common::LogLevel::info);

} // namespace

int AttendedUiMain(std::vector<std::string> const& args)
{
    // With no arguments the program name comes from the executable's own path; otherwise the first
    // argument is used.
    const auto program = args.empty() ? common::util::getExecutablePathAndFilename().string() : args.front();

    // 1.-2. Logging.
    const auto [logManager, logFile] = common::installProcessLog("UI", program, ApplicationType::AttendedUi);

    // 3.-6. Parameters and the working folder.
    auto params = std::make_unique<common::Params>();
    // The command line layer is added before anything reads a parameter, because WorkFolder,
    // ApplicationType and LogLevel are all looked up through params.
    params->addLayer(std::make_unique<common::CommandLineParams>(args, common::IParams::AccessLevel::ReadRemove),
                     kCommandLineLayer, false);
    // If WorkFolder is not on the command line, the application's main path is used.
    const auto workFolder =
        std::filesystem::path(params->getValue("WorkFolder", common::util::getApplicationMainPath().string()));
    common::util::setWorkingPath(workFolder);
    // Layer 1 starts as an in-memory store, so parameters can be written even when no settings
    // file is used.
    params->addLayer(std::make_unique<common::WritableInMemoryParams>(), kWritableLayer, false);
    // Maps a short name to a full path; the runtime receives it for crash reports.
    std::map<std::string, std::string> crashFiles;
    // By its absolute path: the application changes the working folder later.
    const auto file = std::filesystem::absolute(workFolder / kParameterFile);
    // tryGetValueAs yields an optional, so a missing ApplicationType never equals Attended and no
    // file is used.
    if (params->tryGetValueAs<unsigned>("ApplicationType") == static_cast<unsigned>(ApplicationType::Attended) &&
        common::maySaveSettingsIn(file)) {
        // All current parameters are written to the file first, so the file layer added next
        // starts from the same values the process already has.
        common::Params::persistAllParametersToFile(*params, file, {});
        params->addLayer(std::make_unique<common::JsonFileParams>(file, common::IParams::AccessLevel::ReadWrite),
                         kWritableLayer, true);
        crashFiles[kParameterFile] = file.string();
    }

    // 7. The file's level.
    logManager.setLevel(common::SinkType::File, static_cast<common::LogLevel>(
                                                    params->tryGetValueAs<int>("LogLevel").value_or(kDefaultFileLogLevel)));

    // 8.-11. The main loop, the scheduler and the network platform; log
    // events to the logger process; crash reports.
    crashFiles[logFile.filename().string()] = logFile.string();
    // The log file goes into the crash list under its bare file name, beside the parameter file if
    // one was added.
    common::WindowProcessRuntime runtime({program, "Helmora Remote Support", "UiApplication", crashFiles}, logManager,
                                         *params);
    // The scheduler belongs to the runtime, so this reference is valid only while runtime lives.
    auto& scheduler = runtime.scheduler();

    // 12.-14. The View.
    UiParams uiParams;
    // Missing boolean parameters mean chat and sending are off, and a missing ApplicationType
    // becomes 0.
    uiParams.chatEnabled = params->tryGetValueAs<bool>("ChatEnabled").value_or(false);
    uiParams.chatMessageSendingDisabled = params->tryGetValueAs<bool>("ChatMessageSendingDisabled").value_or(false);
    uiParams.showSecondaryLogo = false;
    uiParams.applicationType = params->tryGetValueAs<unsigned>("ApplicationType").value_or(0);
    const auto locale = common::util::toWideString(common::ComputerParams::getCurrentLocale());
    // The view is created before the application; the factory below captures it by reference and
    // passes only a raw pointer, so the view must outlive the loop.
    auto view = CocoaAppletUiProvider::create(locale, scheduler, uiParams);

    // 15.-18. The application object; the loop. A SIGTERM from launchd
    // when the service removes the window's job often comes while the
    // service's own quit is being carried out: either way the window ends
    // its own way.
    const int exitCode = common::IApplication::runUserInterfaceRole(
        args, scheduler, *params, &runtime.platform(),
        [&view](std::vector<std::string> const& arguments, common::ITaskScheduler& taskScheduler,
                common::IParams& parameters, IQtPlatform* qtPlatform) -> std::unique_ptr<common::IApplication> {
            // UiApplication receives the view without owning it; ownership stays with view here.
            return std::make_unique<UiApplication>(arguments, taskScheduler, parameters, view.get(), qtPlatform);
        });

    // Teardown.
    view.reset();
    // runtime, params and the log manager are destroyed after this in reverse order of
    // declaration, and the view is already gone by then.
    return exitCode;
}

} // namespace corvale::ui
