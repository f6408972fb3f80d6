/*
 * Owns the AppDelegate, sets its first tray state from the offline flag, and forwards About
 * requests and session changes to it.
 */
#include "unattended-ui/view.h"

#include <QString>

#include "unattended-ui/app_delegate.h"

namespace corvale::unattended {

namespace {
constexpr int kDisconnected = 2;
} // namespace

View::View(std::shared_ptr<LocalizationWrapper> localization, PopupMenuItemStatus status,
           std::function<void(std::string const&)> openUrl)
    : localization_(std::move(localization)), status_(status), openUrl_(std::move(openUrl))
{
}

View::~View()
{
    // The delegate drops its view pointer before this View is gone.
    if (appDelegate_)
        appDelegate_->setView(nullptr);
}

bool View::init()
{
    appDelegate_ = std::make_unique<AppDelegate>(localization_, openUrl_);
    appDelegate_->setView(this);
    appDelegate_->localize();
    // When offline, the status indicator is hidden and set to 0; when online, the join session
    // menu is hidden and the indicator starts at kDisconnected.
    if (status_.offline) {
        appDelegate_->hideStatusIndicator();
        appDelegate_->updateStatusIndicator(0);
    } else {
        appDelegate_->hideJoinSessionMenu();
        appDelegate_->updateStatusIndicator(kDisconnected);
    }
    appDelegate_->newVersionAvailable(QString());
    return true;
}

void View::showAbout(std::string const& companyId, std::string const& env, std::string const& deviceId)
{
    // Before init there is no delegate, and this call and sessionStateChanged do nothing.
    if (appDelegate_)
        appDelegate_->requestShowAbout(QString::fromStdString(companyId), QString::fromStdString(env),
                                       QString::fromStdString(deviceId));
}

void View::sessionStateChanged(bool running)
{
    if (appDelegate_)
        appDelegate_->changeJoinSessionAvailability(running);
}

} // namespace corvale::unattended
