#pragma once
// What a role process with windows sets up on its main thread once its
// logging and parameters are in place, in this order: an X display (DISPLAY,
// else the console user's), Qt's application object (unless the process has
// one already, as a test does), the task scheduler, the network platform on
// it, log events on to the logger process, and the crash handler. All of it
// lives as long as the runtime and goes in reverse order.

#include <map>
#include <memory>
#include <string>

class CredentialStorage;
class IQtPlatform;
class QApplication;

namespace common {

class IParams;
class SpdlogLogManager;
class TaskScheduler;

struct WindowProcessSettings {
    std::string program;     // the process's program, argv[0] of Qt's application object
    std::string windowTitle; // the application's name on its windows; empty: Qt's default
    std::string crashDatabaseName;                 // "UiApplication", "RemoteControl"
    std::map<std::string, std::string> crashFiles; // sent along with a crash report: name, path
};

class WindowProcessRuntime {
public:
    WindowProcessRuntime(WindowProcessSettings const& settings, SpdlogLogManager& logManager, IParams const& params);
    ~WindowProcessRuntime();
    WindowProcessRuntime(WindowProcessRuntime const&) = delete;
    WindowProcessRuntime& operator=(WindowProcessRuntime const&) = delete;

    TaskScheduler& scheduler() const { return *scheduler_; }
    IQtPlatform& platform() const;

private:
    std::unique_ptr<QApplication> application_; // null when the process had one
    std::shared_ptr<TaskScheduler> scheduler_;
    std::unique_ptr<CredentialStorage> credentialStorage_;
    std::unique_ptr<IQtPlatform> platform_;
};

} // namespace common
