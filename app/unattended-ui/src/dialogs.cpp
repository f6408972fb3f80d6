#include "unattended-ui/dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "common-ui/localization_wrapper.h"
#include "common-ui/nib.h"
#include "unattended-ui/message_ids.h"

namespace corvale::unattended {

namespace {

QLabel* addLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLineEdit* addInput(QWidget* parent, const char* name, QLineEdit::EchoMode echo)
{
    auto* input = new QLineEdit(parent);
    input->setObjectName(QString::fromLatin1(name));
    input->setEchoMode(echo);
    input->setMinimumWidth(240);
    return input;
}

// The message on top, the fields in a form, OK and Cancel below.
std::unique_ptr<QWidget> buildDialog(std::vector<std::pair<const char*, QLineEdit*>> const& fields, QWidget* window)
{
    std::unique_ptr<QWidget> owned(window);
    auto* layout = new QVBoxLayout(window);
    auto* message = addLabel(window, "labelMessage");
    message->setWordWrap(true);
    message->setMinimumWidth(320);
    layout->addWidget(message);
    auto* form = new QFormLayout;
    for (auto const& [labelName, input] : fields)
        form->addRow(addLabel(window, labelName), input);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(window);
    auto* ok = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("buttonOk"));
    ok->setDefault(true);
    auto* cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("buttonCancel"));
    layout->addWidget(buttons);
    return owned;
}

std::unique_ptr<QWidget> buildCredentialsWindow()
{
    auto* window = new QWidget;
    return buildDialog({{"labelUsername", addInput(window, "inputUsername", QLineEdit::Normal)},
                        {"labelPassword", addInput(window, "inputPassword", QLineEdit::Password)}},
                       window);
}

std::unique_ptr<QWidget> buildJoinSessionWindow()
{
    auto* window = new QWidget;
    auto* pin = addInput(window, "inputPinCode", QLineEdit::Normal);
    pin->setMaxLength(32);
    return buildDialog({{"labelPinCode", pin}}, window);
}

const NibRegistration kCredentialsNib("CredentialsWindowController", buildCredentialsWindow);
const NibRegistration kJoinSessionNib("JoinSessionWindowController", buildJoinSessionWindow);

QString text(LocalizationWrapper const* localization, std::uint32_t id)
{
    return localization ? localization->getLocMessage(id) : QString();
}

// Brings the process's windows forward and `window` to the front.
void bringToFront(QWidget* window)
{
    window->raise();
    window->activateWindow();
}

// Releases `self` on a later turn: its window may still be inside its own
// event handling when the answer is done.
template <class T>
void releaseLater(std::shared_ptr<T> self)
{
    QMetaObject::invokeMethod(qApp, [self = std::move(self)] {}, Qt::QueuedConnection);
}

} // namespace

// ---- proxy credentials ----

CredentialsWindowController::CredentialsWindowController(QString message, QString username, QString password,
                                                         std::shared_ptr<LocalizationWrapper> localization,
                                                         Callback callback)
    : WindowController("CredentialsWindowController"), localization_(std::move(localization)),
      callback_(std::move(callback))
{
    QMetaObject::invokeMethod(
        &context_,
        [this, message = std::move(message), username = std::move(username), password = std::move(password)] {
            if (!window())
                return;
            if (labelMessage_)
                labelMessage_->setText(message);
            if (inputUsername_)
                inputUsername_->setText(username);
            if (inputPassword_)
                inputPassword_->setText(password);
            window()->setWindowTitle(QString::fromLatin1(kWindowTitle));
        },
        Qt::QueuedConnection);
}

CredentialsWindowController::~CredentialsWindowController() = default;

void CredentialsWindowController::windowDidLoad()
{
    labelMessage_ = outlet<QLabel>("labelMessage");
    labelUsername_ = outlet<QLabel>("labelUsername");
    labelPassword_ = outlet<QLabel>("labelPassword");
    inputUsername_ = outlet<QLineEdit>("inputUsername");
    inputPassword_ = outlet<QLineEdit>("inputPassword");
    buttonOk_ = outlet<QPushButton>("buttonOk");
    buttonCancel_ = outlet<QPushButton>("buttonCancel");
    if (labelUsername_)
        labelUsername_->setText(text(localization_.get(), msg::kUserNameLabel));
    if (labelPassword_)
        labelPassword_->setText(text(localization_.get(), msg::kPasswordLabel));
    if (buttonOk_) {
        buttonOk_->setText(text(localization_.get(), msg::kOk));
        QObject::connect(buttonOk_, &QPushButton::clicked, &context_, [this] { onButtonOk(); });
    }
    if (buttonCancel_) {
        buttonCancel_->setText(text(localization_.get(), msg::kCancel));
        QObject::connect(buttonCancel_, &QPushButton::clicked, &context_, [this] { onButtonCancel(); });
    }
    bringToFront(window());
}

QString CredentialsWindowController::username() const
{
    return inputUsername_ ? inputUsername_->text() : QString();
}

QString CredentialsWindowController::password() const
{
    return inputPassword_ ? inputPassword_->text() : QString();
}

void CredentialsWindowController::onButtonOk()
{
    answer(false, username(), password());
}

void CredentialsWindowController::onButtonCancel()
{
    answer(true, QString(), QString());
}

bool CredentialsWindowController::windowShouldClose()
{
    answer(true, QString(), QString());
    return true;
}

void CredentialsWindowController::answer(bool cancelled, QString const& username, QString const& password)
{
    auto callback = std::move(callback_);
    callback_ = nullptr;
    if (!callback)
        return;
    auto self = shared_from_this();
    callback(cancelled, username, password);
    if (auto* shown = window())
        shown->close();
    releaseLater(std::move(self));
}

// ---- join a session ----

JoinSessionWindowController::JoinSessionWindowController(QString message, QString pinCode,
                                                         std::shared_ptr<LocalizationWrapper> localization,
                                                         Callback callback)
    : WindowController("JoinSessionWindowController"), localization_(std::move(localization)),
      callback_(std::move(callback))
{
    QMetaObject::invokeMethod(
        &context_,
        [this, message = std::move(message), pinCode = std::move(pinCode)] {
            if (!window())
                return;
            if (labelMessage_)
                labelMessage_->setText(message);
            if (inputPinCode_)
                inputPinCode_->setText(pinCode);
            window()->setWindowTitle(QString::fromLatin1(kWindowTitle));
        },
        Qt::QueuedConnection);
}

JoinSessionWindowController::~JoinSessionWindowController() = default;

void JoinSessionWindowController::windowDidLoad()
{
    labelMessage_ = outlet<QLabel>("labelMessage");
    labelPinCode_ = outlet<QLabel>("labelPinCode");
    inputPinCode_ = outlet<QLineEdit>("inputPinCode");
    buttonOk_ = outlet<QPushButton>("buttonOk");
    buttonCancel_ = outlet<QPushButton>("buttonCancel");
    if (labelPinCode_)
        labelPinCode_->setText(text(localization_.get(), msg::kPinLabel));
    if (buttonOk_) {
        buttonOk_->setText(text(localization_.get(), msg::kOk));
        QObject::connect(buttonOk_, &QPushButton::clicked, &context_, [this] { onButtonOk(); });
    }
    if (buttonCancel_) {
        buttonCancel_->setText(text(localization_.get(), msg::kCancel));
        QObject::connect(buttonCancel_, &QPushButton::clicked, &context_, [this] { onButtonCancel(); });
    }
    bringToFront(window());
}

QString JoinSessionWindowController::pinCode() const
{
    return inputPinCode_ ? inputPinCode_->text() : QString();
}

void JoinSessionWindowController::onButtonOk()
{
    answer(true, pinCode());
}

void JoinSessionWindowController::onButtonCancel()
{
    answer(false, QString());
}

bool JoinSessionWindowController::windowShouldClose()
{
    answer(false, QString());
    return true;
}

void JoinSessionWindowController::answer(bool ok, QString const& pinCode)
{
    auto callback = std::move(callback_);
    callback_ = nullptr;
    if (!callback)
        return;
    auto self = shared_from_this();
    callback(ok, pinCode);
    if (auto* shown = window())
        shown->close();
    releaseLater(std::move(self));
}

} // namespace corvale::unattended
