/*
 * Controls the attended chat window. A prototype registered as MainWindowController builds the
 * widgets, and windowDidLoad binds them by object name and wires their signals. The conversation_
 * vector of Message is the only model; every change goes through append or reloadConversation,
 * which rebuild the table's cells from it and then recompute row heights. Prompts are Alert sheets
 * whose responses reach caller callbacks, and closing goes through an end-session confirmation
 * before onCloseRequest_. File transfers are rows found by guid; when one ends, its row is
 * replaced by a system notice. Most text needs localization_, and methods that show text return
 * early without it.
 */
#include "ui/main_window_controller.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "common-ui/bundle_images.h"
#include "common-ui/localization_wrapper.h"
#include "common-ui/nib.h"
#include "common-ui/alert.h"
#include "ui/message_ids.h"
#include "ui/prompts.h"
#include "ui_images.h"

namespace corvale::ui {

namespace {

// The height of a row whose view gives none.
constexpr int kDefaultRowHeight = 60;
// Logo labels are 40 px square, and the round controls 44 px.
constexpr QSize kLogoSize(40, 40);
constexpr QSize kControlSize(44, 44);

QLabel* namedLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Buttons have an icon and no text; captions are separate labels.
QPushButton* namedButton(const char* name, QIcon const& icon, QWidget* parent)
{
    auto* button = new QPushButton(icon, QString(), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// A round control with its caption below.
QVBoxLayout* captioned(QPushButton* button, QLabel* caption)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    button->setFixedSize(kControlSize);
    // The icon is 16 px smaller than the button on each axis, which leaves an 8 px ring.
    button->setIconSize(kControlSize - QSize(16, 16));
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    return column;
}

// Every object name set here is looked up by outlet in windowDidLoad, so renaming a part unbinds
// it.
std::unique_ptr<QWidget> buildChatWindow()
{
    ensureUiImages();
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->resize(440, 620);
    auto* outer = new QVBoxLayout(window.get());
    outer->setContentsMargins(0, 0, 0, 0);
    auto* mainView = new QWidget(window.get());
    mainView->setObjectName(QStringLiteral("_mainView"));
    outer->addWidget(mainView);
    auto* layout = new QVBoxLayout(mainView);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);

    auto* logos = new QHBoxLayout;
    auto* productLogo = namedLabel("_productLogo", mainView);
    productLogo->setFixedSize(kLogoSize);
    productLogo->setPixmap(applicationIcon(kLogoSize));
    logos->addWidget(productLogo);
    logos->addStretch(1);
    auto* secondaryLogo = namedLabel("_secondaryLogo", mainView);
    secondaryLogo->setFixedSize(kLogoSize);
    secondaryLogo->setPixmap(bundleImage(QStringLiteral("secondarylogo"), kLogoSize));
    logos->addWidget(secondaryLogo);
    layout->addLayout(logos);

    // One column and no rows; reloadConversation sets the row count from the conversation.
    auto* table = new QTableWidget(0, 1, mainView);
    table->setObjectName(QStringLiteral("_messageTableView"));
    layout->addWidget(table, 1);

    auto* status = namedLabel("_statusLabel", mainView);
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignCenter);
    // The status line stays hidden until setWindowStatus disables the input and shows a message in
    // its place.
    status->hide();
    layout->addWidget(status);

    auto* style = mainView->style();
    auto* input = new QHBoxLayout;
    // Each as wide as its icon, also while the input between them is hidden.
    auto* sendFile = namedButton("_sendFile", style->standardIcon(QStyle::SP_FileDialogNewFolder), mainView);
    sendFile->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    input->addWidget(sendFile, 0, Qt::AlignBottom);
    auto* inputScroll = new QWidget(mainView);
    inputScroll->setObjectName(QStringLiteral("_messageInputScrollView"));
    auto* inputScrollLayout = new QVBoxLayout(inputScroll);
    inputScrollLayout->setContentsMargins(0, 0, 0, 0);
    auto* text = new MainWindowController::CustomTextViewWithPlaceholder(inputScroll);
    text->setObjectName(QStringLiteral("_messageInputView"));
    // The input keeps a fixed 60 px height and scrolls inside it.
    text->setFixedHeight(60);
    inputScrollLayout->addWidget(text);
    input->addWidget(inputScroll, 1);
    auto* sendMessage = namedButton("_sendMessage", style->standardIcon(QStyle::SP_ArrowRight), mainView);
    sendMessage->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    input->addWidget(sendMessage, 0, Qt::AlignBottom);
    layout->addLayout(input);

    auto* controls = new QHBoxLayout;
    controls->addStretch(1);
    controls->addLayout(captioned(namedButton("_pause", QIcon(bundleImage(QStringLiteral("pause"), kControlSize)),
                                              mainView),
                                  namedLabel("_pauseLabel", mainView)));
    controls->addSpacing(24);
    controls->addLayout(captioned(namedButton("_endSession", style->standardIcon(QStyle::SP_BrowserStop), mainView),
                                  namedLabel("_endSessionLabel", mainView)));
    controls->addStretch(1);
    layout->addLayout(controls);
    return window;
}

// The name under which WindowController loads this window's prototype.
const NibRegistration kNib("MainWindowController", buildChatWindow);

// Tells when a row's layout has been redone: a row that has just arrived is
// laid out for real only once it shows, and parts of it (a file row's name
// and buttons) may then ask for more height than it was measured with.
class RowLayoutWatcher final : public QObject {
public:
    // Installed on every row cell; onLayout re-measures all rows whenever a row asks for a new
    // layout.
    RowLayoutWatcher(QObject* parent, std::function<void()> onLayout)
        : QObject(parent), onLayout_(std::move(onLayout))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The row's own layout has taken the request before this filter.
        if (event->type() == QEvent::LayoutRequest)
            onLayout_();
        // The base filter's result is returned, so the event still reaches the row.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onLayout_;
};

void setIcon(QPushButton* button, const char* name)
{
    // The image is drawn at the button's current icon size.
    if (button)
        button->setIcon(QIcon(bundleImage(QString::fromLatin1(name), button->iconSize())));
}

void setText(QLabel* label, QString const& text)
{
    if (label)
        label->setText(text);
}

// A size in the locale's decimal units ("512 bytes", "2.5 MB").
QString formattedSize(std::int64_t bytes)
{
    // Decimal units with one decimal place: 2500000 bytes become "2.5 MB".
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

MainWindowController::CustomTextViewWithPlaceholder::CustomTextViewWithPlaceholder(QWidget* parent)
    : QPlainTextEdit(parent)
{
}

void MainWindowController::CustomTextViewWithPlaceholder::setPlaceholderAttributedString(QString const& placeholder)
{
    setPlaceholderText(placeholder);
}

void MainWindowController::CustomTextViewWithPlaceholder::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter go to the handler first, with no check of modifiers. The key is used up
    // only when a handler exists and returns true; otherwise a newline is typed.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && insertNewline_ && insertNewline_()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// A timeout of 0 keeps the alert up until the window gets attention.
void MainWindowController::requestUserAttention(QWidget* window)
{
    // Until the customer turns to the window.
    QApplication::alert(window, 0);
}

MainWindowController::MainWindowController(std::string windowNibName,
                                           std::unique_ptr<IFileDialogProvider> fileDialogs,
                                           AttentionRequest requestAttention)
    : WindowController(std::move(windowNibName)), fileDialogs_(std::move(fileDialogs)),
      requestAttention_(std::move(requestAttention))
{
}

MainWindowController::~MainWindowController() = default;

// With no localization every text is empty.
QString MainWindowController::text(std::uint32_t id) const
{
    return localization_ ? localization_->getLocMessage(id) : QString();
}

void MainWindowController::windowDidLoad()
{
    // Each outlet may come back null, and every later use checks it.
    mainView_ = outlet<QWidget>("_mainView");
    productLogo_ = outlet<QLabel>("_productLogo");
    secondaryLogo_ = outlet<QLabel>("_secondaryLogo");
    sendFile_ = outlet<QPushButton>("_sendFile");
    sendMessage_ = outlet<QPushButton>("_sendMessage");
    pause_ = outlet<QPushButton>("_pause");
    endSession_ = outlet<QPushButton>("_endSession");
    pauseLabel_ = outlet<QLabel>("_pauseLabel");
    endSessionLabel_ = outlet<QLabel>("_endSessionLabel");
    statusLabel_ = outlet<QLabel>("_statusLabel");
    messageInputScrollView_ = outlet<QWidget>("_messageInputScrollView");
    messageInputView_ = outlet<CustomTextViewWithPlaceholder>("_messageInputView");
    messageTableView_ = outlet<QTableWidget>("_messageTableView");

    // Applies a choice made by showSecondaryLogoWithShow before the window loaded.
    if (secondaryLogo_)
        secondaryLogo_->setVisible(secondaryLogoEnabled_);
    if (mainView_)
        mainView_->setAutoFillBackground(true);

    // One watcher is owned by the window and installed on every row cell in reloadConversation.
    rowLayoutWatcher_ = new RowLayoutWatcher(window(), [this] { updateRowHeights(); });
    if (messageTableView_) {
        // Rows are not selected; each is as high as its view asks.
        messageTableView_->setSelectionMode(QAbstractItemView::NoSelection);
        messageTableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        messageTableView_->setFocusPolicy(Qt::NoFocus);
        messageTableView_->setShowGrid(false);
        messageTableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        messageTableView_->horizontalHeader()->hide();
        messageTableView_->verticalHeader()->hide();
        messageTableView_->horizontalHeader()->setStretchLastSection(true);
        // Wrapped text needs a new height when column 0 changes width.
        QObject::connect(messageTableView_->horizontalHeader(), &QHeaderView::sectionResized, window(),
                         [this](int column) {
                             if (column == 0)
                                 updateRowHeights();
                         });
        // The range changes before the position is bounded to it: a lower
        // view (a prompt above it) moves on to the new end.
        auto* bar = messageTableView_->verticalScrollBar();
        // The view follows the end only while it is scrolled to the bottom; scrolling up stops the
        // following.
        QObject::connect(bar, &QScrollBar::valueChanged, window(),
                         [this, bar](int value) { conversationFollowsEnd_ = value >= bar->maximum(); });
        QObject::connect(bar, &QScrollBar::rangeChanged, window(), [this, bar](int, int maximum) {
            if (conversationFollowsEnd_)
                bar->setValue(maximum);
        });
    }
    if (messageInputView_) {
        messageInputView_->setPlaceholderAttributedString(text(msg::kInputPlaceholder));
        // Enter sends the message; returning true stops the newline from being typed.
        messageInputView_->setInsertNewlineHandler([this] {
            submitChatMessage();
            return true;
        });
        // The button is enabled for any non-empty text, whitespace included; submitChatMessage
        // trims before sending.
        QObject::connect(messageInputView_, &QPlainTextEdit::textChanged, window(), [this] {
            if (sendMessage_ && messageInputView_)
                sendMessage_->setEnabled(!messageInputView_->toPlainText().isEmpty());
        });
    }
    if (sendMessage_) {
        // Starts disabled because the input starts empty.
        sendMessage_->setEnabled(false);
        QObject::connect(sendMessage_, &QPushButton::clicked, window(), [this] { submitChatMessage(); });
    }
    if (sendFile_)
        QObject::connect(sendFile_, &QPushButton::clicked, window(), [this] { selectFile(); });
    if (pause_)
        QObject::connect(pause_, &QPushButton::clicked, window(), [this] { screenShareChanged(); });
    if (endSession_)
        QObject::connect(endSession_, &QPushButton::clicked, window(), [this] { stopSharing(); });

    // Tooltips and captions need localization; without it the window keeps its default
    // file-sending state and has no captions.
    if (!localization_)
        return;
    setFileSendingEnabledWithEnabled(fileSendingEnabled_);
    if (sendMessage_)
        sendMessage_->setToolTip(text(msg::kSendTooltip));
    setText(pauseLabel_, text(msg::kPauseCaption));
    setText(endSessionLabel_, text(msg::kStopSharingButton));
}

void MainWindowController::showWindow()
{
    WindowController::showWindow();
}

void MainWindowController::setTitleWithTitle(QString const& title)
{
    if (auto* shown = window())
        shown->setWindowTitle(title);
}

void MainWindowController::setStatusWithPermissionRequesterMode(bool permissionRequesterMode)
{
    permissionRequesterMode_ = permissionRequesterMode;
}

void MainWindowController::suppressConfirmationDialog()
{
    suppressCloseConfirmation_ = true;
}

void MainWindowController::setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper> loc)
{
    localization_ = std::move(loc);
}

// Prompts.

bool MainWindowController::beginPrompt(std::shared_ptr<Alert> const& alert, std::function<void(int)> completion)
{
    // Without localization or a window no sheet is shown and the completion is never called; the
    // caller learns this only from false.
    if (!localization_ || !window())
        return false;
    alert->beginSheetModalForWindow(window(), std::move(completion));
    return true;
}

void MainWindowController::showUnattendedPermissionWithCallback(BoolCallback callback)
{
    auto alert = prompts::unattendedAccess(localization_.get());
    if (!beginPrompt(alert, [callback = std::move(callback)](int response) {
            if (callback)
                callback(response == Alert::kFirstButtonReturn);
        }))
        return;
    // The first button counts down from 9 to 1. If it runs out, the response is kAbortResponse,
    // which the callback receives as a refusal.
    alert->startCountdown({.button = 1, .from = 9, .last = 1, .endCode = Alert::kAbortResponse, .tick = countdownTick_});
}

void MainWindowController::showRemoteControlPermissionWithAgentName(QString const& agentName,
                                                                    RemoteControlCallback callback)
{
    auto alert = prompts::remoteControl(localization_.get(), agentName);
    if (!beginPrompt(alert, [callback = std::move(callback)](int response) {
            if (callback)
                callback(response == Alert::kFirstButtonReturn, response == Alert::kAbortResponse);
        }))
        return;
    alert->startCountdown({.button = 1, .from = 59, .last = 1, .endCode = Alert::kAbortResponse, .tick = countdownTick_});
    // Held weakly, so hideRemoteControlPermission does nothing once the alert is gone.
    rcPermissionAlert_ = alert;
}

void MainWindowController::hideRemoteControlPermission()
{
    // Taken back, not granted: nobody answered it.
    if (const auto alert = rcPermissionAlert_.lock())
        alert->dismiss();
}

void MainWindowController::showEndSessionConfirmationWithCallback(BoolCallback callback)
{
    // Any response except the first button counts as cancelled and is passed as true.
    beginPrompt(prompts::endSession(localization_.get()), [callback = std::move(callback)](int response) {
        if (callback)
            callback(response != Alert::kFirstButtonReturn);
    });
}

void MainWindowController::showFileBrowserPermissionWithCallback(BoolCallback callback)
{
    auto alert = prompts::fileBrowsing(localization_.get());
    if (!beginPrompt(alert, [callback = std::move(callback)](int response) {
            if (callback)
                callback(response == Alert::kFirstButtonReturn);
        }))
        return;
    alert->startCountdown({.button = 1, .from = 9, .last = 1, .endCode = Alert::kAbortResponse, .tick = countdownTick_});
}

void MainWindowController::showProxyCredentialsDialogWithProxyUrl(QString const& proxyUrl, QString const& username,
                                                                  QString const& password,
                                                                  ProxyCredentialsCallback callback)
{
    if (!localization_)
        return;
    // The credentials object moves into the completion, so the username and password are read as
    // typed when the sheet is answered.
    auto prompt = prompts::proxyCredentials(localization_.get(), proxyUrl, username, password);
    beginPrompt(prompt.alert,
                [callback = std::move(callback), credentials = std::move(prompt.credentials)](int response) {
                    if (callback)
                        callback(response != Alert::kFirstButtonReturn, credentials->username(),
                                 credentials->password());
                });
}

void MainWindowController::showFileTransferCancelDialog(BoolCallback callback)
{
    beginPrompt(prompts::fileTransferCancel(localization_.get()), [callback = std::move(callback)](int response) {
        if (callback)
            callback(response != Alert::kFirstButtonReturn);
    });
}

// Closing.

void MainWindowController::setCloseRequestWithCallback(std::function<void()> callback)
{
    // Called once the end of the session is confirmed, or at once by forceCloseWindow.
    onCloseRequest_ = std::move(callback);
}

// onCloseRequest_ runs only when the customer confirms.
void MainWindowController::closeIfConfirmed()
{
    showEndSessionConfirmationWithCallback([this](bool cancelled) {
        if (!cancelled && onCloseRequest_)
            onCloseRequest_();
    });
}

void MainWindowController::stopSharing()
{
    if (!suppressCloseConfirmation_)
        closeIfConfirmed();
}

// The window never closes by itself; closing happens only through onCloseRequest_ after
// confirmation, so false is returned every time.
bool MainWindowController::windowShouldClose()
{
    if (!suppressCloseConfirmation_)
        closeIfConfirmed();
    return false;
}

// In permission requester mode, or with confirmation suppressed, a close request is ignored.
void MainWindowController::closeWindow()
{
    if (!permissionRequesterMode_ && !suppressCloseConfirmation_)
        closeIfConfirmed();
}

// Closes without asking.
void MainWindowController::forceCloseWindow()
{
    if (onCloseRequest_)
        onCloseRequest_();
}

// Chat.

void MainWindowController::setWindowStatus(bool enabled, QString const& message)
{
    window();
    // File sending needs both the window enabled and file sending allowed.
    if (sendFile_)
        sendFile_->setEnabled(enabled && fileSendingEnabled_);
    if (sendMessage_)
        sendMessage_->setEnabled(enabled);
    if (messageInputView_) {
        // When disabled, the input is hidden and read-only, and the status label shows the message
        // in its place.
        messageInputView_->setHidden(!enabled);
        messageInputView_->setReadOnly(!enabled);
    }
    if (messageInputScrollView_)
        messageInputScrollView_->setHidden(!enabled);
    if (messageTableView_)
        messageTableView_->setEnabled(enabled);
    if (statusLabel_) {
        statusLabel_->setHidden(enabled);
        statusLabel_->setText(message);
    }
}

void MainWindowController::connected()
{
    // After a reconnect the input is enabled unless sending was disabled; nothing here clears that
    // flag again.
    setWindowStatus(!chatMessageSendingDisabled_, QString());
}

void MainWindowController::reconnecting()
{
    if (localization_)
        setWindowStatus(false, text(msg::kStatusReconnecting));
}

void MainWindowController::disableChatMessageSending()
{
    chatMessageSendingDisabled_ = true;
    setWindowStatus(false, QString());
}

void MainWindowController::setSendMessageHandlerWithCallback(TextCallback callback)
{
    sendMessageHandler_ = std::move(callback);
}

void MainWindowController::setFileSendRequestHandlerWithCallback(TextCallback callback)
{
    sendFileHandler_ = std::move(callback);
}

void MainWindowController::setDownloadFileHandlerWithCallback(std::function<void(QString, QString)> callback)
{
    downloadFileHandler_ = std::move(callback);
}

void MainWindowController::setCancelFileTransferHandlerWithCallback(TextCallback callback)
{
    cancelFileTransferHandler_ = std::move(callback);
}

void MainWindowController::setPauseSessionHandlerWithCallback(BoolCallback callback)
{
    pauseSessionHandler_ = std::move(callback);
}

void MainWindowController::submitChatMessage()
{
    if (!sendMessageHandler_ || !messageInputView_)
        return;
    // The trimmed text is sent only when non-empty, but the input is cleared in either case.
    const QString line = messageInputView_->toPlainText().trimmed();
    if (!line.isEmpty())
        sendMessageHandler_(line);
    // The outlet is checked again because the handler has run in between.
    if (!messageInputView_)
        return;
    messageInputView_->clear();
    // Clearing the undo history stops undo from bringing back a sent message.
    messageInputView_->document()->clearUndoRedoStacks();
    if (sendMessage_)
        sendMessage_->setEnabled(false);
}

void MainWindowController::addMessageWithMessage(QString const& message, QString const& sender, bool own,
                                                 std::int64_t timestamp)
{
    // Own messages are shown under the localized own name, and agent messages with no sender under
    // the technician name.
    Message line(message, sender, timestamp, own ? Message::Type::chatOwn : Message::Type::chatAgent);
    if (localization_) {
        if (own)
            line.sender = text(msg::kOwnName);
        else if (sender.isEmpty())
            line.sender = text(msg::kTechnicianName);
    }
    append(std::move(line));
    // The window asks for attention on every chat message, own ones included.
    if (requestAttention_)
        requestAttention_(window());
}

void MainWindowController::addSystemMessageWithType(int /*type*/, int message, std::int64_t timestamp,
                                                    QStringList const& args)
{
    if (!localization_)
        return;
    // Kinds without a text of their own show nothing.
    if (message < 1 || message > static_cast<int>(msg::kSystemNotices.size()))
        return;
    QString notice = text(msg::kSystemNotices[static_cast<std::size_t>(message - 1)]);
    // Placeholders are replaced in order, so args ["X"] turns ${0} into X; a placeholder with no
    // argument stays as written.
    for (int i = 0; i < args.size(); ++i)
        notice.replace(QStringLiteral("${%1}").arg(i), args[i]);
    append(Message(notice, QStringLiteral("system"), timestamp, Message::Type::system));
}

// The conversation.

void MainWindowController::append(Message message)
{
    // Every append rebuilds the whole table from the conversation.
    conversation_.push_back(std::move(message));
    reloadConversation();
}

void MainWindowController::reloadConversation()
{
    if (!window() || !messageTableView_)
        return;
    auto* table = messageTableView_.data();
    // The table gets exactly one row per message; a row widget is reused when its identifier
    // matches the message type and replaced otherwise.
    table->setRowCount(static_cast<int>(conversation_.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        Message const& message = conversation_[static_cast<std::size_t>(row)];
        const char* identifier = ChatMessageCellView::identifier(message.type);
        auto* cell = dynamic_cast<ChatMessageCellView*>(table->cellWidget(row, 0));
        if (!cell || cell->identifier() != QLatin1String(identifier)) {
            auto made = ChatMessageCellView::make(identifier);
            // If no prototype loads, the row is left empty and later gets the default height.
            if (!made) {
                table->removeCellWidget(row, 0);
                continue;
            }
            cell = made.get();
            if (rowLayoutWatcher_)
                cell->installEventFilter(rowLayoutWatcher_);
            table->setCellWidget(row, 0, made.release());
        }
        if (message.type == Message::Type::fileTransfer)
            cell->setDelegate(this);
        cell->setObjectValue(message);
    }
    updateRowHeights();
    // Each reload ends scrolled to the newest message.
    table->scrollToBottom();
}

void MainWindowController::updateRowHeights()
{
    if (!messageTableView_)
        return;
    auto* table = messageTableView_.data();
    // With no column, the width is 0 and every row gets the default height.
    const int width = table->columnCount() > 0 ? table->columnWidth(0) : 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        int height = kDefaultRowHeight;
        if (auto* cell = table->cellWidget(row, 0); cell && width > 0) {
            // A row whose texts have just been set still holds, in its inner
            // layouts, the measure taken before (one line for the empty
            // text): a text change tells only the outer layout. Laying the
            // row out anew clears them all, so the height is the text's.
            if (auto* rows = cell->layout())
                rows->activate();
            // Rows that wrap report heightForWidth at the column width; others fall back to their
            // size hint.
            const int fitting = cell->hasHeightForWidth() ? cell->heightForWidth(width) : cell->sizeHint().height();
            if (fitting > 0)
                height = fitting;
        }
        table->setRowHeight(row, height);
    }
    // The newest row fits the view, up to half the screen: the window grows
    // for it when something else (a prompt) takes room.
    const int newest = table->rowCount() > 0 ? table->rowHeight(table->rowCount() - 1) : 0;
    // For example, with 900 px of available screen and a 600 px newest row, the minimum height is
    // 450 plus both frame borders.
    const int screenHalf = table->screen() ? table->screen()->availableGeometry().height() / 2 : newest;
    table->setMinimumHeight(std::min(newest, screenHalf) + 2 * table->frameWidth());
}

// Screen sharing and the window's switches.

void MainWindowController::screenShareChanged()
{
    if (!localization_)
        return;
    // The button toggles: while sharing is Started it pauses, shows the unpause icon and Resume,
    // and passes true to the handler; otherwise the reverse.
    const bool pausing = screenSharingStatus_ == ScreenSharingStatus::Started;
    setIcon(pause_, pausing ? "unpause" : "pause");
    setText(pauseLabel_, text(pausing ? msg::kResumeCaption : msg::kPauseCaption));
    screenSharingStatus_ = pausing ? ScreenSharingStatus::Stopped : ScreenSharingStatus::Started;
    if (pauseSessionHandler_)
        pauseSessionHandler_(pausing);
}

void MainWindowController::setScreenSharingStatusWithIsPaused(bool isPaused)
{
    const auto target = isPaused ? ScreenSharingStatus::Stopped : ScreenSharingStatus::Started;
    // Nothing changes when the status is already the target; otherwise only the pause button's
    // enabled state follows it, while the icon and caption stay as they are.
    if (screenSharingStatus_ == target)
        return;
    screenSharingStatus_ = target;
    window();
    if (pause_)
        pause_->setEnabled(target == ScreenSharingStatus::Started);
}

void MainWindowController::forcePauseCustomerScreenSharing()
{
    if (!localization_)
        return;
    window();
    // Marks sharing as stopped and shows the resume state without calling the pause handler.
    screenSharingStatus_ = ScreenSharingStatus::Stopped;
    setIcon(pause_, "unpause");
    setText(pauseLabel_, text(msg::kResumeCaption));
}

void MainWindowController::setPauseButtonStatusWithEnabled(bool enabled)
{
    window();
    if (pause_)
        pause_->setEnabled(enabled);
}

void MainWindowController::setFileSendingEnabledWithEnabled(bool enabled)
{
    fileSendingEnabled_ = enabled;
    window();
    if (!sendFile_)
        return;
    sendFile_->setEnabled(enabled);
    // The tooltip says why file sending is off when it is disabled.
    if (localization_)
        sendFile_->setToolTip(text(enabled ? msg::kSendFileTooltip : msg::kSendFileDisabledTooltip));
}

void MainWindowController::showSecondaryLogoWithShow(bool show)
{
    secondaryLogoEnabled_ = show;
    // Before the window loads, the choice is only stored, and windowDidLoad applies it.
    if (isWindowLoaded() && secondaryLogo_)
        secondaryLogo_->setVisible(show);
}

void MainWindowController::setProductLogo(QString const& name)
{
    window();
    if (productLogo_)
        productLogo_->setPixmap(bundleImage(name, productLogo_->size()));
}

// File transfer.

Message* MainWindowController::fileTransferItem(QString const& guid)
{
    // A linear search over file rows by guid; the returned pointer is valid only until
    // conversation_ next changes.
    const auto item = std::find_if(conversation_.begin(), conversation_.end(), [&](Message const& message) {
        return message.type == Message::Type::fileTransfer && message.fileSendProgressInfo &&
               message.fileSendProgressInfo->guid == guid;
    });
    return item == conversation_.end() ? nullptr : &*item;
}

std::optional<Message> MainWindowController::removeFileTransferItem(QString const& guid)
{
    Message* item = fileTransferItem(guid);
    if (!item)
        return std::nullopt;
    Message removed = std::move(*item);
    // The index comes from the pointer's distance to the vector's start; erasing moves all later
    // messages down one place.
    conversation_.erase(conversation_.begin() + (item - conversation_.data()));
    return removed;
}

void MainWindowController::addFileWithSender(QString const& sender, QString const& fileGuid, QString const& filePath,
                                             std::int64_t timestamp, std::int64_t fileSize)
{
    if (!localization_)
        return;
    // An empty sender means the customer is sending the file.
    const bool upload = sender.isEmpty();
    auto info = std::make_shared<Message::FileSendProgressInfo>(QFileInfo(QDir::cleanPath(filePath)).fileName(),
                                                                fileGuid, filePath, fileSize, upload);
    // The state set by FileSendProgressInfo picks the waiting or incoming text, and ${0} in it
    // becomes the file's size.
    QString status = text(info->state == FileTransferState::waitingForUpload ? msg::kUploadWaiting : msg::kIncomingFile)
                         .replace(QStringLiteral("${0}"), formattedSize(fileSize));
    // The row's sender is the file name, which the cell shows in its name field.
    Message item(std::move(status), info->fileName, timestamp, Message::Type::fileTransfer);
    item.fileSendProgressInfo = std::move(info);
    append(std::move(item));
    // Only incoming files ask for the window's attention.
    if (!upload && requestAttention_)
        requestAttention_(window());
}

void MainWindowController::updateFileProgressWithFileGuid(QString const& fileGuid, std::int64_t bytesSent)
{
    Message* item = fileTransferItem(fileGuid);
    if (!item)
        return;
    auto& info = *item->fileSendProgressInfo;
    // The first progress report moves a waiting upload or download into its in-progress state.
    if (info.state == FileTransferState::waitingForUpload)
        info.state = FileTransferState::uploadInProgress;
    if (info.state == FileTransferState::waitingForDownload)
        info.state = FileTransferState::downloadInProgress;
    info.bytesSent = bytesSent;
    // The status shows sent and total sizes, such as "1.5 MB / 3 MB".
    item->text = formattedSize(bytesSent) + QStringLiteral(" / ") + formattedSize(info.fileSize);
    reloadConversation();
}

void MainWindowController::fileTransferFinishedWithFileGuid(QString const& fileGuid)
{
    handleFileTransferEnded(fileGuid, true);
}

void MainWindowController::fileTransferFailedWithFileGuid(QString const& fileGuid)
{
    handleFileTransferEnded(fileGuid, false);
}

void MainWindowController::fileTransferCancelledWithFileGuid(QString const& fileGuid, QString const& cancelledBy)
{
    handleFileTransferCancelled(fileGuid, cancelledBy);
}

void MainWindowController::handleFileTransferEnded(QString const& guid, bool success)
{
    const auto removed = removeFileTransferItem(guid);
    if (!removed)
        return;
    // Without localization, the row just disappears and no notice is added.
    if (!localization_)
        return reloadConversation();
    auto const& info = *removed->fileSendProgressInfo;
    // A failure gives the failed text. A success gives the download text only for a download in
    // progress, and the general finished text for anything else.
    const std::uint32_t id = !success                                               ? msg::kTransferFailed
                             : info.state == FileTransferState::downloadInProgress ? msg::kDownloadFinished
                                                                                    : msg::kTransferFinished;
    const QString file = QStringLiteral("%1 (%2)").arg(info.fileName, formattedSize(info.fileSize));
    // The notice keeps the transfer row's original timestamp but is appended at the end of the
    // conversation.
    append(Message(text(id).replace(QStringLiteral("${0}"), file), QStringLiteral("system"), removed->timestamp,
                   Message::Type::system));
}

void MainWindowController::handleFileTransferCancelled(QString const& guid, QString const& cancelledBy)
{
    const auto removed = removeFileTransferItem(guid);
    if (!removed)
        return;
    if (!localization_)
        return reloadConversation();
    // An empty cancelledBy means the customer cancelled, shown under the own name.
    const QString who = cancelledBy.isEmpty() ? text(msg::kOwnName) : cancelledBy;
    const QString notice = text(msg::kTransferCancelled)
                               .replace(QStringLiteral("${0}"), who)
                               .replace(QStringLiteral("${1}"), removed->fileSendProgressInfo->fileName);
    append(Message(notice, QStringLiteral("system"), removed->timestamp, Message::Type::system));
}

void MainWindowController::selectFile()
{
    if (!localization_ || !window())
        return;
    // Rows of ended transfers are removed, so any file row still present means a transfer is
    // running.
    const bool transferring = std::any_of(conversation_.begin(), conversation_.end(), [](Message const& message) {
        return message.type == Message::Type::fileTransfer;
    });
    if (transferring) {
        // One transfer at a time: say so, over every window of the program.
        auto* notice = new QMessageBox(window());
        notice->setObjectName(QStringLiteral("oneTransferNotice"));
        // The notice deletes itself when closed and is shown without blocking.
        QObject::connect(notice, &QDialog::finished, notice, &QObject::deleteLater);
        notice->setWindowModality(Qt::ApplicationModal);
        notice->setIconPixmap(applicationIcon(QSize(64, 64)));
        notice->setTextFormat(Qt::PlainText);
        notice->setText(text(msg::kFileTransferTitle));
        notice->setInformativeText(text(msg::kOneTransferAtATime));
        notice->addButton(text(msg::kOk), QMessageBox::AcceptRole);
        notice->show();
        return;
    }
    // The path goes to the handler only when one was chosen and a handler is set.
    const auto path = fileDialogs_->openFile(window(), text(msg::kFileTransferTitle));
    if (path && !path->isEmpty() && sendFileHandler_)
        sendFileHandler_(*path);
}

void MainWindowController::downloadFile(QString const& guid)
{
    if (!localization_)
        return;
    // The lookup is repeated each time it is needed, because the save panel runs the main loop and
    // can end the transfer or move its row.
    const auto waitingForPath = [&]() -> Message* {
        Message* item = fileTransferItem(guid);
        return item && item->fileSendProgressInfo->state == FileTransferState::waitingForPathSelection ? item : nullptr;
    };
    const Message* item = waitingForPath();
    if (!item)
        return;
    const auto path = fileDialogs_->saveFile(window(), text(msg::kFileTransferTitle),
                                             item->fileSendProgressInfo->fileName);
    // The panel ran the main loop: look again, the transfer may have ended.
    Message* chosen = waitingForPath();
    if (!path || path->isEmpty() || !downloadFileHandler_ || !chosen)
        return;
    // Moving out of the path-selection state hides the download button before the handler starts
    // the download.
    chosen->fileSendProgressInfo->state = FileTransferState::waitingForDownload;
    reloadConversation();
    downloadFileHandler_(guid, *path);
}

void MainWindowController::cancelFileTransfer(QString const& guid)
{
    // The guid is captured by value and checked again after the answer, since the row may be gone
    // by then.
    showFileTransferCancelDialog([this, guid](bool cancelled) {
        // The transfer may have ended while the customer was asked.
        if (cancelled || !cancelFileTransferHandler_ || !fileTransferItem(guid))
            return;
        cancelFileTransferHandler_(guid);
    });
}

} // namespace corvale::ui
