#pragma once
// The legacy session window, shown when chat is off: a floating window with a
// status line and two buttons, stop sharing and hide, that asks the customer
// every decision of the session as a prompt on itself.
//
// The three permission prompts count down on one of their buttons, once a
// second, and answer by themselves when the count runs out: unattended
// access and file browsing refuse after 10 seconds; remote control grants
// after 20 seconds and says that it timed out (the service locks the screen
// before it lets the technician in). A prompt answers once; its countdown
// stops when it closes.
//
// Closing: the title bar's close button, the stop-sharing button and the
// platform's quit (closeWindow) ask the customer to confirm ending the
// session, and a confirmation calls the close request; the window itself
// never closes. After suppressConfirmationDialog() every close is ignored;
// while permissions are missing (permission-requester mode) the platform's
// quit is ignored too.
//
// Chat, file transfer, screen-sharing state and logos do nothing here.
// Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QLabel>
#include <QPushButton>

#include "common-ui/window_controller.h"
#include "ui/main_window_controller_protocol.h"

namespace corvale::ui {

class ZRMainWindowController final : public WindowController, public MainWindowControllerProtocol {
public:
    // The delegate passes the nib name "ZRMainWindowController".
    explicit ZRMainWindowController(std::string windowNibName);
    ~ZRMainWindowController() override;

    void setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper> loc) override;
    void showWindow() override;
    void setTitleWithTitle(QString const& title) override;
    void setStatusWithPermissionRequesterMode(bool permissionRequesterMode) override;
    void suppressConfirmationDialog() override;
    void setCloseRequestWithCallback(std::function<void()> callback) override;
    void closeWindow() override;
    void forceCloseWindow() override;

    void showUnattendedPermissionWithCallback(BoolCallback callback) override;
    void showRemoteControlPermissionWithAgentName(QString const& agentName, RemoteControlCallback callback) override;
    void showEndSessionConfirmationWithCallback(BoolCallback callback) override;
    void showFileBrowserPermissionWithCallback(BoolCallback callback) override;
    void showProxyCredentialsDialogWithProxyUrl(QString const& proxyUrl, QString const& username,
                                                QString const& password, ProxyCredentialsCallback callback) override;

    // The stop-sharing button.
    void onStopSharing();
    // The hide button: minimises the window; prompts on it keep running.
    void onHide();
    // Asks the customer to confirm ending the session, unless suppressed.
    void closeIfConfirmed();

    // The countdowns' tick: one second unless changed (tests shorten it).
    void setCountdownTick(std::chrono::milliseconds tick) { countdownTick_ = tick; }

    // Nothing in this window.
    void hideRemoteControlPermission() override {}
    void connected() override {}
    void reconnecting() override {}
    void setSendMessageHandlerWithCallback(TextCallback) override {}
    void setFileSendRequestHandlerWithCallback(TextCallback) override {}
    void setDownloadFileHandlerWithCallback(std::function<void(QString, QString)>) override {}
    void setCancelFileTransferHandlerWithCallback(TextCallback) override {}
    void setPauseSessionHandlerWithCallback(BoolCallback) override {}
    void addMessageWithMessage(QString const&, QString const&, bool, std::int64_t) override {}
    void addSystemMessageWithType(int, int, std::int64_t, QStringList const&) override {}
    void addFileWithSender(QString const&, QString const&, QString const&, std::int64_t, std::int64_t) override {}
    void updateFileProgressWithFileGuid(QString const&, std::int64_t) override {}
    void fileTransferFinishedWithFileGuid(QString const&) override {}
    void fileTransferFailedWithFileGuid(QString const&) override {}
    void fileTransferCancelledWithFileGuid(QString const&, QString const&) override {}
    void setScreenSharingStatusWithIsPaused(bool) override {}
    void forcePauseCustomerScreenSharing() override {}
    void setPauseButtonStatusWithEnabled(bool) override {}
    void setFileSendingEnabledWithEnabled(bool) override {}
    void disableChatMessageSending() override {}
    void showSecondaryLogoWithShow(bool) override {}

protected:
    void windowDidLoad() override;
    // The title bar's close: asks, and keeps the window.
    bool windowShouldClose() override;

private:
    QString text(std::uint32_t id) const;

    std::shared_ptr<LocalizationWrapper> loc_;
    bool suppressCloseConfirmation_ = false;
    bool permissionRequesterMode_ = false;
    QPointer<QPushButton> stopSharing_;
    QPointer<QPushButton> hide_;
    std::function<void()> onCloseRequest_;
    QPointer<QLabel> statusText_;
    std::chrono::milliseconds countdownTick_{1000};
};

} // namespace corvale::ui
