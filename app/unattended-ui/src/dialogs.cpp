/*
 * Builds two Qt dialogs in code, one asking for a username and password and one for a PIN, and
 * registers each builder under the name its controller passes to Dialog. Each controller finds its
 * widgets again by the object names given here, so the names in the builders and in windowDidLoad
 * must stay in step. Dialog holds what both dialogs share: a queued fill of their texts, OK and
 * Cancel wiring, localized texts and a guard on the answer. Each controller reports through its
 * callback at most once, whether the user presses OK or Cancel, presses Escape or closes the
 * window.
 */
#include "unattended-ui/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "common-ui/localization_wrapper.h"
#include "common-ui/nib.h"
#include "unattended-ui/message_ids.h"

namespace corvale::unattended {

namespace {

// Labels are parented to the given widget, so they are destroyed with the dialog.
QLabel* addLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Texts from outside (the agent's descriptions and ids) show as they are.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The object name is what windowDidLoad passes to outlet to find this input again; Password echo
// hides the typed characters.
QLineEdit* addInput(QWidget* parent, const char* name, QLineEdit::EchoMode echo)
{
    auto* input = new QLineEdit(parent);
    input->setObjectName(QString::fromLatin1(name));
    input->setEchoMode(echo);
    input->setMinimumWidth(240);
    return input;
}

// The message on top, the fields in a form, OK and Cancel below. The window
// is a dialog so that Enter presses the default button (OK) and Escape
// rejects it, which the controller answers as Cancel.
std::unique_ptr<QWidget> buildDialog(std::vector<std::pair<const char*, QLineEdit*>> const& fields, QDialog* window)
{
    // The window is owned from here on, and every widget below is its child, so each one goes with
    // it.
    std::unique_ptr<QWidget> owned(window);
    auto* layout = new QVBoxLayout(window);
    auto* message = addLabel(window, "labelMessage");
    message->setWordWrap(true);
    message->setMinimumWidth(320);
    layout->addWidget(message);
    // The form gets no parent here; addLayout below makes the vertical layout its owner.
    auto* form = new QFormLayout;
    // Each pair is a label's object name and an input already parented to the window; the rows
    // keep the vector's order.
    for (auto const& [labelName, input] : fields)
        form->addRow(addLabel(window, labelName), input);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(window);
    // Button texts stay empty here; setUpButtons sets them from the localization once the window
    // has loaded.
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
    // The inputs are created with the window as their parent before buildDialog runs, since
    // buildDialog only places them.
    auto* window = new QDialog;
    return buildDialog({{"labelUsername", addInput(window, "inputUsername", QLineEdit::Normal)},
                        {"labelPassword", addInput(window, "inputPassword", QLineEdit::Password)}},
                       window);
}

std::unique_ptr<QWidget> buildJoinSessionWindow()
{
    auto* window = new QDialog;
    auto* pin = addInput(window, "inputPinCode", QLineEdit::Normal);
    // The PIN input holds at most 32 characters, whether they are typed or set by fillLater.
    pin->setMaxLength(32);
    return buildDialog({{"labelPinCode", pin}}, window);
}

// The registered names are the same strings each controller passes to Dialog as its window name.
const NibRegistration kCredentialsNib("CredentialsWindowController", buildCredentialsWindow);
const NibRegistration kJoinSessionNib("JoinSessionWindowController", buildJoinSessionWindow);

} // namespace

// ---- what both do ----

Dialog::Dialog(std::string windowNibName, std::shared_ptr<LocalizationWrapper> localization)
    : WindowController(std::move(windowNibName)), localization_(std::move(localization))
{
}

Dialog::~Dialog() = default;

void Dialog::fillLater(std::function<void()> fill)
{
    // The fill is queued on context_, so it runs on a later event-loop turn, after the constructor
    // has returned. If the Dialog is destroyed first, context_ goes with it and the queued call is
    // dropped.
    QMetaObject::invokeMethod(
        &context_,
        [this, fill = std::move(fill)] {
            // Nothing is filled while no window exists.
            if (!window())
                return;
            fill();
            // The title is set after every fill, so every dialog of this kind shows kWindowTitle.
            window()->setWindowTitle(QString::fromLatin1(kWindowTitle));
        },
        Qt::QueuedConnection);
}

// Connections use context_ as their receiver, so they end when the Dialog is destroyed. Either
// button may be missing, and the rest is still wired.
void Dialog::setUpButtons(std::function<void()> ok, std::function<void()> cancel)
{
    if (auto button = outlet<QPushButton>("buttonOk")) {
        button->setText(text(msg::kOk));
        QObject::connect(button, &QPushButton::clicked, &context_, std::move(ok));
    }
    if (auto button = outlet<QPushButton>("buttonCancel")) {
        button->setText(text(msg::kCancel));
        // cancel is copied here because it is moved into the rejected connection below; moving it
        // here would leave an empty function there.
        QObject::connect(button, &QPushButton::clicked, &context_, cancel);
    }
    // Escape, or any other way the dialog rejects itself, answers as Cancel;
    // after an answer the dialog's own close rejects it too, which answerOnce
    // then ignores.
    if (auto* dialog = qobject_cast<QDialog*>(window()))
        QObject::connect(dialog, &QDialog::rejected, &context_, std::move(cancel));
    window()->raise();
    window()->activateWindow();
}

// Every answer from either controller passes through here, and only the first one reaches the
// callback.
void Dialog::answerOnce(std::function<void()> const& answer)
{
    if (answered_)
        return;
    answered_ = true;
    // The answer may drop the owner's reference; the window may still be
    // inside its own event handling: this goes on a later turn.
    auto self = shared_from_this();
    answer();
    if (auto* shown = window())
        shown->close();
    QMetaObject::invokeMethod(qApp, [self = std::move(self)] {}, Qt::QueuedConnection);
}

QString Dialog::text(std::uint32_t id) const
{
    // Without localization every text is empty, the button captions included.
    return localization_ ? localization_->getLocMessage(id) : QString();
}

// ---- proxy credentials ----

CredentialsWindowController::CredentialsWindowController(QString message, QString username, QString password,
                                                         std::shared_ptr<LocalizationWrapper> localization,
                                                         Callback callback)
    : Dialog("CredentialsWindowController", std::move(localization)), callback_(std::move(callback))
{
    // The strings are moved into the queued fill, because the widgets they go into are known only
    // after windowDidLoad.
    fillLater([this, message = std::move(message), username = std::move(username), password = std::move(password)] {
        if (labelMessage_)
            labelMessage_->setText(message);
        if (inputUsername_)
            inputUsername_->setText(username);
        if (inputPassword_)
            inputPassword_->setText(password);
    });
}

CredentialsWindowController::~CredentialsWindowController() = default;

void CredentialsWindowController::windowDidLoad()
{
    // Each outlet is looked up by the object name given in buildCredentialsWindow; a missing one
    // stays null, and every use checks for that.
    labelMessage_ = outlet<QLabel>("labelMessage");
    labelUsername_ = outlet<QLabel>("labelUsername");
    labelPassword_ = outlet<QLabel>("labelPassword");
    inputUsername_ = outlet<QLineEdit>("inputUsername");
    inputPassword_ = outlet<QLineEdit>("inputPassword");
    if (labelUsername_)
        labelUsername_->setText(text(msg::kUserNameLabel));
    if (labelPassword_)
        labelPassword_->setText(text(msg::kPasswordLabel));
    setUpButtons([this] { onButtonOk(); }, [this] { onButtonCancel(); });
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
    // The username and password are read when OK is pressed, before the window closes, and are
    // passed with cancelled set to false.
    answerOnce([this, username = username(), password = password()] {
        if (callback_)
            callback_(false, username, password);
    });
}

void CredentialsWindowController::onButtonCancel()
{
    // Cancel reports cancelled as true, with empty strings.
    answerOnce([this] {
        if (callback_)
            callback_(true, QString(), QString());
    });
}

bool CredentialsWindowController::windowShouldClose()
{
    // Closing the window counts as Cancel; if an answer was already given, answerOnce drops this
    // one and the close still goes ahead.
    onButtonCancel();
    return true;
}

// ---- join a session ----

JoinSessionWindowController::JoinSessionWindowController(QString message, QString pinCode,
                                                         std::shared_ptr<LocalizationWrapper> localization,
                                                         Callback callback)
    : Dialog("JoinSessionWindowController", std::move(localization)), callback_(std::move(callback))
{
    fillLater([this, message = std::move(message), pinCode = std::move(pinCode)] {
        if (labelMessage_)
            labelMessage_->setText(message);
        if (inputPinCode_)
            inputPinCode_->setText(pinCode);
    });
}

JoinSessionWindowController::~JoinSessionWindowController() = default;

void JoinSessionWindowController::windowDidLoad()
{
    labelMessage_ = outlet<QLabel>("labelMessage");
    labelPinCode_ = outlet<QLabel>("labelPinCode");
    inputPinCode_ = outlet<QLineEdit>("inputPinCode");
    if (labelPinCode_)
        labelPinCode_->setText(text(msg::kPinLabel));
    setUpButtons([this] { onButtonOk(); }, [this] { onButtonCancel(); });
}

QString JoinSessionWindowController::pinCode() const
{
    return inputPinCode_ ? inputPinCode_->text() : QString();
}

void JoinSessionWindowController::onButtonOk()
{
    // Here the flag means accepted: OK sends true with the PIN, the opposite sense to the
    // credentials callback's cancelled flag.
    answerOnce([this, pinCode = pinCode()] {
        if (callback_)
            callback_(true, pinCode);
    });
}

void JoinSessionWindowController::onButtonCancel()
{
    answerOnce([this] {
        // Cancel sends false and an empty PIN.
        if (callback_)
            callback_(false, QString());
    });
}

bool JoinSessionWindowController::windowShouldClose()
{
    // Closing counts as Cancel, which answerOnce ignores after an earlier answer.
    onButtonCancel();
    return true;
}

} // namespace corvale::unattended
