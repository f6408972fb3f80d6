#pragma once
// The call dialog over the call window: passes each operation to the window's
// contract, with layouts outside 1..5 and statuses outside 1..3 as 0, and
// turns the window's events back into IVoIpCallDialog::Event (anything but
// 1..4 as WindowClosed). Without a window every operation does nothing and a
// handler given is dropped. Main thread only.

#include <memory>

#include "ui/ivoip_call_dialog.h"
#include "ui/voip_window_controller_protocol.h"

namespace corvale::ui {

class VoIpDialogAdapter final : public IVoIpCallDialog {
public:
    // Keeps the window controller (which may be empty) while it lives.
    explicit VoIpDialogAdapter(std::shared_ptr<VoIPWindowControllerProtocol> windowController);

    void showWindow() override;
    void setEventHandler(EventHandler handler) override;
    void switchLayout(Layout layout) override;
    void setCallStatus(CallStatus status) override;
    void setAgentName(std::string const& name) override;
    void setTalkingParticipantName(std::string const& name) override;
    void setMicrophoneMuted(bool muted) override;
    void setAgentMicrophoneMuted(bool muted) override;
    void setMicrophoneEnabled(bool enabled) override;
    void setAutoDecline() override;
    void close() override;

private:
    const std::shared_ptr<VoIPWindowControllerProtocol> windowController_;
};

} // namespace corvale::ui
