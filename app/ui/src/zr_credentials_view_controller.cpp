/*
 * Builds a two-row form with a user name and a masked password field, registered under a name, and
 * wraps it in a controller. The constructor queues a call that loads the form through view() and
 * fills in the labels and values, so they are set only after the current event. view() loads the
 * form once and caches it along with the found fields, and username() and password() read those
 * fields live. The destructor deletes the form only if nothing has taken it as a child.
 */
#include "ui/zr_credentials_view_controller.h"

#include <memory>

#include <QFormLayout>

#include "common-ui/nib.h"

namespace corvale::ui {

namespace {

std::unique_ptr<QWidget> buildCredentialsView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QFormLayout(view.get());
    layout->setContentsMargins(0, 8, 0, 8);
    // Each row's object names are what view() later looks up with findChild.
    const auto field = [&](const char* labelName, const char* inputName, QLineEdit::EchoMode echo) {
        auto* label = new QLabel(view.get());
        label->setObjectName(QString::fromLatin1(labelName));
        auto* input = new QLineEdit(view.get());
        input->setObjectName(QString::fromLatin1(inputName));
        input->setEchoMode(echo);
        input->setMinimumWidth(220);
        layout->addRow(label, input);
    };
    field("labelUsername", "inputUsername", QLineEdit::Normal);
    field("labelPassword", "inputPassword", QLineEdit::Password);
    return view;
}

const NibRegistration kNib("ZRCredentialsViewController", buildCredentialsView);

} // namespace

ZRCredentialsViewController::ZRCredentialsViewController(QString usernameLabel, QString passwordLabel,
                                                         QString username, QString password)
{
    // The texts are moved into the queued call, so the caller's copies are not needed once the
    // constructor returns.
    QMetaObject::invokeMethod(
        &context_,
        [this, usernameLabel = std::move(usernameLabel), passwordLabel = std::move(passwordLabel),
         username = std::move(username), password = std::move(password)] {
            // Loads the form if needed, so the field pointers below are filled in before use.
            view();
            if (labelUsername_)
                labelUsername_->setText(usernameLabel);
            if (labelPassword_)
                labelPassword_->setText(passwordLabel);
            if (inputUsername_)
                inputUsername_->setText(username);
            if (inputPassword_)
                inputPassword_->setText(password);
        },
        Qt::QueuedConnection);
}

ZRCredentialsViewController::~ZRCredentialsViewController()
{
    // A form that has been put into another widget is deleted by that parent, so only a form with
    // no parent is deleted here.
    if (view_ && !view_->parent())
        delete view_.data();
}

QWidget* ZRCredentialsViewController::view()
{
    // Later calls return the cached form without loading it again.
    if (view_)
        return view_;
    auto loaded = loadNib("ZRCredentialsViewController");
    if (!loaded)
        return nullptr;
    labelUsername_ = loaded->findChild<QLabel*>(QStringLiteral("labelUsername"));
    labelPassword_ = loaded->findChild<QLabel*>(QStringLiteral("labelPassword"));
    inputUsername_ = loaded->findChild<QLineEdit*>(QStringLiteral("inputUsername"));
    inputPassword_ = loaded->findChild<QLineEdit*>(QStringLiteral("inputPassword"));
    // Ownership leaves the unique_ptr here and is released by the destructor, or by a parent the
    // form is placed in.
    view_ = loaded.release();
    return view_;
}

QString ZRCredentialsViewController::username() const
{
    // Before the form is loaded, both getters return an empty string.
    return inputUsername_ ? inputUsername_->text() : QString();
}

QString ZRCredentialsViewController::password() const
{
    return inputPassword_ ? inputPassword_->text() : QString();
}

} // namespace corvale::ui
