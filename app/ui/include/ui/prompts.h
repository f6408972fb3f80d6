#pragma once
// The prompts the session windows ask the customer (the legacy window and the
// chat window ask the same), with their texts and buttons in order; each
// window begins them as sheets on itself and runs their countdowns as it
// must. Texts come from `loc`, empty without one. Main thread only.

#include <memory>

#include <QString>

#include "common-ui/alert.h"
#include "ui/zr_credentials_view_controller.h"

class LocalizationWrapper;

namespace corvale::ui::prompts {

// Allow and decline.
std::shared_ptr<Alert> unattendedAccess(LocalizationWrapper const* loc);
// Allow and deny; every "${0}" of both texts is the technician's name.
std::shared_ptr<Alert> remoteControl(LocalizationWrapper const* loc, QString const& agentName);
// Yes (end it) and no.
std::shared_ptr<Alert> endSession(LocalizationWrapper const* loc);
// Allow and decline.
std::shared_ptr<Alert> fileBrowsing(LocalizationWrapper const* loc);
// Yes (cancel it) and no.
std::shared_ptr<Alert> fileTransferCancel(LocalizationWrapper const* loc);

// Sign in and cancel, with the credentials view, filled with `username` and
// `password`, between the text and the buttons; the completion reads the
// fields back from `credentials`.
struct ProxyCredentialsPrompt {
    std::shared_ptr<Alert> alert;
    std::shared_ptr<ZRCredentialsViewController> credentials;
};
ProxyCredentialsPrompt proxyCredentials(LocalizationWrapper const* loc, QString const& proxyUrl,
                                        QString const& username, QString const& password);

} // namespace corvale::ui::prompts
