#pragma once
// The menu-bar controller: between the agent's messages and the windows.
//
// Each message the agent (or, offline, the customer's attended program)
// sends becomes a call on the window provider; each action of the customer
// in the windows becomes a message to that parent, sent through the
// delegate (the application object). The one item of state of its own is
// the device-link address behind the create-ticket entry.
//
// Main thread only: messages arrive from a task on the application's queue,
// view actions from the windows.
//
//   auto controller = IController::create(provider);
//   controller->setDelegate(application);
//   controller->dispatchIpcMessage(interprocess::ipcmessages::IpcMessage::FromString(json));

#include <memory>
#include <optional>
#include <string>

#include "common/delegate.h"
#include "common/logging/ilogger.h"
#include "interprocess/messages/ipcmessages.h"
#include "unattended-ui-controller/unattended_ui_provider.h"

namespace corvale::unattended {

// What the controller asks of the application object.
class IControllerDelegate {
public:
    virtual ~IControllerDelegate() = default;

    // Sends `message` to the parent.
    virtual void onControllerRequestIpcMessage(interprocess::ipcmessages::IpcMessage const& message) = 0;
    virtual void onControllerRequestAsyncIpcMessage(interprocess::ipcmessages::IpcMessage const& message) = 0;
    // Ends the process.
    virtual void onControllerRequestQuit() = 0;
};

class IController : public common::Delegate<IControllerDelegate> {
public:
    ~IController() override = default;

    // Carries out one message of the parent; true always.
    virtual bool dispatchIpcMessage(interprocess::ipcmessages::IpcMessage const& message) = 0;

    // A controller that is `provider`'s view delegate (also its status
    // item's) until it goes.
    static std::unique_ptr<IController> create(IUnattendedUiProvider& provider);
};

class Controller final : public IController, public IViewDelegate {
public:
    explicit Controller(IUnattendedUiProvider& provider);
    ~Controller() override;
    Controller(Controller const&) = delete;
    Controller& operator=(Controller const&) = delete;

    bool dispatchIpcMessage(interprocess::ipcmessages::IpcMessage const& message) override;

    // IViewDelegate
    void onViewStoreAutologonCredentials(std::wstring const& username, std::wstring const& password) override;
    void onViewRevokeAutologonCredentials() override;
    void onViewJoinSession(std::string const& pinCode) override;
    void onViewUninstall() override;
    void onViewAbout() override;
    void onViewCollectFiles(std::string const& targetDir) override;
    void onViewCreateTicket() override;
    void onStartNetworkDiagnostic() override;
    void onQuitRequest() override;

    // The create-ticket entry's address; empty until the agent named one.
    std::optional<std::string> const& deviceTouchUrl() const { return deviceTouchUrl_; }

private:
    template <class Message>
    void send(Message const& message);
    void deviceTouchServiceAvailable(interprocess::ipcmessages::DeviceTouchServiceAvailable const& message);

    IUnattendedUiProvider& provider_;
    common::FmtLogger logger_{"UnattendedUiController"};
    std::optional<std::string> deviceTouchUrl_;
};

} // namespace corvale::unattended
