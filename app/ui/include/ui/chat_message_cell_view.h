#pragma once
// The row of one Message in the chat window's conversation. Each kind of row
// has its own design, a nib named by the kind's identifier
// ("chatOwnPrototypeCell", "chatAgentPrototypeCell", "systemPrototypeCell",
// "fileTransferPrototypeCell"), whose parts are widgets named as below; a
// design has the parts its kind uses.
//
// A chat line shows its writer and text, a notice its text, a file item its
// status text, a progress bar from 0 to the file's size and its download
// (while it waits for a save location) and cancel buttons. The row's time
// shows while the pointer is over the row. Lines wrap at the row's width
// less 90.
//
// Main thread only.

#include <memory>
#include <optional>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "ui/message.h"

namespace corvale::ui {

// Receives the file rows' button actions, each naming the row's transfer.
class ChatMessageCellViewDelegate {
public:
    virtual void cancelFileTransfer(QString const& guid) = 0;
    virtual void downloadFile(QString const& guid) = 0;

protected:
    ~ChatMessageCellViewDelegate() = default;
};

class ChatMessageCellView final : public QWidget {
public:
    // How much narrower than the row its lines wrap.
    static constexpr int kTextInset = 90;

    // The identifier of the design of rows of `type`.
    static const char* identifier(Message::Type type);

    // A row from the design `identifier`; null when there is none.
    static std::unique_ptr<ChatMessageCellView> make(const char* identifier);

    // What a design's builder makes, before it adds the parts.
    explicit ChatMessageCellView(QString identifier);

    QString const& identifier() const { return identifier_; }

    // Fills the row from `message`: a file item without progress
    // information shows neither name nor time.
    void setObjectValue(Message const& message);
    Message const* objectValue() const { return objectValue_ ? &*objectValue_ : nullptr; }

    // Receives the download and cancel buttons' actions; not owned.
    void setDelegate(ChatMessageCellViewDelegate* delegate) { delegate_ = delegate; }

    // The buttons' actions: tell the delegate, naming this row's transfer.
    void downloadFile();
    void cancelFileTransfer();

protected:
    // The pointer over the row shows its time.
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Finds the design's parts and wires its buttons.
    void awakeFromNib();

    const QString identifier_;
    std::optional<Message> objectValue_;
    ChatMessageCellViewDelegate* delegate_ = nullptr;

    QPointer<QLabel> messageView_;
    QPointer<QLabel> systemMessageView_;
    QPointer<QLabel> nameField_;
    QPointer<QProgressBar> fileTransferProgress_;
    QPointer<QLabel> timestamp_;
    QPointer<QPushButton> downloadButton_;
    QPointer<QPushButton> cancelButton_;
};

} // namespace corvale::ui
