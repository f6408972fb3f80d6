/*
 * Builds the two-button alerts the UI shows for access, remote control, ending a session, file
 * browsing, cancelling a file transfer and proxy sign-in. Each public function looks up its texts
 * by message id and passes them to one shared builder. The proxy prompt also returns the
 * credentials controller whose view is set as the alert's accessory view.
 */
#include "ui/prompts.h"

#include <optional>

#include "common-ui/localization_wrapper.h"
#include "ui/message_ids.h"

namespace corvale::ui::prompts {

namespace {

// With no localization object, every text comes back empty, so the alerts are still built but
// carry blank labels.
QString text(LocalizationWrapper const* loc, std::uint32_t id)
{
    return loc ? loc->getLocMessage(id) : QString();
}

// The first button is added before the second, so callers always list the affirmative choice
// first. The informative text is set only when one is given.
std::shared_ptr<Alert> prompt(QString const& message, std::optional<QString> const& informative,
                              QString const& first, QString const& second)
{
    auto alert = Alert::create();
    alert->setMessageText(message);
    if (informative)
        alert->setInformativeText(*informative);
    alert->addButtonWithTitle(first);
    alert->addButtonWithTitle(second);
    return alert;
}

} // namespace

std::shared_ptr<Alert> unattendedAccess(LocalizationWrapper const* loc)
{
    return prompt(text(loc, msg::kUnattendedAccessMessage), text(loc, msg::kUnattendedAccessInformative),
                  text(loc, msg::kUnattendedAccessAllow), text(loc, msg::kDecline));
}

std::shared_ptr<Alert> remoteControl(LocalizationWrapper const* loc, QString const& agentName)
{
    // Every "${0}" in the looked-up text is replaced by the agent name. The button labels are left
    // unchanged.
    const auto withAgent = [&](std::uint32_t id) { return text(loc, id).replace(QStringLiteral("${0}"), agentName); };
    return prompt(withAgent(msg::kRemoteControlMessage), withAgent(msg::kRemoteControlInformative),
                  text(loc, msg::kRemoteControlAllow), text(loc, msg::kRemoteControlDeny));
}

std::shared_ptr<Alert> endSession(LocalizationWrapper const* loc)
{
    return prompt(text(loc, msg::kEndSessionMessage), text(loc, msg::kEndSessionInformative), text(loc, msg::kYes),
                  text(loc, msg::kNo));
}

std::shared_ptr<Alert> fileBrowsing(LocalizationWrapper const* loc)
{
    return prompt(text(loc, msg::kFileBrowsingMessage), std::nullopt, text(loc, msg::kFileBrowsingAllow),
                  text(loc, msg::kDecline));
}

std::shared_ptr<Alert> fileTransferCancel(LocalizationWrapper const* loc)
{
    return prompt(text(loc, msg::kFileTransferTitle), text(loc, msg::kFileTransferCancelInformative),
                  text(loc, msg::kYes), text(loc, msg::kNo));
}

ProxyCredentialsPrompt proxyCredentials(LocalizationWrapper const* loc, QString const& proxyUrl,
                                        QString const& username, QString const& password)
{
    // The credentials controller is built with labels and with the username and password to show
    // in its fields.
    auto credentials = std::make_shared<ZRCredentialsViewController>(
        text(loc, msg::kUserNameLabel), text(loc, msg::kPasswordLabel), username, password);
    // The address fills the text's first placeholder only.
    const QString message = loc ? loc->getLocMessage(msg::kProxyCredentialsMessage, proxyUrl) : QString();
    auto alert = prompt(message, std::nullopt, text(loc, msg::kProxySignIn), text(loc, msg::kCancel));
    alert->setAccessoryView(credentials->view());
    // The controller is returned together with the alert, so it stays alive for as long as the
    // caller holds the prompt.
    return {std::move(alert), std::move(credentials)};
}

} // namespace corvale::ui::prompts
