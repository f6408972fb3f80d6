#pragma once
// The chat window: the session window when chat is on. It shows the
// conversation with the technician (chat lines, system notices, file
// transfers, one ChatMessageCellView each), a chat input with a send button,
// buttons to send a file, to pause screen sharing and to end the session,
// the product logo, an optional secondary logo and a status line.
//
// The window holds no session logic: the window bridge drives it through
// MainWindowControllerProtocol, and the customer's actions leave it only
// through the handlers it was given. Texts come from the localisation
// wrapper; without one, texts stay empty and prompts are not shown.
//
// The conversation keeps showing its newest row while the customer has not
// scrolled away from it, also when its view gets lower, and is never lower
// than that row: a prompt, which takes the window's top, leaves the request
// it answers in sight. Prompts are sheets on the window. Unattended access and file browsing
// refuse by themselves after 9 seconds, remote control after 59 (reporting
// that it timed out); each counts down on its second button. Hiding the
// remote-control prompt closes it without an answer.
//
// File transfer: one item at a time. The customer sends a file through an
// open panel, accepts an incoming one through a save panel (a row's buttons
// act on that row's transfer), and may cancel; the item is replaced by a
// notice when the transfer ends.
//
// Closing: the title bar's close button and the end-session button ask the
// customer to confirm, as does the platform's quit (closeWindow) unless
// permissions are missing; a confirmation calls the close request. The
// window never closes itself. After suppressConfirmationDialog() nothing
// asks.
//
// Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include "common-ui/window_controller.h"
#include "ui/chat_message_cell_view.h"
#include "ui/file_dialogs.h"
#include "ui/main_window_controller_protocol.h"
#include "ui/message.h"

namespace corvale::ui {

class Alert;

class MainWindowController final : public WindowController,
                                   public MainWindowControllerProtocol,
                                   private ChatMessageCellViewDelegate {
public:
    // The chat input: a plain text view that shows a placeholder while it is
    // empty and hands Return and Enter to the window instead of breaking the
    // line.
    class CustomTextViewWithPlaceholder final : public QPlainTextEdit {
    public:
        explicit CustomTextViewWithPlaceholder(QWidget* parent = nullptr);

        // Drawn, in the colour of secondary text, while the view is empty.
        void setPlaceholderAttributedString(QString const& placeholder);
        // Asked for Return and Enter; answers whether it handled them.
        void setInsertNewlineHandler(std::function<bool()> handler) { insertNewline_ = std::move(handler); }

    protected:
        void keyPressEvent(QKeyEvent* event) override;

    private:
        std::function<bool()> insertNewline_;
    };

    enum class ScreenSharingStatus { Stopped, Started };

    // Asks the desktop for the user's attention to `window`.
    using AttentionRequest = std::function<void(QWidget* window)>;
    static void requestUserAttention(QWidget* window);

    // The delegate passes the nib name "MainWindowController".
    explicit MainWindowController(std::string windowNibName,
                                  std::unique_ptr<IFileDialogProvider> fileDialogs = createFileDialogProvider(),
                                  AttentionRequest requestAttention = requestUserAttention);
    ~MainWindowController() override;

    // MainWindowControllerProtocol.
    void showWindow() override;
    void setTitleWithTitle(QString const& title) override;
    void setStatusWithPermissionRequesterMode(bool permissionRequesterMode) override;
    void suppressConfirmationDialog() override;
    void showUnattendedPermissionWithCallback(BoolCallback callback) override;
    void showRemoteControlPermissionWithAgentName(QString const& agentName, RemoteControlCallback callback) override;
    void hideRemoteControlPermission() override;
    void showEndSessionConfirmationWithCallback(BoolCallback callback) override;
    void showFileBrowserPermissionWithCallback(BoolCallback callback) override;
    void showProxyCredentialsDialogWithProxyUrl(QString const& proxyUrl, QString const& username,
                                                QString const& password, ProxyCredentialsCallback callback) override;
    void setCloseRequestWithCallback(std::function<void()> callback) override;
    void forceCloseWindow() override;
    void closeWindow() override;
    void connected() override;
    void reconnecting() override;
    void setSendMessageHandlerWithCallback(TextCallback callback) override;
    void setFileSendRequestHandlerWithCallback(TextCallback callback) override;
    void setDownloadFileHandlerWithCallback(std::function<void(QString, QString)> callback) override;
    void setCancelFileTransferHandlerWithCallback(TextCallback callback) override;
    void setPauseSessionHandlerWithCallback(BoolCallback callback) override;
    void addMessageWithMessage(QString const& message, QString const& sender, bool own,
                               std::int64_t timestamp) override;
    void addSystemMessageWithType(int type, int message, std::int64_t timestamp, QStringList const& args) override;
    void addFileWithSender(QString const& sender, QString const& fileGuid, QString const& filePath,
                           std::int64_t timestamp, std::int64_t fileSize) override;
    void updateFileProgressWithFileGuid(QString const& fileGuid, std::int64_t bytesSent) override;
    void fileTransferFinishedWithFileGuid(QString const& fileGuid) override;
    void fileTransferFailedWithFileGuid(QString const& fileGuid) override;
    void fileTransferCancelledWithFileGuid(QString const& fileGuid, QString const& cancelledBy) override;
    void setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper> loc) override;
    void setScreenSharingStatusWithIsPaused(bool isPaused) override;
    void forcePauseCustomerScreenSharing() override;
    void setPauseButtonStatusWithEnabled(bool enabled) override;
    void setFileSendingEnabledWithEnabled(bool enabled) override;
    void disableChatMessageSending() override;
    void showSecondaryLogoWithShow(bool show) override;

    // The product logo: the bundle image `name`.
    void setProductLogo(QString const& name);

    // The confirmation before cancelling a file transfer: cancelled is false
    // when the customer goes ahead.
    void showFileTransferCancelDialog(BoolCallback callback);

    // The customer's actions.
    void submitChatMessage();   // the send button, Return and Enter
    void screenShareChanged();  // the pause button
    void stopSharing();         // the end-session button
    void selectFile();          // the send-file button
    void downloadFile(QString const& guid) override;       // a file row's download button
    void cancelFileTransfer(QString const& guid) override; // a file row's cancel button

    // The rows, oldest first.
    std::vector<Message> const& conversation() const { return conversation_; }
    ScreenSharingStatus screenSharingStatus() const { return screenSharingStatus_; }

    // The prompts' countdown tick: one second unless changed (tests shorten it).
    void setCountdownTick(std::chrono::milliseconds tick) { countdownTick_ = tick; }

protected:
    void windowDidLoad() override;
    // The title bar's close: asks, and keeps the window.
    bool windowShouldClose() override;

private:
    QString text(std::uint32_t id) const;
    // Shows `alert` as a sheet on the window, answering `completion`; nothing
    // without texts.
    bool beginPrompt(std::shared_ptr<Alert> const& alert, std::function<void(int response)> completion);
    void closeIfConfirmed();
    void setWindowStatus(bool enabled, QString const& message);
    void append(Message message);
    void reloadConversation();
    void updateRowHeights();
    // The file item of `guid`; null when there is none.
    Message* fileTransferItem(QString const& guid);
    void handleFileTransferEnded(QString const& guid, bool success);
    void handleFileTransferCancelled(QString const& guid, QString const& cancelledBy);
    // Takes the file item of `guid` out of the conversation; empty when there is none.
    std::optional<Message> removeFileTransferItem(QString const& guid);

    const std::unique_ptr<IFileDialogProvider> fileDialogs_;
    const AttentionRequest requestAttention_;

    bool suppressCloseConfirmation_ = false;
    bool permissionRequesterMode_ = false;
    bool chatMessageSendingDisabled_ = false;
    bool secondaryLogoEnabled_ = false;
    bool fileSendingEnabled_ = true;
    // Whether the conversation shows its end: it keeps doing so as it changes.
    bool conversationFollowsEnd_ = true;
    std::weak_ptr<Alert> rcPermissionAlert_;
    std::shared_ptr<LocalizationWrapper> localization_;
    TextCallback sendMessageHandler_;
    TextCallback sendFileHandler_;
    std::function<void(QString, QString)> downloadFileHandler_;
    BoolCallback pauseSessionHandler_;
    std::function<void()> onCloseRequest_;
    TextCallback cancelFileTransferHandler_;
    ScreenSharingStatus screenSharingStatus_ = ScreenSharingStatus::Stopped;
    std::vector<Message> conversation_;
    std::chrono::milliseconds countdownTick_{1000};

    // Outlets.
    QPointer<QWidget> mainView_;
    QPointer<QLabel> productLogo_;
    QPointer<QLabel> secondaryLogo_;
    QPointer<QPushButton> sendFile_;
    QPointer<QPushButton> sendMessage_;
    QPointer<QPushButton> pause_;
    QPointer<QPushButton> endSession_;
    QPointer<QLabel> pauseLabel_;
    QPointer<QLabel> endSessionLabel_;
    QPointer<QLabel> statusLabel_;
    QPointer<QWidget> messageInputScrollView_;
    QPointer<CustomTextViewWithPlaceholder> messageInputView_;
    QPointer<QTableWidget> messageTableView_;
    // Watches the rows: one whose layout is redone is measured again.
    QPointer<QObject> rowLayoutWatcher_;
};

} // namespace corvale::ui
