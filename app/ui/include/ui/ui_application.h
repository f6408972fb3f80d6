#pragma once
// The application object of the session-window process.
//
// It is the process's interprocess client of the attended service (peer
// "Attended"), owns the process's logic (the controller of the service's
// window requests, ui_controller.h; the clipboard synchronisation,
// clipboard.h; the screen-lock and power-off listeners), wires the
// customer's actions in the windows to messages for the service, handles
// the service's process-level messages (quit, clipboard, screen-sharing
// state, diagnostics, file sending, the PIN prompt) and the call flow
// between the call window and the service.
//
// The service connection: after every lost connection, and every failed
// attempt, it connects again at once; once the service has been gone for an
// hour (or never came within an hour of the start) it removes its launchd
// agent "AttendedUi" and quits.
//
// Ending: the window's close while connected only asks the service
// (CustomerCloseRequest), which answers with QuitRequest; while not
// connected it quits at once. quit() lets the queued work of "UiAppTask" run,
// then tears the logic down, closes the service connection and quits the
// scheduler with 0.
//
// Main thread only: interprocess notifications arrive on "IpcController",
// window callbacks on the main thread, and every step of its own runs on
// "UiAppTask".

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/iapplication.h"
#include "common-ui/reboot_listener.h"
#include "common/util/retry_pause.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "ui/applet_ui_provider.h"
#include "ui/clipboard.h"
#include "ui/ivoip_call_dialog.h"
#include "ui/ui_controller.h"

namespace common {
class ILogger;
class IScreenLockNotificationListener;
class ITaskQueue;
} // namespace common

namespace corvale::ui {

// What tests replace; an empty member means the production part.
struct UiApplicationOptions {
    // The wall clock of the service-loss rule.
    std::function<std::chrono::system_clock::time_point()> now;
    // How long the process waits for a lost service.
    std::chrono::microseconds serviceWait = std::chrono::hours(1);
    // The pauses between the attempts to reach it: the first at once.
    common::util::RetryPause serviceRetry{std::chrono::milliseconds(100), std::chrono::seconds(3)};
};

class UiApplication final : public common::Application,
                            public IUiApplication,
                            public IClipboardDelegate,
                            public interprocess::IIpcControllerClient {
public:
    UiApplication(std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler,
                  common::IParams& params, IAppletUiProvider* view, IQtPlatform* platform,
                  UiApplicationOptions options = {});
    ~UiApplication() override;
    UiApplication(UiApplication const&) = delete;
    UiApplication& operator=(UiApplication const&) = delete;

    // common::IApplication; init() is false only without a View.
    bool init() override;
    void quit() override;

    // IUiApplication
    void closeRequest(UiCloseType type) override;
    void close(CloseParameters parameters) override;

    // The power-off listener's report.
    void rebootByUser(IRebootListener::RebootType type);
    // Removes the launchd agent "AttendedUi".
    void unregisterYourself();

    // IClipboardDelegate
    void onClipboardTextChanged(std::string const& text) override;

    // interprocess::IIpcControllerClient
    void onIpcClientConnected(std::string const& peer) override;
    void onIpcClientDisconnected(std::string const& peer) override;
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override;

    // The call flow: messages from the service and the call window's events.
    void handleVoIpIpcMessages(interprocess::ipcmessages::IpcMessage const& message);
    void handleVoIpEvent(IVoIpCallDialog::Event event, bool flag);

private:
    template <class Message>
    void send(common::ApplicationType to, Message const& message);
    void post(std::function<void()> work, std::chrono::milliseconds delay = {});
    void wireWindows();
    void onPinCodeEntered(bool cancelled, std::string const& pinCode, common::ApplicationType to, bool fromShortcut);
    void destroy();

    common::ITaskScheduler& scheduler_;
    std::unique_ptr<interprocess::IIpcController> ipcController_;
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::ITaskQueue> queue_;
    std::unique_ptr<UiController> uiController_;
    std::unique_ptr<Clipboard> clipboard_;
    std::chrono::system_clock::time_point lastServiceLoss_;
    bool connected_ = false;
    bool quitting_ = false;
    std::atomic<bool> destroyed_{false};
    IAppletUiProvider* view_;
    IQtPlatform* platform_;
    interprocess::ipcmessages::DisplayChanged lastScreenShare_;
    std::unique_ptr<common::IScreenLockNotificationListener> screenLockListener_;
    std::unique_ptr<IRebootListener> rebootListener_;
    bool callConnected_ = false;
    UiApplicationOptions options_;
};

} // namespace corvale::ui
