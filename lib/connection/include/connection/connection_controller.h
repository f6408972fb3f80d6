#pragma once
// The connection controller: a state machine over one transport.
//
//   Disconnected --Start--> Connecting --Connected--> Connected
//        ^                      |                         |
//        +------Disconnected----+-------Disconnected------+
//   Disconnected/Connected --Restart--> Restarting --Disconnected--> Disconnected
//   Connecting/Connected --Stop--> Stopping --Disconnected--> Stopped
//   Disconnected --Stop--> Stopped (final)
//
// Every request and every notification of the transport becomes a task on the
// controller's queue ("ConnectionController") and then an event of the
// machine; an event without a row for the current state is dropped (logged
// as a warning) together with its arguments, a completion among them
// uncalled.
//
// After a loss the controller connects again unless the reason forbids it:
// InstantReconnectNeeded at once; ReconnectNeeded and HostNotFound after a
// back-off of 5, 7, 9, 13, 21, 37 seconds, then 60 for every later retry, each
// plus a random spread of up to as much again. The count behind it returns to
// zero only through sessionEstablished(). While a secondary URL is set,
// retries go there; after the fifth retry that had to wait the longest
// back-off, the next start goes to the fallback URL instead, for good.
//
// Every opening, the first and each retry, is announced to the delegate
// (onConnectionControllerOpening) just before the transport connects, so
// headers the delegate sets then go with it.
//
// The first loss after a successful connect stores "SessionExpirationTime"
// (minutes since the epoch, now plus the timeout) in the process parameters;
// the next successful connect removes it. A loss after that moment is logged
// as expired.
//
// Reasons that end the installation (IConnectionDelegate::endsInstallation)
// are passed on only when the transport vouches that the loss's reason is the
// backend's own authenticated statement; otherwise they are taken as
// ReconnectNeeded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/fsm/finite_state_machine.h"
#include "common/stoppable.h"
#include "connection/iconnection.h"
#include "connection/iconnection_controller.h"

namespace common {

class ILogger;
class IParams;
class ITaskQueue;

class ConnectionController final : public IConnectionController,
                                   public Stoppable,
                                   public FiniteStateMachineDelegate<ConnectionController, IConnectionController::State,
                                                                     IConnectionController::Event>,
                                   public IConnectionDelegate {
public:
    using DisconnectReason = IConnectionDelegate::DisconnectReason;
    using OnSent = IConnectionController::OnSent;
    using Machine = FiniteStateMachine<ConnectionController, State, Event>;

    // What tests replace; an empty member means the production part.
    struct Options {
        // The system clock, for the session's expiry mark.
        std::function<std::chrono::system_clock::time_point()> now;
        // A uniform integer in [min, max], for the spread of the back-off
        // (util::generateRandomNumber).
        std::function<std::int32_t(std::int32_t min, std::int32_t max)> randomNumber;
    };

    // Makes itself the transport's delegate; opens nothing. `parameters` must
    // outlive the controller. Set the controller's own delegate before the
    // first start.
    ConnectionController(std::unique_ptr<ITaskQueue> queue, std::unique_ptr<IConnection> connection,
                         IParams& parameters, std::unique_ptr<ILogger> logger);
    ConnectionController(std::unique_ptr<ITaskQueue> queue, std::unique_ptr<IConnection> connection,
                         IParams& parameters, std::unique_ptr<ILogger> logger, Options options);
    // Stops (see stop()) unless stopped before.
    ~ConnectionController() override;

    ConnectionController(ConnectionController const&) = delete;
    ConnectionController& operator=(ConnectionController const&) = delete;

    // IConnectionController
    void requestStart(std::string const& url) override;
    void requestStop(std::string const& details) override;
    void requestRestart() override;
    void requestSendMessage(std::vector<std::uint8_t> const& message, OnSent onSent) override;
    void requestSendZaravEvazUpdate(std::vector<std::uint8_t> const& message, std::string const& requestId,
                                    OnSent onSent) override;
    void requestSendDeviceUpdate(std::string const& update, OnSent onSent) override;
    void requestStartReprovisioning() override;
    void setProxyUserPass(std::wstring const& user, std::wstring const& password) override;
    void addToConnectionHeader(std::string const& name, std::string const& value) override;
    void clearConnectionHeader() override;
    void sessionEstablished() override;
    void setWebsiteUrls(std::string const& secondaryUrl, std::string const& fallbackUrl) override;
    void setTimeout(std::chrono::minutes timeout) override;
    void simulateBackendHostShutdown() override;
    void retryStart(std::chrono::seconds delay) override;

    // Detaches from the transport (which reports nothing more) and from the
    // machine's log, withdraws a scheduled retry, runs the tasks still queued
    // (they may still reach the delegate), then closes and destroys the
    // transport as the queue's last task.
    bool stop() override;
    using Stoppable::isStopped;

    State currentState() const { return machine_.currentState(); }

    // FiniteStateMachineDelegate
    void finiteStateMachineDidChangeState(Machine const& machine, State const& from, State const& to) const override;
    void finiteStateMachineWillDoEvent(Machine const& machine, State const& state, Event const& event) const override;
    void finiteStateMachineDroppedEvent(Machine const& machine, State const& state, Event const& event) const override;

    // IConnectionDelegate
    void onConnectionConnected(std::string const& proxyHost, std::uint16_t proxyPort, std::wstring const& proxyUser,
                               std::wstring const& proxyPassword, std::string const& localAddress) override;
    void onConnectionDisconnected(DisconnectReason reason) override;
    void onConnectionInterrupted() override;
    void onConnectionResumed() override;
    void onConnectionMessageReceived(std::vector<std::uint8_t> const& message) override;
    void onConnectionRequestProxyCredentials(std::string const& proxy) override;

private:
    using Bytes = std::vector<std::uint8_t>;

    // Feeds `event` with `args` into the machine from a task on the queue.
    template <class... Args>
    void post(Event event, Args... args);
    // Runs `work` as a task on the queue.
    void postTask(std::function<void()> work);

    // The machine's handlers.
    State onDisconnectedStart(std::string url);
    State onDisconnectedMessageSend(Bytes message, OnSent onSent);
    State onDisconnectedDeviceUpdateSend(std::string update, OnSent onSent);
    State onDisconnectedStop(std::string details);
    State onRestart();
    State onConnectingConnected(std::string proxyHost, std::uint16_t proxyPort, std::wstring proxyUser,
                                std::wstring proxyPassword, std::string localAddress);
    State onConnectingDisconnected(DisconnectReason reason);
    State onConnectingStop(std::string details);
    State onConnectingMessageSend(Bytes message, OnSent onSent);
    State onConnectingDeviceUpdateSend(std::string update, OnSent onSent);
    State onStartReprovisioning();
    State onConnectedDisconnected(DisconnectReason reason);
    State onConnectedStop(std::string details);
    State onMessageReceive(Bytes message);
    State onConnectedMessageSend(Bytes message, OnSent onSent);
    State onConnectedZaravEvazSend(Bytes message, std::string requestId, OnSent onSent);
    State onConnectedDeviceUpdateSend(std::string update, OnSent onSent);
    State onRestartingDisconnected(DisconnectReason reason);
    State onRestartingMessageSend(Bytes message, OnSent onSent);
    State onRestartingDeviceUpdateSend(std::string update, OnSent onSent);
    State onRestartingStop(std::string details);
    State onStoppingDisconnected(DisconnectReason reason);

    // A send that cannot go out in this state: logs the handler's name and
    // tells the caller at once.
    void refuseSend(const char* handler, OnSent const& onSent);
    // The loss of a connection or an attempt: report it and schedule a retry
    // when the reason allows one.
    void onDisconnected(DisconnectReason reason);
    void onStopped();
    // Whether the session has stayed disconnected past its expiry mark;
    // sets the mark at the first loss.
    bool isSessionCouldNotReconnectInTime();
    // The wait before the next retry.
    std::chrono::seconds backoffDelay();

    Machine machine_;
    std::unique_ptr<ITaskQueue> queue_;
    std::unique_ptr<IConnection> connection_;
    IParams& parameters_;
    std::unique_ptr<ILogger> logger_;
    Options options_;
    std::string currentUrl_;
    std::string secondaryUrl_;
    std::string fallbackUrl_;
    std::uint32_t secondaryUrlFailureCount_ = 0;
    std::uint32_t retryCount_ = 0;
    std::chrono::minutes timeout_{0};
    // Retries scheduled and not yet run; stop() withdraws them.
    std::set<std::size_t> pendingRetries_;
    bool stopping_ = false;
};

} // namespace common
