#pragma once
// The service application's bridges to its two child processes, and the
// reboot controller it hands the end of an agent-requested reboot to.
//
// The session-window bridge turns the session controller's notifications
// that concern the customer into messages for the session window ("AttendedUi")
// and the window's requests into session operations. The remote-control
// bridge does the same for the remote-control process, but never talks to the
// interprocess server itself: it hands every text to its delegate (the
// application), which holds media texts until remote control has started
// and routes to the hosting agent when hosted.
//
// So far the bridges carry the permission prompt, the customer's close, the
// chat history to a new window, the start of remote control, the console's
// pick-up and hold, and the media signalling; the rest of their traffic comes
// with the controllers of the session window and the remote-control process.

#include <memory>
#include <string>

#include "common/delegate.h"

namespace interprocess {
class IIpcController;
}

namespace corvale::service {

class ISessionController;

class IUiControllerDelegate {
public:
    // The session window connected: send it the current display layout.
    virtual void onDisplayChanged() = 0;

protected:
    ~IUiControllerDelegate() = default;
};

class IUiController : public common::Delegate<IUiControllerDelegate> {
public:
    ~IUiController() override = default;
};

class RcControllerDelegate {
public:
    // One interprocess text for the remote-control process.
    virtual void sendMessageToRemoteControl(std::string const& text) = 0;
    // One MediaOffer text for the remote-control process.
    virtual void sendMediaMessage(std::string const& text) = 0;

protected:
    ~RcControllerDelegate() = default;
};

class IRcController : public common::Delegate<RcControllerDelegate> {
public:
    ~IRcController() override = default;
    // Sends StartRemoteControlRequest {sessionId, paused}.
    virtual void startRemoteControl(std::string const& sessionId, bool paused) = 0;
};

class IRebootController {
public:
    virtual ~IRebootController() = default;
    // Restarts the machine for a reboot the agent asked for.
    virtual void initiateReboot() = 0;
};

// The bridges observe `sessionController` (and the session window's bridge
// `ipc`) until they are destroyed; both must outlive them.
std::unique_ptr<IUiController> createUiController(interprocess::IIpcController& ipc,
                                                  ISessionController& sessionController);
std::unique_ptr<IRcController> createRcController(ISessionController& sessionController);

} // namespace corvale::service
