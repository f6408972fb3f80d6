#pragma once
// The proxy-credentials view: two labels and two fields, user name and
// password, shown as the accessory view of the proxy prompt (the legacy
// window's and the chat window's). The fields start with the credentials
// known before; the prompt's completion reads them back, whichever button
// closed it. The password field never shows its content in clear.
//
// Make one per prompt, hand view() to the prompt at once and keep the
// controller until the completion has read username() and password(). Main
// thread only.

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>

namespace corvale::ui {

class ZRCredentialsViewController {
public:
    // The view comes from the nib "ZRCredentialsViewController". The four
    // texts go into their fields once the caller's current work is done (the
    // view loaded and the prompt begun).
    ZRCredentialsViewController(QString usernameLabel, QString passwordLabel, QString username, QString password);
    ~ZRCredentialsViewController();
    ZRCredentialsViewController(ZRCredentialsViewController const&) = delete;
    ZRCredentialsViewController& operator=(ZRCredentialsViewController const&) = delete;

    // Made on first use. Whoever takes it in (a prompt) owns it from then
    // on; a view nobody took goes with the controller.
    QWidget* view();

    // The fields' current contents; empty before the view exists.
    QString username() const;
    QString password() const;

private:
    QPointer<QWidget> view_;
    QPointer<QLabel> labelUsername_;
    QPointer<QLabel> labelPassword_;
    QPointer<QLineEdit> inputUsername_;
    QPointer<QLineEdit> inputPassword_;
    QObject context_; // drops the pending set-up with the controller
};

} // namespace corvale::ui
