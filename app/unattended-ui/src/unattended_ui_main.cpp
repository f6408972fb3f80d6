#include "unattended-ui/unattended_ui_main.h"

#include <filesystem>
#include <memory>

#include <QApplication>

#include "application/iapplication.h"
#include "common-ui/localization_wrapper.h"
#include "common/application/application_type.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "common/util/application_paths.h"
#include "common/util/process_log.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"
#include "unattended-ui/dialogs_view.h"
#include "unattended-ui/unattended_ui_application.h"
#include "window-process/window_process_runtime.h"

namespace corvale::unattended {

namespace {

using common::ApplicationType;

constexpr int kCommandLineLayer = 2;
constexpr int kDefaultFileLogLevel = static_cast<int>(common::LogLevel::info);

} // namespace

int UnattendedUiMain(std::vector<std::string> const& args)
{
    const auto program = args.empty() ? common::util::getExecutablePathAndFilename().string() : args.front();

    // Logging.
    const auto [logManager, logFile] =
        common::installProcessLog("UnattendedUI", program, ApplicationType::UnattendedUi);

    // The command line is the only layer; the working folder.
    auto params = std::make_unique<common::Params>();
    params->addLayer(std::make_unique<common::CommandLineParams>(args, common::IParams::AccessLevel::ReadRemove),
                     kCommandLineLayer, false);
    const auto workFolder = params->getValue("WorkFolder", "");
    common::util::setWorkingPath(workFolder.empty() ? common::util::getUserWritePath()
                                                    : std::filesystem::path(workFolder));
    logManager.setLevel(common::SinkType::File, static_cast<common::LogLevel>(
                                                    params->tryGetValueAs<int>("LogLevel").value_or(kDefaultFileLogLevel)));
    common::FmtLogger("UnattendedUiMain").info("Command line parameters:\n{}", params->toString());

    // The main loop, the scheduler and the network platform; log events to
    // the logger process; crash reports.
    common::WindowProcessRuntime runtime({program, "Helmora Remote Support", "UnattendedUi",
                                          {{logFile.filename().string(), logFile.string()}}},
                                         logManager, *params);
    auto& scheduler = runtime.scheduler();
    // A status item's process lives on when its last dialog closes (Qt would
    // end the main loop then, as the join dialog's OK closes it).
    QApplication::setQuitOnLastWindowClosed(false);

    // The texts in the system's language ("Lang" only reaches the log).
    auto localization =
        std::make_shared<LocalizationWrapper>(QString::fromStdString(common::ComputerParams::getCurrentLocale()));

    // The windows: the status item shows at once.
    const auto uiParams = UnattendedUiParams::fromParams(*params);
    auto provider = DialogsView::create(localization, PopupMenuItemStatus{uiParams.offline}, uiParams,
                                        DialogsView::systemServices());

    // launchd stops the process with SIGTERM when the agent, or the process
    // itself, removes its job: a quit like any other.
    const int exitCode = common::IApplication::runUserInterfaceRole(
        args, scheduler, *params, &runtime.platform(),
        [&provider](std::vector<std::string> const& arguments, common::ITaskScheduler& taskScheduler,
                    common::IParams& parameters, IQtPlatform* qtPlatform) -> std::unique_ptr<common::IApplication> {
            return std::make_unique<UnattendedUiApplication>(arguments, taskScheduler, parameters, *provider,
                                                             qtPlatform);
        });

    // Teardown in reverse order.
    provider.reset();
    localization.reset();
    return exitCode;
}

} // namespace corvale::unattended
