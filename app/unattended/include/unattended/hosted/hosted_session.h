#pragma once
// The remote session the agent hosts in its own process.
//
// A session is announced by "params.json" in the working folder (the applet
// controller writes it when it downloads a session's parameters). Starting
// one builds a complete attended service (service/application/
// service_application.h) over the session parameters: that file (its
// "InstallationId" left out, so the session uses the agent's) under the
// agent's command line, with a set of the agent's own keys copied in and
// "SessionFromUA" true, which makes the service hosted: it registers no
// remote-control agent of its own and hands what it would send to the
// remote-control process to the agent (forwardMessage). This object is the
// service's delegate: when the service ends it ends the session (the file,
// the agent's "SessionId" and the log's session id go, the menu-bar process
// hears SessionStateChanged {false}), rebuilds it from the same parameters,
// or hands the agent's stop request on.
//
// States: idle (no parameters, no service), starting (parameters, the start
// task queued), running (a service), restarting (parameters, the rebuild
// queued). Start, restart and end run as tasks of the queue given, never
// inside the call that asks for them.
//
// The network platform's proxy-credential handlers belong to the agent: a
// hosted service installs its own while it lives and removes them when it
// stops, and every time one goes the agent is asked to put its own back.
//
// The owner (the agent's application object) relays the remote-control
// process's texts and connection to the service while one runs, and runs the
// pending remote-control action (the session controller's notice that the
// session ended) at the next of the moments it chooses.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/application/iservice_application.h"
#include "service/application/service_application.h"
#include "service-runtime/roles/stop_reason.h"

class QtCorePlatform;

namespace common {
class ILogManager;
class ILogger;
class IParams;
class ISafeStore;
class ITaskQueue;
class ITaskScheduler;
class Params;
} // namespace common

namespace corvale::unattended {

class IUserInterfaceController;

// What the hosted session needs of the agent around it.
class IHostedSessionDelegate {
public:
    // The agent's session controller: a hosted session starts, or has ended
    // (the latter as the pending remote-control action).
    virtual void rcSessionStarted() = 0;
    virtual void rcSessionEnded() = 0;
    // The service's text for the process `to`.
    virtual void forwardMessage(common::ApplicationType from, common::ApplicationType to, std::string const& text) = 0;
    // The service asks the agent to stop (its session moves to another desktop session).
    virtual void unattendedStopRequested(common::AttendedStopReason const& reason) = 0;
    // A hosted service is gone: the agent's own proxy-credential handlers go
    // back on the network platform.
    virtual void restoreProxyCredentialHandlers() = 0;

protected:
    ~IHostedSessionDelegate() = default;
};

class HostedSession final : public service::IServiceApplicationDelegate {
public:
    // The agent around the session; everything referenced must outlive it.
    struct Environment {
        std::vector<std::string> arguments; // the agent's command line
        common::ITaskScheduler& scheduler;
        common::IParams& agentParams;
        QtCorePlatform& platform;
        common::ISafeStore* safeStore = nullptr;
        IUserInterfaceController* ui = nullptr; // the menu-bar link; null: none
        common::ILogManager* logManager = nullptr; // null: the process's
        // Where "params.json" is; empty: the process's working folder.
        std::filesystem::path workingFolder;
        // What tests give the service (ServiceApplication::Options); empty: nothing.
        std::function<service::ServiceApplication::Options()> serviceOptions;
    };

    static constexpr char kSessionParamsFile[] = "params.json";

    // `delegate` must outlive the session; its tasks run on `queue`.
    HostedSession(Environment environment, IHostedSessionDelegate& delegate, std::unique_ptr<common::ITaskQueue> queue);
    // Ends a running service at once (the agent is quitting).
    ~HostedSession();
    HostedSession(HostedSession const&) = delete;
    HostedSession& operator=(HostedSession const&) = delete;

    // A session from "params.json"; false (and nothing starts) without the
    // file or while a session is starting, running or restarting.
    bool startRemoteSession();
    // The remote-control process connected while no service runs: a session
    // from "params.json" with only "WtsStartingSessionId" and "Encrypted" copied.
    void startRemoteControl();
    // ForcedSessionTakeover stops a running service's session (true); any
    // other reason only logs (false).
    bool stopRemoteSession(common::UnattendedStopReason const& reason);

    // A session's "params.json" is in the working folder: whatever is at the
    // name counts, a link too; an error reading it counts as nothing.
    bool sessionParamsExist() const;
    // A session is starting, running or restarting.
    bool isActive() const { return sessionParams_ != nullptr; }
    // A hosted service exists.
    bool isRunning() const { return service_ != nullptr; }
    service::ServiceApplication* service() const { return service_.get(); }
    common::IParams* sessionParams() const;

    // The remote-control process, relayed to a running service.
    void processRemoteControlMessage(std::string const& text);
    void onRemoteControlConnected();
    void onRemoteControlDisconnected();

    // ---- the agent's stop ----
    // The agent is stopping: from now on a service is neither built nor
    // rebuilt (a start or restart is ignored); the parameters stay, so the
    // session can go on after the agent's next start.
    void agentQuitting();
    bool isAgentQuitting() const { return agentQuitting_; }
    // Stops the running service's session for `reason` and calls `done`
    // once it has stopped. The service lives at least until then, even when
    // its end releases it. False (and `done` is not called) when no service runs.
    bool stopService(common::AttendedStopReason const& reason, std::function<void()> done);
    // The service goes without a stop of its session (its work moves to
    // another desktop session).
    void releaseServiceUnstopped();

    // Runs the pending remote-control action once; false when none waits.
    bool runPendingRemoteControlAction();
    bool hasPendingRemoteControlAction() const { return static_cast<bool>(pendingRemoteControlAction_); }

    // ---- service::IServiceApplicationDelegate ----
    void applicationQuit() override;
    void applicationRestartNeeded() override;
    void forwardMessage(common::ApplicationType from, common::ApplicationType to, std::string const& text) override;
    void unattendedStopRequested(common::AttendedStopReason const& reason) override;

private:
    std::filesystem::path sessionParamsPath() const;
    void createSessionParams();
    void startRemoteSessionInternal();
    // A new service over the session parameters, this object its delegate.
    void buildService();
    // The service goes; the agent's proxy handlers come back.
    void releaseService();
    bool initService();
    void endSession();
    void restartSession();
    // Queues `task` again when the service is inside a call of ours (one
    // that runs the scheduler's tasks); false when it is not.
    bool deferredWhileInService(std::function<void()> task);
    void sendSessionState(bool running);

    Environment environment_;
    IHostedSessionDelegate& delegate_;
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::Params> sessionParams_;
    // Shared: a stop in progress keeps its own reference.
    std::shared_ptr<service::ServiceApplication> service_;
    std::function<void()> pendingRemoteControlAction_;
    bool endQueued_ = false;
    bool agentQuitting_ = false;
    int serviceCalls_ = 0;
    // Last: its tasks use everything above.
    std::unique_ptr<common::ITaskQueue> queue_;
};

} // namespace corvale::unattended
