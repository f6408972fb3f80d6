#pragma once
// The View: the one object through which the session window's logic drives
// its windows (applet_ui_provider.h). It passes each call to the main window
// on screen through MainWindowControllerProtocol, converting texts between
// UTF-8 or wide strings and Qt strings, and wraps the logic's handlers so
// that the window can call them back.
//
// Which window is on screen is chosen once: the chat window when
// UiParams::chatEnabled, else the legacy status window. The application
// delegate (app_delegate.h) makes it, and the call window, in the window
// set-up, which runs at the first turn of the main loop after construction
// (so after the application object was made and initialised). Before the
// set-up every operation that needs the window does nothing (a handler given
// is lost) and getVoIpCallDialog() is null; setTitle() is posted and takes
// effect after the set-up. After the set-up the constructed handler is
// called once.
//
// Web addresses open through the desktop's URL opener, http and https only;
// other schemes are refused and logged.
//
// Main thread only; the View must outlive the main loop's turns it posted
// to (it is made before the loop runs and destroyed after it ended).

#include <memory>
#include <string>

#include <QObject>

#include "ui/applet_ui_provider.h"
#include "ui/main_window_controller_protocol.h"

namespace common {
class FmtLogger;
}

namespace osapi {
class IUrlOpener;
}

namespace corvale::ui {

class ZRAppDelegate;

class View final : public CocoaAppletUiProvider, public IChatWindow, public IMessageContainer {
public:
    // `delegate` must outlive the View; `urlOpener` null: the desktop's.
    View(std::wstring locale, UiParams params, ZRAppDelegate& delegate,
         std::unique_ptr<osapi::IUrlOpener> urlOpener = nullptr);
    ~View() override;
    View(View const&) = delete;
    View& operator=(View const&) = delete;

    // IAppletUiProvider
    void setConstructedHandler(std::function<void()> handler) override;
    void setApplicationCloser(Closeable* closer) override;
    void setTitle(std::string const& title) override;
    void showProxyCredentialsDialog(std::wstring const& username, std::wstring const& password,
                                    std::string const& proxyUrl, ProxyCredentialsHandler handler) override;
    void showUnattendedPermissionDialog(BoolHandler handler) override;
    void showRemoteControlPermissionDialog(std::string const& agentName, RemoteControlHandler handler) override;
    void hideRemoteControlPermissionDialog() override;
    void showFileBrowserPermissionDialog(BoolHandler handler) override;
    // Neither window has these dialogs: the handler is dropped uncalled.
    void showEndSessionConfirmationDialog(BoolHandler handler) override;
    void showJoinSessionDialog(JoinSessionHandler handler) override;
    void openUrl(std::string const& url) override;
    void sharedScreenChanged(interprocess::ipcmessages::DisplayChanged const& display) override;
    void forcePauseCustomerScreenSharing() override;
    void setPauseButtonStatus(bool enabled) override;
    void setFileSendingEnabled(bool enabled) override;
    void AllPermissionsGranted() override;
    void PermissionsMissing() override;
    void PermissionGranted(interprocess::ipcmessages::PermissionsGranted::PermissionType type) override;
    IChatWindow* getChatWindow() override { return this; }
    IVoIpCallDialog* getVoIpCallDialog() override { return callDialog_; }
    void onRebooting() override;
    void onCloseRequest(UiCloseType type) override;

    // IChatWindow
    IMessageContainer* getMessageContainer() override { return this; }
    void setWindowStatus(bool visible) override;
    void reconnecting() override;
    void connected() override;
    void setSendMessageHandler(std::function<void(std::string const&)> handler) override;
    void setFileSendRequestHandler(std::function<void(std::string const&)> handler) override;
    void setPauseSessionHandler(std::function<void(bool)> handler) override;

    // IMessageContainer
    void addMessage(std::string const& sender, std::string const& message, bool own, std::int64_t timestamp,
                    bool history) override;
    void addSystemMessage(common::SystemMessageType type, common::SystemMessage message, std::int64_t timestamp,
                          std::vector<std::string> const& args) override;
    void addFile(common::FileTransferInfo const& info, bool history) override;
    void updateFileProgress(std::string const& guid, std::int64_t bytesSent) override;
    void fileTransferFinished(std::string const& guid) override;
    void fileTransferFailed(std::string const& guid) override;
    void fileTransferCancelled(std::string const& guid, std::string const& cancelledBy) override;
    void setCancelFileSendHandler(std::function<void(std::string const&)> handler) override;
    void setDownloadFileHandler(std::function<void(std::string const&, std::string const&)> handler) override;
    void hideTrayIcon() override {}

    // The window on screen; null before the set-up.
    std::shared_ptr<MainWindowControllerProtocol> mainWindowController() const { return window_; }

private:
    void setUpWindows();

    ZRAppDelegate& delegate_;
    const std::wstring locale_;
    const UiParams params_;
    std::unique_ptr<osapi::IUrlOpener> urlOpener_;
    std::unique_ptr<common::FmtLogger> logger_;
    std::shared_ptr<MainWindowControllerProtocol> window_;
    IVoIpCallDialog* callDialog_ = nullptr;
    IUiApplication* application_ = nullptr;
    std::function<void()> constructedHandler_;
    // Posted work runs only while this lives.
    QObject context_;
};

} // namespace corvale::ui
