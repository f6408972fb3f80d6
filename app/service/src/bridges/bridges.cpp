// The first part of the service's bridges to the session window and the
// remote-control process (service/application/bridges.h).
#include "common/logging/ilogger.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "service/application/bridges.h"
#include "service/session/isession_controller.h"

namespace corvale::service {
namespace {

using common::ApplicationType;
namespace ipc = interprocess::ipcmessages;

// Relays the session controller's permission prompts to the session window over the interprocess
// server. It also turns the window's connections and close requests into session-controller calls.
class UiController final : public IUiController,
                           public interprocess::IIpcControllerClient,
                           public ISessionControllerClient {
public:
    UiController(interprocess::IIpcController& ipc, ISessionController& sessionController)
        : ipc_(ipc), sessionController_(sessionController)
    {
        ipc_.addObserver(this);
        sessionController_.addObserver(this);
    }

    // Unregisters in the reverse order of registration, so neither source keeps a pointer to this
    // object once it is destroyed.
    ~UiController() override
    {
        sessionController_.removeObserver(this);
        ipc_.removeObserver(this);
    }

    void onSessionControllerRemoteControlPermissionRequest(std::string const& agentName) override
    {
        logger_->debug("Sending request for remote control permission");
        send(ipc::IpcMessage(ipc::RemoteControlPermissionRequest{agentName}));
    }

    void onSessionControllerRemoteControlHidePermissionRequest() const override
    {
        logger_->debug("Sending request to hide remote control permission dialog");
        send(ipc::IpcMessage(ipc::RemoteControlHidePermissionRequest{}));
    }

    void onIpcClientConnected(std::string const& name) override
    {
        // Other clients of the interprocess server are ignored. Each time the window connects, it
        // is sent the chat history again, and the delegate, when there is one, hears that the
        // display changed.
        if (!isSessionWindow(name))
            return;
        sessionController_.requestSendChatHistoryToUi();
        if (auto* delegate = getDelegate())
            delegate->onDisplayChanged();
    }

    void onIpcClientDisconnected(std::string const& name) override
    {
        if (isSessionWindow(name))
            sessionController_.resetRcPause();
    }

    void onIpcClientMessageReceived(ApplicationType const& from, std::string const& json) override
    {
        const auto message = ipc::IpcMessage::FromString(json);
        // A message whose type is not listed for the sending application is dropped before
        // anything else reads it.
        if (!ipc::isListedSender(message, from))
            return;
        // Only a close request without log-off stops the session; one with log-off, and every
        // other message type, is ignored here.
        if (auto const* close = message.get<ipc::CustomerCloseRequest>(); close && !close->logoff)
            sessionController_.stopSession(common::AttendedStopReasonType::CustomerClose);
    }

private:
    static bool isSessionWindow(std::string const& name)
    {
        // This is a prefix test: rfind from position 0 can only match at the start, so any client
        // name that begins with the window's application name counts, whatever follows.
        return name.rfind(common::ToString(ApplicationType::AttendedUi), 0) == 0;
    }

    // Always addressed to the window, whichever notification triggered it.
    void send(ipc::IpcMessage const& message) const { ipc_.send(ApplicationType::AttendedUi, message.ToString()); }

    interprocess::IIpcController& ipc_;
    ISessionController& sessionController_;
    std::unique_ptr<common::ILogger> logger_ = common::ILogger::create("UiController");
};

// Forwards session events to the remote-control process through the delegate; with no delegate
// set, every message is dropped without a trace.
class RcController final : public IRcController, public ISessionControllerClient {
public:
    explicit RcController(ISessionController& sessionController) : sessionController_(sessionController)
    {
        sessionController_.addObserver(this);
    }

    ~RcController() override { sessionController_.removeObserver(this); }

    void startRemoteControl(std::string const& sessionId, bool paused) override
    {
        send(ipc::IpcMessage(ipc::StartRemoteControlRequest{sessionId, paused}));
    }

    void onSessionControllerPickedUp() override
    {
        logger_->debug("onSessionControllerPickedUp");
        send(ipc::IpcMessage(ipc::ConsoleStateChangedRequest{ipc::ConsoleStateChangedRequest::State::PickedUp}));
    }

    void onSessionControllerHold() override
    {
        logger_->debug("onSessionControllerHold");
        send(ipc::IpcMessage(ipc::ConsoleStateChangedRequest{ipc::ConsoleStateChangedRequest::State::OnHold}));
    }

    void onSessionControllerMediaMessageReceived(std::string const& message) override
    {
        // A media text goes through the delegate's media path, wrapped as a media offer, not
        // through sendMessageToRemoteControl.
        if (auto* delegate = getDelegate())
            delegate->sendMediaMessage(ipc::IpcMessage(ipc::MediaOffer{message}).ToString());
    }

private:
    void send(ipc::IpcMessage const& message)
    {
        if (auto* delegate = getDelegate())
            delegate->sendMessageToRemoteControl(message.ToString());
    }

    ISessionController& sessionController_;
    std::unique_ptr<common::ILogger> logger_ = common::ILogger::create("RcController");
};

} // namespace

// Each call makes a new bridge that stays registered with its sources until the returned pointer
// is destroyed.
std::unique_ptr<IUiController> createUiController(interprocess::IIpcController& ipc,
                                                  ISessionController& sessionController)
{
    return std::make_unique<UiController>(ipc, sessionController);
}

std::unique_ptr<IRcController> createRcController(ISessionController& sessionController)
{
    return std::make_unique<RcController>(sessionController);
}

} // namespace corvale::service
