#include "window-process/window_process_runtime.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>

#include "common/application/session_id.h"
#include "common/credentials/credential_storage.h"
#include "common/logging/ilogger.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "log-transport/local_socket_message_engine.h"
#include "osapi/desktop_session.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/crash/crash_handler.h"
#include "service-runtime/logging/log_socket_name.h"

namespace common {

namespace {

constexpr auto kSchedulerTick = std::chrono::milliseconds(10);

// Windows and the display's services need an X display: DISPLAY, else the console's.
void chooseDisplay()
{
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        return;
    if (const auto display = osapi::consoleDisplayName(osapi::DesktopSessionSettings::fromEnvironment()))
        ::setenv("DISPLAY", display->c_str(), 1);
}

// The windows draw with Qt's raster engine. Without this, Qt's X platform
// plugin loads the display's OpenGL driver at start-up all the same (with a
// software renderer, some 60 MiB of code and memory in every windowed process).
void leaveOpenGlOut()
{
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
}

// The Qt application object of the main thread, unless the process has one.
std::unique_ptr<QApplication> makeApplicationObject(std::string const& program, std::string const& windowTitle)
{
    if (QCoreApplication::instance())
        return nullptr;
    // Qt keeps argc and argv for the application object's whole life.
    static int argc = 1;
    static std::string name;
    static char* argv[2] = {nullptr, nullptr};
    name = program;
    argv[0] = name.data();
    auto application = std::make_unique<QApplication>(argc, argv);
    if (!windowTitle.empty())
        QGuiApplication::setApplicationDisplayName(QString::fromStdString(windowTitle));
    return application;
}

} // namespace

WindowProcessRuntime::WindowProcessRuntime(WindowProcessSettings const& settings, SpdlogLogManager& logManager,
                                           IParams const& params)
{
    chooseDisplay();
    leaveOpenGlOut();
    application_ = makeApplicationObject(settings.program, settings.windowTitle);
    scheduler_ = TaskScheduler::create(kSchedulerTick, SessionId(-1), ILogger::create("TaskScheduler"));
    credentialStorage_ = std::make_unique<CredentialStorage>();
    platform_ = createQtCorePlatform(scheduler_.get(), credentialStorage_.get());
    createLocalSocketMessageEngine(logManager, params, [this](std::string const& name) {
        return ILocalSocketMessageEngine::create(*platform_, name);
    });
    setupCrashHandler(params, settings.crashDatabaseName, settings.crashFiles);
}

WindowProcessRuntime::~WindowProcessRuntime()
{
    platform_.reset();
    credentialStorage_.reset();
    scheduler_.reset();
    application_.reset();
}

IQtPlatform& WindowProcessRuntime::platform() const
{
    return *platform_;
}

} // namespace common
