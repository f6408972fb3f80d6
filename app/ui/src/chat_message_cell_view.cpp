/*
 * Builds and fills the rows of the chat table. Four prototype rows are registered by name: own
 * chat, agent chat, system notice and file transfer. make loads one by name, and awakeFromNib
 * finds its parts by object name and wires its buttons. The object names given in the builders are
 * the only link between the builders and awakeFromNib; a part a prototype lacks stays null and is
 * skipped everywhere. setObjectValue keeps a copy of the message and fills the parts for its type.
 * The download and cancel buttons pass the transfer's guid to the delegate. Moving the pointer
 * over a row shows its time.
 */
#include "ui/chat_message_cell_view.h"

#include <algorithm>
#include <climits>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QStyle>
#include <QVBoxLayout>

#include "common-ui/bundle_images.h"
#include "common-ui/nib.h"
#include "ui_images.h"

namespace corvale::ui {

namespace {

// Side length in pixels of the avatar, which is also used for the file icon in transfer rows.
constexpr int kAvatar = 32;
// Outer horizontal margin of every row.
constexpr int kMargin = 12;
// Space between the avatar and the text column.
constexpr int kGap = 8;
// A chat row: margins, the avatar and the gap beside it on one side, the
// rest of the inset on the other, so that the line gets the row's width
// less the inset.
constexpr int kFarSide = ChatMessageCellView::kTextInset - kMargin - kAvatar - kGap;

// The label is owned by parent; its object name is what awakeFromNib searches for.
QLabel* part(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Written in the grey of secondary text.
void secondary(QLabel* label)
{
    QPalette palette = label->palette();
    // The colour is set through the palette, so it replaces only the text colour and leaves the
    // rest of the style alone.
    palette.setColor(QPalette::WindowText, QColor(110, 110, 115));
    label->setPalette(palette);
}

// The time, hidden until the pointer is over the row; its place is kept.
QLabel* timestampPart(QWidget* parent)
{
    auto* time = part("timestamp", parent);
    secondary(time);
    QSizePolicy policy = time->sizePolicy();
    // With the size kept while hidden, showing the time on hover does not shift the name or reflow
    // the row.
    policy.setRetainSizeWhenHidden(true);
    time->setSizePolicy(policy);
    time->hide();
    return time;
}

QLabel* avatarPart(QPixmap const& image, QWidget* parent)
{
    auto* avatar = part("chatAvatarImageView", parent);
    avatar->setFixedSize(kAvatar, kAvatar);
    avatar->setPixmap(image);
    return avatar;
}

// A chat line: the writer's picture, the name and time above the line.
std::unique_ptr<QWidget> buildChatCell(Message::Type type)
{
    // Images are registered before bundleImage is asked for the avatar pictures.
    ensureUiImages();
    const bool own = type == Message::Type::chatOwn;
    // The cell keeps its identifier so that reloadConversation can tell whether an existing row
    // widget matches a message's type.
    auto cell = std::make_unique<ChatMessageCellView>(QString::fromLatin1(ChatMessageCellView::identifier(type)));
    auto* row = new QHBoxLayout(cell.get());
    row->setSpacing(0);
    // Own messages get the wide inset on the left and sit to the right; agent messages are
    // mirrored. Top and bottom margins are 6 px.
    row->setContentsMargins(own ? kFarSide : kMargin, 6, own ? kMargin : kFarSide, 6);

    auto* avatar = avatarPart(bundleImage(QString::fromLatin1(own ? "avatarcustomer" : "avataragent"),
                                          QSize(kAvatar, kAvatar)),
                              cell.get());
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* heading = new QHBoxLayout;
    auto* name = part("nameField", cell.get());
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    // Plain text, so a sender's name or message is shown as typed and never read as rich text.
    name->setTextFormat(Qt::PlainText);
    heading->addWidget(name);
    heading->addStretch(1);
    heading->addWidget(timestampPart(cell.get()));
    column->addLayout(heading);
    auto* line = part("messageView", cell.get());
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    // Mouse selection lets the customer copy a message; the label itself stays read-only.
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setMargin(6);
    line->setStyleSheet(own ? QStringLiteral("background: #d8e8fb; border-radius: 4px;")
                            : QStringLiteral("background: #e6e6e6; border-radius: 4px;"));
    column->addWidget(line);

    // Own rows put the avatar after the column, on the right; agent rows put it first. The column
    // takes all stretch in both cases.
    if (own) {
        row->addLayout(column, 1);
        row->addSpacing(kGap);
        row->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        row->addWidget(avatar, 0, Qt::AlignTop);
        row->addSpacing(kGap);
        row->addLayout(column, 1);
    }
    return cell;
}

std::unique_ptr<QWidget> buildSystemCell()
{
    // A system row has only systemMessageView and a timestamp, so its other outlets stay null and
    // setObjectValue fills just the notice.
    auto cell = std::make_unique<ChatMessageCellView>(
        QString::fromLatin1(ChatMessageCellView::identifier(Message::Type::system)));
    auto* row = new QHBoxLayout(cell.get());
    row->setContentsMargins(kMargin, 4, kMargin, 4);
    auto* notice = part("systemMessageView", cell.get());
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    // Notices are centred, grey and italic to set them apart from chat lines.
    notice->setAlignment(Qt::AlignCenter);
    secondary(notice);
    QFont italic = notice->font();
    italic.setItalic(true);
    notice->setFont(italic);
    row->addWidget(notice, 1);
    row->addWidget(timestampPart(cell.get()));
    return cell;
}

// A file item: the file's picture, its name and time, the status text or
// the download button, the progress, and the cancel button.
std::unique_ptr<QWidget> buildFileTransferCell()
{
    auto cell = std::make_unique<ChatMessageCellView>(
        QString::fromLatin1(ChatMessageCellView::identifier(Message::Type::fileTransfer)));
    auto* row = new QHBoxLayout(cell.get());
    row->setContentsMargins(kMargin, 6, kMargin, 6);
    row->setSpacing(kGap);
    auto* style = cell->style();
    // The file icon comes from the current style, scaled to the avatar size.
    row->addWidget(avatarPart(style->standardIcon(QStyle::SP_FileIcon).pixmap(kAvatar, kAvatar), cell.get()),
                   0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* heading = new QHBoxLayout;
    auto* name = part("nameField", cell.get());
    name->setTextFormat(Qt::PlainText);
    // A file's name can be longer than the row is wide.
    name->setWordWrap(true);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    heading->addWidget(name, 1);
    heading->addWidget(timestampPart(cell.get()), 0, Qt::AlignTop);
    column->addLayout(heading);
    auto* status = part("messageView", cell.get());
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    column->addWidget(status);
    // The download button has no text; setObjectValue shows it only while the transfer waits for a
    // save path.
    auto* download = new QPushButton(style->standardIcon(QStyle::SP_ArrowDown), QString(), cell.get());
    download->setObjectName(QStringLiteral("downloadButton"));
    column->addWidget(download, 0, Qt::AlignLeft);
    auto* progress = new QProgressBar(cell.get());
    progress->setObjectName(QStringLiteral("fileTransferProgress"));
    progress->setTextVisible(false);
    // A thin bar with no percentage text; its range and value are set per message.
    progress->setFixedHeight(8);
    column->addWidget(progress);
    row->addLayout(column, 1);

    // The cancel button sits outside the column, centred vertically at the row's right end.
    auto* cancel = new QPushButton(style->standardIcon(QStyle::SP_DialogCancelButton), QString(), cell.get());
    cancel->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(cancel, 0, Qt::AlignVCenter);
    return cell;
}

// The registration names must match identifier(); reloadConversation asks make for a row by
// exactly these strings.
const NibRegistration kChatOwnNib("chatOwnPrototypeCell", [] { return buildChatCell(Message::Type::chatOwn); });
const NibRegistration kChatAgentNib("chatAgentPrototypeCell", [] { return buildChatCell(Message::Type::chatAgent); });
const NibRegistration kSystemNib("systemPrototypeCell", buildSystemCell);
const NibRegistration kFileTransferNib("fileTransferPrototypeCell", buildFileTransferCell);

// Accepts a null widget, since some parts are missing from some prototypes.
void setShown(QWidget* widget, bool shown)
{
    if (widget)
        widget->setVisible(shown);
}

} // namespace

// Maps each message type to the name under which its prototype is registered.
const char* ChatMessageCellView::identifier(Message::Type type)
{
    switch (type) {
    case Message::Type::chatOwn:
        return "chatOwnPrototypeCell";
    case Message::Type::chatAgent:
        return "chatAgentPrototypeCell";
    case Message::Type::system:
        return "systemPrototypeCell";
    case Message::Type::fileTransfer:
        return "fileTransferPrototypeCell";
    }
    return "";
}

// If the loaded widget is not a ChatMessageCellView, it is destroyed with loaded and null is
// returned. Otherwise ownership moves from loaded to made without any deletion.
std::unique_ptr<ChatMessageCellView> ChatMessageCellView::make(const char* identifier)
{
    auto loaded = loadNib(identifier);
    auto* cell = dynamic_cast<ChatMessageCellView*>(loaded.get());
    if (!cell)
        return nullptr;
    loaded.release();
    std::unique_ptr<ChatMessageCellView> made(cell);
    // Outlets are bound only after ownership is settled, and before the caller sets any value.
    made->awakeFromNib();
    return made;
}

ChatMessageCellView::ChatMessageCellView(QString identifier) : identifier_(std::move(identifier)) {}

// Each part is found by its object name; one that the prototype does not build is left null.
void ChatMessageCellView::awakeFromNib()
{
    messageView_ = findChild<QLabel*>(QStringLiteral("messageView"));
    systemMessageView_ = findChild<QLabel*>(QStringLiteral("systemMessageView"));
    nameField_ = findChild<QLabel*>(QStringLiteral("nameField"));
    fileTransferProgress_ = findChild<QProgressBar*>(QStringLiteral("fileTransferProgress"));
    timestamp_ = findChild<QLabel*>(QStringLiteral("timestamp"));
    downloadButton_ = findChild<QPushButton*>(QStringLiteral("downloadButton"));
    cancelButton_ = findChild<QPushButton*>(QStringLiteral("cancelButton"));
    // The cell is the connection context, so the clicks stop being delivered once the cell is
    // destroyed.
    if (downloadButton_)
        QObject::connect(downloadButton_, &QPushButton::clicked, this, [this] { downloadFile(); });
    if (cancelButton_)
        QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelFileTransfer(); });
}

void ChatMessageCellView::setObjectValue(Message const& message)
{
    // The stored copy is what downloadFile and cancelFileTransfer read the guid from later.
    objectValue_ = message;
    switch (message.type) {
    case Message::Type::chatOwn:
    case Message::Type::chatAgent:
        if (messageView_)
            messageView_->setText(message.text);
        break;
    case Message::Type::system:
        if (systemMessageView_)
            systemMessageView_->setText(message.text);
        break;
    case Message::Type::fileTransfer: {
        auto const& info = message.fileSendProgressInfo;
        // A file row without progress info or a bar returns at once, before the name and time are
        // set.
        if (!info || !fileTransferProgress_)
            return;
        if (messageView_)
            messageView_->setText(message.text);
        // The bar counts in steps that fit its range: bytes up to 2 GiB.
        const std::int64_t size = std::max<std::int64_t>(info->fileSize, 0);
        // The step keeps the range within int. For example, 5 GiB (5368709120 bytes) gives step 3,
        // so the range is 1789569706. A 1000-byte file gives step 1 and range 1000, and size 0
        // gives step 1 and range 1, so the range is never empty.
        const std::int64_t step = std::max<std::int64_t>(1, (size + INT_MAX - 1) / INT_MAX);
        fileTransferProgress_->setRange(0, static_cast<int>(std::max<std::int64_t>(size / step, 1)));
        // Bytes sent are clamped to 0..size before the division, so the value never leaves the
        // range.
        fileTransferProgress_->setValue(static_cast<int>(std::clamp<std::int64_t>(info->bytesSent, 0, size) / step));
        // While the transfer waits for a save path, the download button takes the status text's
        // place.
        const bool waitsForPath = info->state == FileTransferState::waitingForPathSelection;
        setShown(downloadButton_, waitsForPath);
        setShown(messageView_, !waitsForPath);
        break;
    }
    }
    if (nameField_)
        nameField_->setText(message.sender);
    if (timestamp_) {
        // The timestamp is milliseconds since the epoch; only the local time of day is shown, in
        // the locale's short format.
        const QTime time = QDateTime::fromMSecsSinceEpoch(message.timestamp).time();
        timestamp_->setText(QLocale().toString(time, QLocale::ShortFormat));
        // Hidden again on every update, so refilling a row under the pointer hides its time until
        // the next enter.
        timestamp_->hide();
    }
}

void ChatMessageCellView::downloadFile()
{
    // Does nothing without a delegate or a file message; chat and system rows never reach the
    // delegate.
    if (!delegate_ || !objectValue_ || !objectValue_->fileSendProgressInfo)
        return;
    // A copy: the delegate may run the main loop, and this row go meanwhile.
    const QString guid = objectValue_->fileSendProgressInfo->guid;
    delegate_->downloadFile(guid);
}

void ChatMessageCellView::cancelFileTransfer()
{
    if (!delegate_ || !objectValue_ || !objectValue_->fileSendProgressInfo)
        return;
    const QString guid = objectValue_->fileSendProgressInfo->guid;
    delegate_->cancelFileTransfer(guid);
}

// Shows the time when the pointer enters; leaveEvent hides it again.
void ChatMessageCellView::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
    setShown(timestamp_, true);
}

void ChatMessageCellView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setShown(timestamp_, false);
}

} // namespace corvale::ui
