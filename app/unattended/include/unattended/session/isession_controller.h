#pragma once
// The agent's link to the backend as the agent's application object drives
// it, and what the link tells the application object.

#include <string>
#include <vector>

#include "common/delegate.h"
#include "service-runtime/roles/stop_reason.h"
#include "service-runtime/session/logon_state.h"

namespace corvale::unattended {

// The agent's application object, on the main thread.
class ISessionControllerDelegate {
public:
    virtual ~ISessionControllerDelegate() = default;
    // The link has ended for good: the agent stops for `reason`.
    virtual void onSessionControllerDone(common::UnattendedStopReason const& reason) = 0;
    // The parameters of a remote session are in place ("params.json"): host it.
    virtual void startRemoteSession() = 0;
    virtual void stopRemoteSession(common::UnattendedStopReason const& reason) = 0;
    // A hosted session is starting, running or restarting: its "params.json"
    // is in use and must not be replaced.
    virtual bool isRemoteSessionActive() const = 0;
    virtual void onDeviceOffline() = 0;
    virtual void sendWakeOnLan(std::vector<std::string> macAddresses) = 0;
};

class ISessionController : public common::Delegate<ISessionControllerDelegate> {
public:
    ~ISessionController() override = default;

    // Opens the link to `url` with the device's authorisation header.
    virtual void startSession(std::string const& url) = 0;
    // Ends the link; the first call with a reason other than None wins, and
    // the delegate hears of that reason once the link has closed.
    virtual void stopSession(common::UnattendedStopReasonType const& reason) = 0;
    // Opens the link again with a freshly built header.
    virtual void requestReconnect() = 0;
    // Reports an error text to the backend.
    virtual void onFatalErrorOccurred(std::string const& message) = 0;
    // The hosted remote session has been made / has ended.
    virtual void rcSessionStarted() = 0;
    virtual void rcSessionEnded() = 0;
    virtual common::util::LogonState getCurrentLogonState() const = 0;
    virtual void remoteControlFailedWithPermissionMissing() = 0;
    // Looks for a new version of the agent every update period (and once at
    // once while "Offline"), and updates to what the backend offers.
    virtual void startUnattendedUpdateChecking() = 0;
    // Probes the backend's region health every period: reopens the link when
    // the agent's region is unhealthy, reports the device offline when the
    // region is healthy but the link stays down.
    virtual void startAwsHealthChecking() = 0;
};

} // namespace corvale::unattended
