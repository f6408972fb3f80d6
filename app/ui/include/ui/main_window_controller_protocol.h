#pragma once
// The operations of the session window, whichever form it has: the chat
// window (MainWindowController) or the legacy status window
// (ZRMainWindowController). The window bridge (View) drives the one on screen
// through this contract alone; the application delegate sets its texts and
// relays the platform's quit as closeWindow(). A window ignores what it has
// no use for (the legacy window has no chat or file transfer).
//
// Texts are Qt strings, timestamps milliseconds since 1970-01-01 UTC, sizes
// and byte counts bytes. Callbacks are called on the main thread, each
// prompt's at most once. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

class LocalizationWrapper;

namespace corvale::ui {

class MainWindowControllerProtocol {
public:
    using BoolCallback = std::function<void(bool)>;
    using RemoteControlCallback = std::function<void(bool granted, bool timedOut)>;
    using ProxyCredentialsCallback = std::function<void(bool cancelled, QString username, QString password)>;
    using TextCallback = std::function<void(QString)>;

    virtual ~MainWindowControllerProtocol() = default;

    virtual void showWindow() = 0;
    virtual void setTitleWithTitle(QString const& title) = 0;
    virtual void setStatusWithPermissionRequesterMode(bool permissionRequesterMode) = 0;
    // Close requests are ignored from now on.
    virtual void suppressConfirmationDialog() = 0;

    // Prompts. (accepted) for unattended access and file browsing,
    // (granted, timedOut) for remote control, (cancelled) for the end-session
    // confirmation, (cancelled, user name, password) for the proxy.
    virtual void showUnattendedPermissionWithCallback(BoolCallback callback) = 0;
    virtual void showRemoteControlPermissionWithAgentName(QString const& agentName,
                                                          RemoteControlCallback callback) = 0;
    virtual void hideRemoteControlPermission() = 0;
    virtual void showEndSessionConfirmationWithCallback(BoolCallback callback) = 0;
    virtual void showFileBrowserPermissionWithCallback(BoolCallback callback) = 0;
    virtual void showProxyCredentialsDialogWithProxyUrl(QString const& proxyUrl, QString const& username,
                                                        QString const& password,
                                                        ProxyCredentialsCallback callback) = 0;

    // The customer confirmed ending the session.
    virtual void setCloseRequestWithCallback(std::function<void()> callback) = 0;
    // Calls the close request at once, without asking.
    virtual void forceCloseWindow() = 0;
    // The platform asks to quit: ask the customer to confirm ending the session.
    virtual void closeWindow() = 0;

    // Chat.
    virtual void connected() = 0;
    virtual void reconnecting() = 0;
    virtual void setSendMessageHandlerWithCallback(TextCallback callback) = 0;
    virtual void setFileSendRequestHandlerWithCallback(TextCallback callback) = 0;                        // path
    virtual void setDownloadFileHandlerWithCallback(std::function<void(QString, QString)> callback) = 0; // guid, path
    virtual void setCancelFileTransferHandlerWithCallback(TextCallback callback) = 0;                    // guid
    virtual void setPauseSessionHandlerWithCallback(BoolCallback callback) = 0;                          // paused
    virtual void addMessageWithMessage(QString const& message, QString const& sender, bool own,
                                       std::int64_t timestamp) = 0;
    virtual void addSystemMessageWithType(int type, int message, std::int64_t timestamp, QStringList const& args) = 0;

    // File transfer.
    virtual void addFileWithSender(QString const& sender, QString const& fileGuid, QString const& filePath,
                                   std::int64_t timestamp, std::int64_t fileSize) = 0;
    virtual void updateFileProgressWithFileGuid(QString const& fileGuid, std::int64_t bytesSent) = 0;
    virtual void fileTransferFinishedWithFileGuid(QString const& fileGuid) = 0;
    virtual void fileTransferFailedWithFileGuid(QString const& fileGuid) = 0;
    virtual void fileTransferCancelledWithFileGuid(QString const& fileGuid, QString const& cancelledBy) = 0;

    virtual void setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper> loc) = 0;

    // Screen sharing and the window's switches.
    virtual void setScreenSharingStatusWithIsPaused(bool isPaused) = 0;
    virtual void forcePauseCustomerScreenSharing() = 0;
    virtual void setPauseButtonStatusWithEnabled(bool enabled) = 0;
    virtual void setFileSendingEnabledWithEnabled(bool enabled) = 0;
    virtual void disableChatMessageSending() = 0;
    virtual void showSecondaryLogoWithShow(bool show) = 0;
};

} // namespace corvale::ui
