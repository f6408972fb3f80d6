#pragma once
// The agent's side of its interprocess server: the peers it tracks, the
// messages it handles itself and the relay between the peers and the remote
// session it hosts.
//
// Three kinds of peers connect: the menu-bar process (UnattendedUi, or
// CustomerAttendedAppUi offline), the remote-control process (RemoteControl)
// and the network-checker child (NetworkChecker). The session controller and
// the user-interface controller observe the same server and handle their own
// messages; the hub is the only reader of the checker's texts.
//
// Peers. Each role's entry says whether it is connected now. The
// remote-control process that connects joins a running hosted service, or
// starts a session from "params.json" when one is announced; without the
// file, the session controller's pending notice that a session ended (the
// hosted session's pending remote-control action) runs. That notice also runs
// when any peer goes. A menu-bar process that stays away for
// `Timings::menuBarReturn` is registered again (owner.startUi()), unless the
// agent is uninstalling.
//
// Messages. A checker's text is read as the checker's own variant: a test
// result goes to the menu-bar process as NetworkDiagnosticTestResult (without
// its result text), anything else is dropped. Every other text is read as the
// catalogue's envelope and acted on only when it comes from a role that sends
// that message (interprocess/messages/senders.h):
//   QuitRequest                     the owner's quit (ProcessCheckerInitiatedStop), as a task
//   PermissionsMissing, AllPermissionsGranted, PermissionsGranted
//                                   relayed to the menu-bar process
//   RebootByUser, ScreenLockEvent   a LogonSessionChangeEvent on the event bus
//   StartRemoteControlResponse      PermissionMissing: the session controller is told, as a task
//   NetworkDiagnosticStartCommand   the checker runs its tests
//   CollectSupportFiles             the support files, collected with the console user's rights
//                                   into the folder named; SupportFilesCollected to the menu-bar
// The remote-control process's texts also reach a running hosted service
// unchanged, whether or not the hub acted on them.
//
// Everything runs on the main thread: the server's notifications and the
// hub's own queue.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "common/application/application_type.h"
#include "interprocess/iipc_controller.h"
#include "service-runtime/roles/stop_reason.h"

namespace common {
class FileCollector;
class ILogger;
class ITaskQueue;
namespace events {
class IEventBus;
}
namespace metrics {
class IMetricsCollector;
}
namespace networkchecker {
class INetworkCheckerProcess;
}
} // namespace common

namespace interprocess::ipcmessages {
struct CollectSupportFiles;
struct RebootByUser;
struct ScreenLockEvent;
struct StartRemoteControlResponse;
} // namespace interprocess::ipcmessages

namespace osapi {
class IDesktopSession;
}

namespace corvale::unattended {

class HostedSession;
class ISessionController;
class IUserInterfaceController;

// What the hub needs of the agent's application object (main thread).
class IAgentHubOwner {
public:
    // Registers (again) the menu-bar launch agent for the console user.
    virtual void startUi() = 0;
    // The agent's stop sequence. The hub calls it at once when the server cannot
    // listen (InitFailed) and from a task of its own queue for a QuitRequest
    // (ProcessCheckerInitiatedStop); never inside the transport's callback.
    virtual void quitWithReason(common::UnattendedStopReason const& reason) = 0;
    // Quit was called with a reason that unregisters the agent (an uninstall).
    virtual bool isUninstalling() const = 0;

protected:
    ~IAgentHubOwner() = default;
};

class AgentHub final : public interprocess::IIpcControllerClient {
public:
    struct Parts {                           // all must outlive the hub
        interprocess::IIpcController& ipc;   // the hub observes it from construction to destruction
        IUserInterfaceController& ui;        // what goes to the menu-bar process
        HostedSession& hosted;               // the remote session the agent hosts
        ISessionController& session;
        common::networkchecker::INetworkCheckerProcess& networkChecker;
        common::FileCollector& fileCollector;
        // Where the logon-session events go; null: the process's bus.
        common::events::IEventBus* eventBus = nullptr;
        // Who is at the console (the owner of collected support files); null: the system's.
        osapi::IDesktopSession const* desktopSession = nullptr;
    };
    struct Timings {
        // How long a menu-bar process may stay away before it is registered again.
        std::chrono::milliseconds menuBarReturn{5000};
    };

    AgentHub(Parts parts, IAgentHubOwner& owner, std::unique_ptr<common::ITaskQueue> queue);
    AgentHub(Parts parts, IAgentHubOwner& owner, std::unique_ptr<common::ITaskQueue> queue, Timings timings);
    // Stops observing the server; tasks still queued are dropped.
    ~AgentHub() override;
    AgentHub(AgentHub const&) = delete;
    AgentHub& operator=(AgentHub const&) = delete;

    // The hosted service's text for another process (the application object's
    // IHostedSessionDelegate::forwardMessage hands it here). A text for the
    // agent itself is handled as if `from` had sent it; any other goes out
    // unchanged to `to`, waiting in the transport while that peer is away.
    void forwardMessage(common::ApplicationType from, common::ApplicationType to, std::string const& text);
    bool isConnected(common::ApplicationType role) const;

    // ---- interprocess::IIpcControllerClient ----
    void onIpcServerListening(std::string const& name) override;
    void onIpcServerListenFailed(std::string const& name) override;
    void onIpcClientConnected(std::string const& name) override;
    void onIpcClientDisconnected(std::string const& name) override;
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& text) override;

private:
    void dispatchIpcMessage(common::ApplicationType from, std::string const& text);
    void onNetworkCheckerMessage(std::string const& text);
    void handleIpcMessage(common::ApplicationType from, std::string const& text);
    void onRebootByUser(interprocess::ipcmessages::RebootByUser const& reboot);
    void onScreenLockEvent(interprocess::ipcmessages::ScreenLockEvent const& lock);
    void onStartRemoteControlResponse(interprocess::ipcmessages::StartRemoteControlResponse const& response);
    void collectSupportFiles(interprocess::ipcmessages::CollectSupportFiles const& request);
    void sendToUi(std::string const& text);
    common::events::IEventBus& eventBus() const;

    Parts parts_;
    IAgentHubOwner& owner_;
    Timings timings_;
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::metrics::IMetricsCollector> metrics_;
    std::map<common::ApplicationType, bool> connectedProcesses_;
    // Expires with the hub: a collection that ends later finds nobody to tell.
    std::shared_ptr<bool> alive_;
    // Last: its tasks use everything above.
    std::unique_ptr<common::ITaskQueue> queue_;
};

} // namespace corvale::unattended
