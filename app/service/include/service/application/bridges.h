#pragma once
// The service application's bridges to its two child processes.
//
// The session-window bridge turns the session controller's notifications
// that concern the customer into messages for the session window
// ("AttendedUi"): the permission prompt and its hiding, the website to open,
// the clipboard, the file-browser prompt, and the connection state, where an
// outage shows as one pair of system lines (disconnected, reconnecting) and
// one AttendedConnectionState {2}, and the next connection as {0}. The
// window's close, file transfers and screen sharing become session
// operations; a window that connects gets the chat so far and (through the
// delegate) the display layout; one that leaves ends any pause of remote
// control.
//
// The remote-control bridge does the same for the remote-control process:
// the console's pick-up and hold, pause and resume, screen sharing, the data
// channel's ping settings, paste, input checks, screen blanking, wallpaper,
// video settings, the capture method, the cursor and the customer's input,
// the proxy (once per change, only with a host and a port), and every backend
// media text as MediaOffer. It never talks to the interprocess server itself:
// it hands every text to its delegate (the application), which holds media
// texts until remote control has started and routes to the hosting agent
// when hosted.
//
// Messages from other processes count only from the roles that send them
// (interprocess/messages/senders.h).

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

// The bridges observe `sessionController` (and the session window's bridge
// `ipc`) until they are destroyed; both must outlive them.
std::unique_ptr<IUiController> createUiController(interprocess::IIpcController& ipc,
                                                  ISessionController& sessionController);
std::unique_ptr<IRcController> createRcController(ISessionController& sessionController);

} // namespace corvale::service
