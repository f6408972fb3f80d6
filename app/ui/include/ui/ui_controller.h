#pragma once
// The session window's handler of the service's requests that concern the
// windows: the proxy-credentials and permission prompts with their answers,
// web addresses, chat lines and notices in the conversation, file-transfer
// items, the service's connection state, locking the screen, showing or
// hiding the window and the desktop permissions.
//
// It is a client of the process's interprocess controller beside the
// application object (ui_application.h), from construction to destruction;
// the two handle different messages. Each request becomes calls on the View;
// a prompt's answer goes back to the sender from inside the prompt's handler,
// whenever the customer (or the prompt's countdown) answers.
//
// The conversation drops what it has shown before: a chat line or notice
// with a message id seen earlier (the service replays history after a
// reconnection), a chat line starting with "/diag " (a diagnostics command,
// kept but not shown), and a notice of the same kind and arguments as the
// last one shown.
//
// Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "common/delegate.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"

namespace common {
class ILogger;
class ITaskQueue;
} // namespace common

namespace corvale::ui {

class IAppletUiProvider;

// Nothing in this process listens to the controller.
class IUiControllerDelegate {
public:
    virtual ~IUiControllerDelegate() = default;
};

class UiController : public common::Delegate<IUiControllerDelegate>, public interprocess::IIpcControllerClient {
public:
    // Registers with `ipcController` at once.
    UiController(IAppletUiProvider& view, interprocess::IIpcController& ipcController,
                 std::unique_ptr<common::ITaskQueue> queue, std::unique_ptr<common::ILogger> logger);
    ~UiController() override;
    UiController(UiController const&) = delete;
    UiController& operator=(UiController const&) = delete;

    void onIpcClientConnected(std::string const& peer) override;
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override;

private:
    template <class Message>
    void send(common::ApplicationType to, Message message);
    void onChatMessage(interprocess::ipcmessages::ChatMessage const& message);
    void onSystemMessage(interprocess::ipcmessages::SystemMessage const& message);
    void onFileTransferItem(interprocess::ipcmessages::FileTransferItem const& item);
    void onConnectionState(interprocess::ipcmessages::AttendedConnectionState const& state);

    IAppletUiProvider& view_;
    interprocess::IIpcController& ipcController_;
    std::unique_ptr<common::ILogger> logger_;
    std::vector<interprocess::ipcmessages::ChatMessage> chatMessages_;
    std::vector<interprocess::ipcmessages::SystemMessage> systemMessages_;
    // Neither state the service reports, so that its first report is acted on.
    interprocess::ipcmessages::AttendedConnectionState::ConnectionState connectionState_ =
        static_cast<interprocess::ipcmessages::AttendedConnectionState::ConnectionState>(-1);
    // None before the first notice, which is always shown.
    std::optional<interprocess::ipcmessages::SystemMessage> lastSystemMessage_;
    std::unique_ptr<common::ITaskQueue> queue_;
};

} // namespace corvale::ui
