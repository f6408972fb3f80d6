/*
 * Adapts the VoIP dialog interface to a shared VoIPWindowControllerProtocol. Every call does
 * nothing when the controller is null. Enum values are range-checked before crossing as ints, so
 * anything out of range is replaced with a fallback.
 */
#include "ui/voip_dialog_adapter.h"

#include <QString>

namespace corvale::ui {

VoIpDialogAdapter::VoIpDialogAdapter(std::shared_ptr<VoIPWindowControllerProtocol> windowController)
    : windowController_(std::move(windowController))
{
}

void VoIpDialogAdapter::showWindow()
{
    if (windowController_)
        windowController_->showWindow();
}

void VoIpDialogAdapter::setEventHandler(EventHandler handler)
{
    if (!windowController_)
        return;
    // The handler is null-checked at each event, not when it is set.
    windowController_->setEventHandlerWithHandler([handler = std::move(handler)](int event, bool flag) {
        if (!handler)
            return;
        // Events 1 to 4 keep their value, and any other int, for example 7, arrives as
        // WindowClosed.
        handler(event >= 1 && event <= 4 ? static_cast<Event>(event) : Event::WindowClosed, flag);
    });
}

void VoIpDialogAdapter::switchLayout(Layout layout)
{
    if (!windowController_)
        return;
    const auto value = static_cast<int>(layout);
    // Layouts 1 to 5 pass through, and any other value, for example 6, becomes 0.
    windowController_->switchLayoutWithLayout(value >= 1 && value <= 5 ? value : 0);
}

void VoIpDialogAdapter::setCallStatus(CallStatus status)
{
    if (!windowController_)
        return;
    const auto value = static_cast<int>(status);
    // Statuses 1 to 3 pass through, and any other value becomes 0.
    windowController_->setCallStatusWithStatus(value >= 1 && value <= 3 ? value : 0);
}

void VoIpDialogAdapter::setAgentName(std::string const& name)
{
    if (windowController_)
        windowController_->setAgentNameWithName(QString::fromStdString(name));
}

void VoIpDialogAdapter::setTalkingParticipantName(std::string const& name)
{
    if (windowController_)
        windowController_->setTalkingParticipantNameWithName(QString::fromStdString(name));
}

void VoIpDialogAdapter::setMicrophoneMuted(bool muted)
{
    if (windowController_)
        windowController_->setMicrophoneMutedWithMuted(muted);
}

void VoIpDialogAdapter::setAgentMicrophoneMuted(bool muted)
{
    if (windowController_)
        windowController_->setAgentMicrophoneMutedWithMuted(muted);
}

void VoIpDialogAdapter::setMicrophoneEnabled(bool enabled)
{
    if (windowController_)
        windowController_->setMicrophoneEnabledWithEnabled(enabled);
}

void VoIpDialogAdapter::setAutoDecline()
{
    if (windowController_)
        windowController_->setAutoDecline();
}

void VoIpDialogAdapter::close()
{
    if (windowController_)
        windowController_->closeWindow();
}

} // namespace corvale::ui
