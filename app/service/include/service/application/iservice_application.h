#pragma once
// The attended service application as its two hosts see it: the service
// process's framework (application/application_handler.h), and the
// unattended agent, which hosts one for the duration of a remote session in
// its own process (parameter "SessionFromUA" true) and is then its delegate.

#include <functional>
#include <string>

#include "application/iapplication.h"
#include "common/application/application_type.h"
#include "common/delegate.h"
#include "common/stoppable.h"
#include "service-runtime/roles/stop_reason.h"

namespace corvale::service {

// The hosting agent's side. Everything a hosted service would tell the
// remote-control process, and how it ends, goes through here.
class IServiceApplicationDelegate {
public:
    // The session is over for good (a reason with the uninstall flag).
    virtual void applicationQuit() = 0;
    // The session ended without being final: the agent starts it again.
    virtual void applicationRestartNeeded() = 0;
    // A text for the process `to` (always RemoteControl from a hosted service).
    virtual void forwardMessage(common::ApplicationType from, common::ApplicationType to, std::string const& text) = 0;
    // The session moves to another desktop session.
    virtual void unattendedStopRequested(common::AttendedStopReason const& reason) = 0;

protected:
    ~IServiceApplicationDelegate() = default;
};

class IServiceApplication : public common::Application,
                           public common::Stoppable,
                           public common::Delegate<IServiceApplicationDelegate> {
public:
    using common::Application::Application;

    // Ends the service for `reason`: tells the session window and the
    // remote-control process to stop, then runs the quit task as the last
    // task of the queue "ServiceApplication".
    virtual void quitWithReason(common::AttendedStopReason const& reason) = 0;
    // Starts the session controller's session.
    virtual void startSession() = 0;
    // Stops the session and runs the scheduler's tasks until the quit task
    // has stopped the interprocess server; then calls `done` (when given).
    virtual void stopSession(common::AttendedStopReason const& reason, std::function<void()> done) = 0;
    // The hosting agent's relay of what the remote-control process sends and
    // of its connection to the agent's own server.
    virtual void processRemoteControlMessage(std::string const& text) = 0;
    virtual void onRemoteControlIpcConnected() = 0;
    virtual void onRemoteControlIpcDisconnected() = 0;
};

} // namespace corvale::service
