#pragma once
// The two small dialogs of the menu-bar process: the proxy's credentials,
// asked for on behalf of the agent, and the PIN of a support session. Each
// answers once through the callback it was made with and closes itself;
// neither checks what was typed (the application delegate checks the PIN,
// the controller turns the proxy answer into the agent's reply).
//
// Enter answers as OK does (OK is the default button), Escape as Cancel.
// Closing a dialog from its title bar answers as Cancel does: its owner
// then knows that it is gone and may show the next one.
//
// The message and the values given at creation fill the fields on a later
// turn of the main loop, after the window was shown. Make them with
// std::make_shared: a dialog keeps itself alive until its answer is done,
// also when the callback drops its owner's reference. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include "common-ui/window_controller.h"

class LocalizationWrapper;

namespace corvale::unattended {

// The window title of the menu-bar process's windows.
inline constexpr const char* kWindowTitle = "Helmora Remote Support";

// What both dialogs do alike: fill their fields on a later turn, caption
// and wire OK and Cancel, and answer once.
class Dialog : public WindowController, public std::enable_shared_from_this<Dialog> {
public:
    ~Dialog() override;

protected:
    Dialog(std::string windowNibName, std::shared_ptr<LocalizationWrapper> localization);

    // Runs `fill` on a later turn of the main loop (the window loaded), then
    // titles the window.
    void fillLater(std::function<void()> fill);
    // From windowDidLoad: the buttons' captions and actions; the dialog's
    // rejection (Escape) runs `cancel`.
    void setUpButtons(std::function<void()> ok, std::function<void()> cancel);
    // Runs `answer` the first time only, then closes the window; the dialog
    // lives until a later turn, whoever held it.
    void answerOnce(std::function<void()> const& answer);
    QString text(std::uint32_t id) const;

    std::shared_ptr<LocalizationWrapper> localization_;
    QObject context_;

private:
    bool answered_ = false;
};

class CredentialsWindowController final : public Dialog {
public:
    // (cancelled, user name, password); Cancel gives empty texts.
    using Callback = std::function<void(bool cancelled, QString const& username, QString const& password)>;

    CredentialsWindowController(QString message, QString username, QString password,
                                std::shared_ptr<LocalizationWrapper> localization, Callback callback);
    ~CredentialsWindowController() override;

    QString username() const;
    QString password() const;

    void onButtonOk();
    void onButtonCancel();

protected:
    void windowDidLoad() override;
    bool windowShouldClose() override;

private:
    Callback callback_;
    QPointer<QLabel> labelMessage_, labelUsername_, labelPassword_;
    QPointer<QLineEdit> inputUsername_, inputPassword_;
};

class JoinSessionWindowController final : public Dialog {
public:
    // (ok, PIN); Cancel gives false and an empty PIN.
    using Callback = std::function<void(bool ok, QString const& pinCode)>;

    JoinSessionWindowController(QString message, QString pinCode, std::shared_ptr<LocalizationWrapper> localization,
                                Callback callback);
    ~JoinSessionWindowController() override;

    QString pinCode() const;

    void onButtonOk();
    void onButtonCancel();

protected:
    void windowDidLoad() override;
    bool windowShouldClose() override;

private:
    Callback callback_;
    QPointer<QLabel> labelMessage_, labelPinCode_;
    QPointer<QLineEdit> inputPinCode_;
};

} // namespace corvale::unattended
