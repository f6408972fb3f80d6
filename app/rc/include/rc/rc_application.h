#pragma once
// The application object of the remote-control process.
//
// It connects to the service that started the process (the role named by
// "ApplicationType": "Attended", "Unattended", ...), checks the privacy
// permissions and reports them (PermissionsMissing, PermissionsGranted per
// permission, AllPermissionsGranted), and turns the service's messages into
// actions: start requests, quit, the input-fail state, diagnostics, the
// input pause, screen blanking and the desktop pictures. It owns the
// permission requester, the client desktop and the screen blanker for its
// whole life.
//
// The service connection: a lost connection, and every failed attempt, makes
// it connect again at once; one hour after the last loss (or after
// construction, when it never connected) it gives up and quits.
//
// quit() cleans the desktop up, tears the pieces down on the "RcApplication"
// queue, closes the service connection and quits the scheduler with 0.
//
// Everything runs on the main thread: interprocess notifications on
// "IpcController", permission reports on "permissionRequester", its own work
// on "RcApplication".

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "common/application/application_type.h"
#include "interprocess/iipc_controller.h"
#include "rc/media/media_session_controller.h"
#include "rc/user_input_applier.h"

namespace common {
class ILogger;
class IParams;
class ITaskQueue;
class ITaskScheduler;
namespace events {
class IEventBus;
}
namespace metrics {
class IMetricsCollector;
}
} // namespace common

namespace interprocess::ipcmessages {
struct DiagCommand;
struct StartRemoteControlRequest;
} // namespace interprocess::ipcmessages

namespace rc {

class IClientDesktop;
class IPermissionRequester;
class IScreenBlanker;

// What tests replace; an empty member means the production part.
struct RCApplicationOptions {
    // The wall clock of the service-loss rule.
    std::function<std::chrono::system_clock::time_point()> now;
    // The requester, given its queue "permissionRequester".
    std::function<std::unique_ptr<IPermissionRequester>(std::unique_ptr<common::ITaskQueue>)> permissionRequester;
    std::function<std::unique_ptr<IClientDesktop>(MediaSessionControllerDelegate&, common::IParams&)> clientDesktop;
    common::events::IEventBus* eventBus = nullptr; // the process's bus
};

class RCApplication final : public IUserInputApplierDelegate,
                            public MediaSessionControllerDelegate,
                            public interprocess::IIpcControllerClient {
public:
    // How long the process waits for a lost service.
    static constexpr std::chrono::hours kServiceWait{1};

    RCApplication(common::ITaskScheduler& scheduler, common::IParams& params,
                  interprocess::IIpcController& ipcController, RCApplicationOptions options = {});
    ~RCApplication() override;
    RCApplication(RCApplication const&) = delete;
    RCApplication& operator=(RCApplication const&) = delete;

    // Starts capture, media and input for the session; false on failure.
    bool startRemoteControl();
    void quit();
    bool areAllPermissionsGranted() const;

    // MediaSessionControllerDelegate: a text that is already one message's JSON.
    void sendMessageToServiceProcess(std::string const& message) override;

    // IUserInputApplierDelegate
    void onUserInputApplierRequestCtrlAltDel() override;
    void onCustomerControllingAction(bool inProgress) override;

    // IIpcControllerClient
    void onIpcClientConnected(std::string const& name) override;
    void onIpcClientDisconnected(std::string const& name) override;
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override;

private:
    template <class Message>
    void send(Message const& message, bool logged = true);
    void sendText(std::string const& text, bool logged);
    void connectToService();
    void onAllPermissionsGranted();
    void onPermissionMissing();
    void handleIpcMessage(std::string const& json);
    void onStartRemoteControlRequest(interprocess::ipcmessages::StartRemoteControlRequest const& request);
    void onInputFailStateRequest();
    void onDiagCommand(interprocess::ipcmessages::DiagCommand const& command);
    void teardown();

    common::IParams& _params;
    common::ITaskScheduler& _scheduler;
    common::ApplicationType _serviceType;
    std::unique_ptr<common::ILogger> _logger;
    std::unique_ptr<common::metrics::IMetricsCollector> _metricsCollector;
    std::unique_ptr<IScreenBlanker> _screenBlanker;
    std::unique_ptr<IUserInputApplier> _userInputApplier;
    std::unique_ptr<IClientDesktop> _clientDesktop;
    bool _ignoreIncoming = false;
    bool _lastInputFailState = false;
    bool _inputFailStateUnsent = true;
    interprocess::IIpcController& _ipcController;
    std::unique_ptr<IPermissionRequester> _permissionRequester;
    std::list<boost::signals2::scoped_connection> _eventConnections;
    bool _quitting = false;
    bool _serviceConnected = false;
    std::function<std::chrono::system_clock::time_point()> _now;
    std::chrono::system_clock::time_point _serviceLostTime;
    bool _startPaused = false;
    bool _customerPaused = false;
    bool _inputPaused = false;
    std::unique_ptr<common::ITaskQueue> _tasks;
    std::unique_ptr<common::ITaskQueue> _dataChannelTasks;
};

} // namespace rc
