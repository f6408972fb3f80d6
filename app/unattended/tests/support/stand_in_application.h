#pragma once
// The agent's application object as far as remote sessions go, for tests
// that join the session controller and the hosted session: the controller's
// start and stop requests go to the hosted session, and the hosted session's
// start and end go back to the controller. Everything else it is told is
// recorded, or handed to the test's callbacks.
//
// The hosted session's end reaches the controller through its pending
// remote-control action, which the application object runs at moments of
// its own; here the test runs it (HostedSession::runPendingRemoteControlAction).

#include <functional>
#include <string>
#include <vector>

#include "unattended/hosted/hosted_session.h"
#include "unattended/session/isession_controller.h"

namespace agenttest {

class StandInApplication final : public corvale::unattended::ISessionControllerDelegate,
                                 public corvale::unattended::IHostedSessionDelegate {
public:
    // Both must outlive this object's use; set before either calls in.
    void attach(corvale::unattended::ISessionController& controller, corvale::unattended::HostedSession& hosted)
    {
        controller_ = &controller;
        hosted_ = &hosted;
    }

    // What the hosted session answered to each start request.
    std::vector<bool> starts;
    std::vector<common::UnattendedStopReasonType> stops;
    std::vector<common::UnattendedStopReasonType> done;
    // Runs right after a start request has been accepted, before the hosted
    // session's start task.
    std::function<void()> afterStart;
    std::function<void(common::ApplicationType, std::string const&)> onForward;
    std::function<void()> onRestoreProxyHandlers;

    // ---- the session controller's delegate ----
    void onSessionControllerDone(common::UnattendedStopReason const& reason) override { done.push_back(reason.type()); }
    void startRemoteSession() override
    {
        starts.push_back(hosted_->startRemoteSession());
        if (starts.back() && afterStart)
            afterStart();
    }
    void stopRemoteSession(common::UnattendedStopReason const& reason) override
    {
        stops.push_back(reason.type());
        hosted_->stopRemoteSession(reason);
    }
    bool isRemoteSessionActive() const override { return hosted_ != nullptr && hosted_->isActive(); }
    void onDeviceOffline() override {}
    void sendWakeOnLan(std::vector<std::string>) override {}

    // ---- the hosted session's delegate ----
    void rcSessionStarted() override { controller_->rcSessionStarted(); }
    void rcSessionEnded() override { controller_->rcSessionEnded(); }
    void forwardMessage(common::ApplicationType from, common::ApplicationType to, std::string const& text) override
    {
        (void)from;
        if (onForward)
            onForward(to, text);
    }
    void unattendedStopRequested(common::AttendedStopReason const&) override {}
    void restoreProxyCredentialHandlers() override
    {
        if (onRestoreProxyHandlers)
            onRestoreProxyHandlers();
    }

private:
    corvale::unattended::ISessionController* controller_ = nullptr;
    corvale::unattended::HostedSession* hosted_ = nullptr;
};

} // namespace agenttest
