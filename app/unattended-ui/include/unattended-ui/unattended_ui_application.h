#pragma once
// The application object of the menu-bar process.
//
// It is the process's interprocess client of its parent: the agent
// ("Unattended"), or with "Offline" the customer's attended program
// ("CustomerAttendedApp"). Everything the windows show comes from the parent
// through the controller (unattended-ui-controller/controller.h), and
// everything the customer asks for goes back to it. It tells the parent of
// every screen lock and unlock (starting with the state at start-up) and of
// the system's power-off notices.
//
// The parent connection: after every lost connection, and every failed
// attempt, it connects again at once; once the parent has been gone for ten
// seconds (or never came within ten seconds of the start) it removes its
// launchd agent "UnattendedUi.<CompanyId>" and quits.
//
// quit() lets the queued work of "App" run, then tears the logic down,
// closes the connection and quits the scheduler with 0.
//
// Main thread only: interprocess notifications arrive on "IpcController" and
// every step of its own runs on "App".

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/iapplication.h"
#include "common-ui/reboot_listener.h"
#include "interprocess/iipc_controller.h"
#include "unattended-ui-controller/controller.h"
#include "unattended-ui-controller/unattended_ui_provider.h"

#include "common/taskscheduler/itask_queue.h"

namespace common {
class IScreenLockNotificationListener;
} // namespace common

namespace corvale::unattended {

// What tests replace; an empty member means the production part.
struct UnattendedUiApplicationOptions {
    // The wall clock of the parent-loss rule.
    std::function<std::chrono::system_clock::time_point()> now;
    // How long the process waits for a lost parent.
    std::chrono::microseconds parentWait = std::chrono::seconds(10);
};

class UnattendedUiApplication final : public common::Application,
                                      public IControllerDelegate,
                                      public interprocess::IIpcControllerClient {
public:
    UnattendedUiApplication(std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler,
                            common::IParams& params, IUnattendedUiProvider& provider, IQtPlatform* platform,
                            UnattendedUiApplicationOptions options = {});
    ~UnattendedUiApplication() override;
    UnattendedUiApplication(UnattendedUiApplication const&) = delete;
    UnattendedUiApplication& operator=(UnattendedUiApplication const&) = delete;

    // common::IApplication; true always.
    bool init() override;
    void quit() override;
    void closeRequest();

    // The power-off listener's report: RebootByUser to the parent (an
    // unknown type is sent as a log-out).
    void rebootByUser(IRebootListener::RebootType type);
    // Removes the launchd agent "UnattendedUi.<CompanyId>".
    void unregisterYourself();

    // IControllerDelegate
    void onControllerRequestIpcMessage(interprocess::ipcmessages::IpcMessage const& message) override;
    void onControllerRequestAsyncIpcMessage(interprocess::ipcmessages::IpcMessage const& message) override;
    void onControllerRequestQuit() override;

    // interprocess::IIpcControllerClient
    void onIpcClientConnected(std::string const& peer) override;
    void onIpcClientDisconnected(std::string const& peer) override;
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override;

    common::ApplicationType parentType() const { return parentType_; }

private:
    void sendToParent(interprocess::ipcmessages::IpcMessage const& message, const char* trace);
    void post(std::function<void()> work,
              common::ITaskQueue::TaskPriority priority = common::ITaskQueue::TaskPriority::Normal);
    void destroy();

    common::ITaskScheduler& scheduler_;
    IUnattendedUiProvider& provider_;
    IQtPlatform* platform_;
    UnattendedUiApplicationOptions options_;
    const common::ApplicationType parentType_;
    std::unique_ptr<common::ITaskQueue> queue_;
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<interprocess::IIpcController> ipcController_;
    std::unique_ptr<IController> controller_;
    std::unique_ptr<common::IScreenLockNotificationListener> screenLockListener_;
    std::unique_ptr<IRebootListener> rebootListener_;
    bool connected_ = false;
    bool quitting_ = false;
    std::atomic<bool> destroyed_{false};
    std::chrono::system_clock::time_point lastDisconnect_;
};

} // namespace corvale::unattended
