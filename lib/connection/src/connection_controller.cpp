/*
 * Drives one IConnection through Disconnected, Connecting, Connected, Restarting, Stopping and
 * Stopped with a table-driven machine. Public requests and the transport's notifications are both
 * posted to queue_ as events, so every handler runs from a task on that queue, never on the
 * caller's stack. Each handler returns the next state, calls the transport and reports to the
 * delegate. On a lost connection onDisconnected settles the reason, may mark the session expired
 * in the shared params, and schedules a delayed start with growing backoff; repeated long waits on
 * the secondary URL move the next start to the fallback URL. stop cancels waiting retries and
 * closes the transport through the queue.
 */
#include "connection/connection_controller.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/util/identifiers.h"
#include "service-runtime/params/iparams.h"

namespace common {

namespace {

// Params key holding the expiry of the disconnected session, stored as whole minutes since the
// clock's epoch.
constexpr const char* kSessionExpirationTime = "SessionExpirationTime";
// Turns the clock's microseconds into the whole minutes used for that stored expiry.
constexpr std::int64_t kMicrosecondsPerMinute = 60'000'000;
// Counted failures of the secondary URL after which a start goes to the fallback URL.
constexpr std::uint32_t kSecondaryUrlFailuresBeforeFallback = 4;
// The ceiling of the base delay; reaching it also counts as a failure of the secondary URL in
// backoffDelay.
constexpr std::int32_t kLongestBackoffSeconds = 60;

const char* nameOf(IConnectionController::State state)
{
    // The views come from string literals in kNames or the literal Unknown, so data() is
    // null-terminated and can be passed to %s.
    return IConnectionController::ToString(state).data();
}

const char* nameOf(IConnectionController::Event event)
{
    return IConnectionController::ToString(event).data();
}

// The delay a retry waits before the random spread is added, from the number
// of retries since the session was last established: 5, 7, 9, 13, 21, 37, 60...
std::int32_t baseBackoffSeconds(std::uint32_t retryCount)
{
    if (retryCount == 0)
        return 5;
    // Capping the exponent keeps the shift from ever reaching the width of int; any count from 6
    // up already gives the 60-second ceiling.
    const auto exponent = std::min<std::uint32_t>(retryCount, 30);
    // For example a count of 3 gives 8 + 5 = 13 seconds, and a count of 6 gives 60.
    return exponent < 6 ? (1 << exponent) + 5 : kLongestBackoffSeconds;
}

} // namespace

// Delegates with default Options, so the system clock and util::generateRandomNumber are used.
ConnectionController::ConnectionController(std::unique_ptr<ITaskQueue> queue, std::unique_ptr<IConnection> connection,
                                           IParams& parameters, std::unique_ptr<ILogger> logger)
    : ConnectionController(std::move(queue), std::move(connection), parameters, std::move(logger), Options{})
{
}

// Fills in any missing clock or random source, registers each (state, event) handler, then becomes
// the delegate of both the machine and the transport; a pair absent from the table has no handler
// in the machine.
ConnectionController::ConnectionController(std::unique_ptr<ITaskQueue> queue, std::unique_ptr<IConnection> connection,
                                           IParams& parameters, std::unique_ptr<ILogger> logger, Options options)
    : machine_(this, State::Disconnected), queue_(std::move(queue)), connection_(std::move(connection)),
      parameters_(parameters), logger_(std::move(logger)), options_(std::move(options))
{
    // An empty now or randomNumber is replaced so later calls never invoke an empty function; a
    // caller can pass its own to fix the time and the spread.
    if (!options_.now)
        options_.now = [] { return std::chrono::system_clock::now(); };
    if (!options_.randomNumber)
        options_.randomNumber = util::generateRandomNumber;

    using C = ConnectionController;
    // Start has a handler only in Disconnected, so a start asked for while connecting, connected
    // or restarting has no handler to run.
    machine_.add(State::Disconnected, Event::Start, &C::onDisconnectedStart);
    machine_.add(State::Disconnected, Event::MessageSend, &C::onDisconnectedMessageSend);
    machine_.add(State::Disconnected, Event::DeviceUpdateSend, &C::onDisconnectedDeviceUpdateSend);
    machine_.add(State::Disconnected, Event::Stop, &C::onDisconnectedStop);
    machine_.add(State::Disconnected, Event::Restart, &C::onRestart);
    machine_.add(State::Connecting, Event::Connected, &C::onConnectingConnected);
    machine_.add(State::Connecting, Event::Disconnected, &C::onConnectingDisconnected);
    machine_.add(State::Connecting, Event::Stop, &C::onConnectingStop);
    machine_.add(State::Connecting, Event::MessageSend, &C::onConnectingMessageSend);
    machine_.add(State::Connecting, Event::DeviceUpdateSend, &C::onConnectingDeviceUpdateSend);
    machine_.add(State::Connected, Event::ReprovisioningStart, &C::onStartReprovisioning);
    machine_.add(State::Connected, Event::Disconnected, &C::onConnectedDisconnected);
    machine_.add(State::Connected, Event::Stop, &C::onConnectedStop);
    machine_.add(State::Connected, Event::Restart, &C::onRestart);
    machine_.add(State::Connected, Event::MessageReceive, &C::onMessageReceive);
    machine_.add(State::Connected, Event::MessageSend, &C::onConnectedMessageSend);
    // ZaravEvazSend has a handler only in Connected; in any other state no handler runs and this
    // class never calls its onSent.
    machine_.add(State::Connected, Event::ZaravEvazSend, &C::onConnectedZaravEvazSend);
    machine_.add(State::Connected, Event::DeviceUpdateSend, &C::onConnectedDeviceUpdateSend);
    machine_.add(State::Restarting, Event::Disconnected, &C::onRestartingDisconnected);
    machine_.add(State::Restarting, Event::MessageReceive, &C::onMessageReceive);
    machine_.add(State::Restarting, Event::MessageSend, &C::onRestartingMessageSend);
    machine_.add(State::Restarting, Event::DeviceUpdateSend, &C::onRestartingDeviceUpdateSend);
    machine_.add(State::Restarting, Event::Stop, &C::onRestartingStop);
    // Stopping accepts only Disconnected, and Stopped has no entry at all, so every event after
    // the stop finds no handler.
    machine_.add(State::Stopping, Event::Disconnected, &C::onStoppingDisconnected);

    machine_.setDelegate(this);
    // The transport's callbacks reach this object from here on; stop detaches both delegates
    // again.
    connection_->setDelegate(this);
}

ConnectionController::~ConnectionController()
{
    // Stopping here also closes and releases the transport if the owner never called stop.
    if (!isStopped())
        stop();
}

// ---- requests: queued, run as events of the machine ----

template <class... Args>
void ConnectionController::post(Event event, Args... args)
{
    // The arguments are copied into the task when posted, so the caller's references need not
    // outlive the call, and are moved into the handler when the task runs; the task's two
    // parameters are unused.
    queue_->push([this, event, arguments = std::make_tuple(std::move(args)...)](bool&, std::size_t) mutable {
        std::apply([&](auto&... values) { machine_.Do(event, std::move(values)...); }, arguments);
    });
}

void ConnectionController::postTask(std::function<void()> work)
{
    // Used for delegate calls that are not machine events, so they too reach the delegate from a
    // queue task.
    queue_->push([work = std::move(work)](bool&, std::size_t) { work(); });
}

void ConnectionController::requestStart(std::string const& url)
{
    // The URL is copied now; the Start event only takes effect in Disconnected.
    post(Event::Start, url);
}

void ConnectionController::requestStop(std::string const& details)
{
    post(Event::Stop, details);
}

void ConnectionController::requestRestart()
{
    post(Event::Restart);
}

void ConnectionController::requestSendMessage(std::vector<std::uint8_t> const& message, OnSent onSent)
{
    // onSent hears false from the refusing handlers in Disconnected, Connecting and Restarting,
    // and the transport's result in Connected.
    post(Event::MessageSend, message, std::move(onSent));
}

void ConnectionController::requestSendZaravEvazUpdate(std::vector<std::uint8_t> const& message,
                                                      std::string const& requestId, OnSent onSent)
{
    post(Event::ZaravEvazSend, message, requestId, std::move(onSent));
}

void ConnectionController::requestSendDeviceUpdate(std::string const& update, OnSent onSent)
{
    post(Event::DeviceUpdateSend, update, std::move(onSent));
}

void ConnectionController::requestStartReprovisioning()
{
    post(Event::ReprovisioningStart);
}

// ---- immediate operations ----

void ConnectionController::setProxyUserPass(std::wstring const& user, std::wstring const& password)
{
    // Runs on the caller's thread at once, not through the queue, and does nothing once stop has
    // released the transport.
    if (connection_)
        connection_->setProxyUserPass(user, password);
}

void ConnectionController::addToConnectionHeader(std::string const& name, std::string const& value)
{
    if (connection_)
        connection_->addToConnectionHeader(name, value);
}

void ConnectionController::clearConnectionHeader()
{
    if (connection_)
        connection_->clearConnectionHeader();
}

void ConnectionController::sessionEstablished()
{
    // The next loss then waits the shortest base delay of 5 seconds.
    retryCount_ = 0;
}

void ConnectionController::setWebsiteUrls(std::string const& secondaryUrl, std::string const& fallbackUrl)
{
    secondaryUrl_ = secondaryUrl;
    fallbackUrl_ = fallbackUrl;
    // A new secondary URL starts its failure count afresh.
    secondaryUrlFailureCount_ = 0;
}

void ConnectionController::setTimeout(std::chrono::minutes timeout)
{
    // Read by isSessionCouldNotReconnectInTime on the first loss after a connect, to set how many
    // minutes reconnecting may take.
    timeout_ = timeout;
}

void ConnectionController::simulateBackendHostShutdown()
{
    if (connection_)
        connection_->simulateBackendHostShutdown();
}

void ConnectionController::retryStart(std::chrono::seconds delay)
{
    if (stopping_) {
        // A start after the stop would only open a connection to close it again.
        logger_->info("no requestStart after %d seconds, the controller is stopping", static_cast<int>(delay.count()));
        return;
    }
    logger_->info("requestStart after %d seconds", static_cast<int>(delay.count()));
    // The task runs after delay; its id is kept so stop can cancel a retry still waiting. When it
    // runs it drops its own id and asks for a start, preferring the secondary URL when one is set.
    const auto id = queue_->push(
        [this](bool&, std::size_t id) {
            pendingRetries_.erase(id);
            requestStart(secondaryUrl_.empty() ? currentUrl_ : secondaryUrl_);
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    // kNoTaskId means the queue returned no task to cancel, so nothing is tracked.
    if (id != kNoTaskId)
        pendingRetries_.insert(id);
    // Each scheduled retry raises the next base delay until sessionEstablished resets the count; a
    // retry refused above does not count.
    ++retryCount_;
}

// Returns false when already stopped. The delegates are detached first so the transport posts no
// further notifications into the queue while it shuts down.
bool ConnectionController::stop()
{
    if (isStopped())
        return false;
    // From here on retryStart refuses to schedule anything.
    stopping_ = true;
    if (connection_)
        connection_->setDelegate(nullptr);
    machine_.setDelegate(nullptr);
    // The requests still queued run (they may reach the delegate); a retry
    // waiting for its time does not.
    for (const auto id : pendingRetries_)
        queue_->cancel(id);
    pendingRetries_.clear();
    queue_->flush([this] { return queue_->hasTask(); }, false);
    // The transport is closed and released from a queue task, after the queued requests; the
    // operations guarded by connection_, such as setProxyUserPass, then do nothing.
    queue_->finish(
        [this](bool&, std::size_t) {
            if (connection_) {
                connection_->disconnect("");
                connection_.reset();
            }
        },
        false);
    return Stoppable::stop();
}

// ---- the machine's delegate ----

void ConnectionController::finiteStateMachineDidChangeState(Machine const&, State const& from, State const& to) const
{
    logger_->trace("state change from '%s' to '%s'", nameOf(from), nameOf(to));
}

void ConnectionController::finiteStateMachineWillDoEvent(Machine const&, State const& state, Event const& event) const
{
    logger_->trace("will do event '%s' in '%s'", nameOf(event), nameOf(state));
}

void ConnectionController::finiteStateMachineDroppedEvent(Machine const&, State const& state, Event const& event) const
{
    logger_->warning("drop event '%s' in '%s'", nameOf(event), nameOf(state));
}

// ---- the transport's notifications ----

void ConnectionController::onConnectionConnected(std::string const& proxyHost, std::uint16_t proxyPort,
                                                 std::wstring const& proxyUser, std::wstring const& proxyPassword,
                                                 std::string const& localAddress)
{
    // Posted rather than handled at once, so the transition happens on the controller's queue.
    post(Event::Connected, proxyHost, proxyPort, proxyUser, proxyPassword, localAddress);
}

void ConnectionController::onConnectionDisconnected(DisconnectReason reason)
{
    post(Event::Disconnected, reason);
}

// Interruption and resumption change no state; they are only passed on to the delegate from the
// queue.
void ConnectionController::onConnectionInterrupted()
{
    logger_->info("connection interrupted");
    postTask([this] {
        if (auto* delegate = getDelegate())
            delegate->onConnectionControllerInterrupted();
    });
}

void ConnectionController::onConnectionResumed()
{
    logger_->info("connection resumed");
    postTask([this] {
        if (auto* delegate = getDelegate())
            delegate->onConnectionControllerResumed();
    });
}

void ConnectionController::onConnectionMessageReceived(std::vector<std::uint8_t> const& message)
{
    post(Event::MessageReceive, message);
}

// Unlike the other notifications this marks the reason and calls the delegate at once, on the
// transport's callback; only the resulting Disconnected event goes through the queue.
void ConnectionController::onConnectionRequestProxyCredentials(std::string const& proxy)
{
    connection_->setDisconnectReason(DisconnectReason::ProxyAuthenticationRequired);
    if (auto* delegate = getDelegate())
        delegate->onConnectionControllerRequestProxyCredentials(proxy);
    post(Event::Disconnected, DisconnectReason::ProxyAuthenticationRequired);
}

// ---- the machine's handlers ----

IConnectionController::State ConnectionController::onDisconnectedStart(std::string url)
{
    currentUrl_ = std::move(url);
    // Falls back only when this start is for the secondary URL and backoffDelay has counted more
    // than four 60-second waits on it, so from the fifth; clearing the secondary URL makes later
    // retries use currentUrl_, which is now the fallback.
    if (currentUrl_ == secondaryUrl_ && secondaryUrlFailureCount_ > kSecondaryUrlFailuresBeforeFallback) {
        secondaryUrl_.clear();
        secondaryUrlFailureCount_ = 0;
        currentUrl_ = fallbackUrl_;
        logger_->warning("Secondary URL failure, using fallback URL instead");
    }
    logger_->info("start, url: '%s'", currentUrl_.c_str());
    // The owner may rebuild the opening's headers now: they go with this connect.
    if (auto* delegate = getDelegate())
        delegate->onConnectionControllerOpening();
    connection_->connect(currentUrl_);
    // Marked as the default for this opening: unless the transport or the backend says otherwise,
    // losing it means a reconnect with backoff.
    connection_->setDisconnectReason(DisconnectReason::ReconnectNeeded);
    return State::Connecting;
}

IConnectionController::State ConnectionController::onDisconnectedMessageSend(Bytes, OnSent onSent)
{
    refuseSend("ConnectionController::OnDisconnectedMessageSend", onSent);
    return State::Disconnected;
}

IConnectionController::State ConnectionController::onDisconnectedDeviceUpdateSend(std::string, OnSent onSent)
{
    refuseSend("ConnectionController::onDisconnectedDeviceUpdateSend", onSent);
    return State::Disconnected;
}

IConnectionController::State ConnectionController::onDisconnectedStop(std::string)
{
    logger_->info("ConnectionController::OnDisconnectedStop");
    // No connection is open, so the controller reports stopped at once instead of waiting in
    // Stopping.
    connection_->setDisconnectReason(DisconnectReason::QuitRequested);
    onStopped();
    return State::Stopped;
}

// Shared by Disconnected and Connected. The disconnect report that follows reaches
// onRestartingDisconnected, which normally retries with backoff because the reason is marked
// ReconnectNeeded.
IConnectionController::State ConnectionController::onRestart()
{
    logger_->info("ConnectionController::OnConnectedRestart");
    connection_->setDisconnectReason(DisconnectReason::ReconnectNeeded);
    connection_->disconnect("");
    return State::Restarting;
}

IConnectionController::State ConnectionController::onConnectingConnected(std::string proxyHost, std::uint16_t proxyPort,
                                                                         std::wstring proxyUser,
                                                                         std::wstring proxyPassword,
                                                                         std::string localAddress)
{
    logger_->info("ConnectionController::OnConnectingConnected");
    // A successful connect ends the disconnected period, so the next loss starts a new expiry
    // window.
    if (parameters_.hasValue(kSessionExpirationTime))
        parameters_.removeValue(kSessionExpirationTime);
    if (auto* delegate = getDelegate())
        delegate->onConnectionControllerConnected(proxyHost, proxyPort, proxyUser, proxyPassword, localAddress);
    return State::Connected;
}

IConnectionController::State ConnectionController::onConnectingDisconnected(DisconnectReason reason)
{
    logger_->info("ConnectionController::OnConnectingDisconnected");
    onDisconnected(reason);
    return State::Disconnected;
}

IConnectionController::State ConnectionController::onConnectingStop(std::string details)
{
    logger_->info("ConnectionController::OnConnectingStop");
    connection_->setDisconnectReason(DisconnectReason::QuitRequested);
    // Stopping waits for the transport's Disconnected report, after which onStoppingDisconnected
    // reports the controller stopped.
    connection_->disconnect(details);
    return State::Stopping;
}

IConnectionController::State ConnectionController::onConnectingMessageSend(Bytes, OnSent onSent)
{
    refuseSend("ConnectionController::onConnectingMessageSend", onSent);
    return State::Connecting;
}

IConnectionController::State ConnectionController::onConnectingDeviceUpdateSend(std::string, OnSent onSent)
{
    refuseSend("ConnectionController::onConnectingDeviceUpdateSend", onSent);
    return State::Connecting;
}

IConnectionController::State ConnectionController::onStartReprovisioning()
{
    logger_->info("start reprovisioning");
    connection_->startReprovisioning();
    return State::Connected;
}

IConnectionController::State ConnectionController::onConnectedDisconnected(DisconnectReason reason)
{
    logger_->info("ConnectionController::OnConnectedDisconnected");
    onDisconnected(reason);
    return State::Disconnected;
}

IConnectionController::State ConnectionController::onConnectedStop(std::string details)
{
    logger_->info("ConnectionController::OnConnectedStop");
    connection_->setDisconnectReason(DisconnectReason::QuitRequested);
    connection_->disconnect(details);
    return State::Stopping;
}

IConnectionController::State ConnectionController::onMessageReceive(Bytes message)
{
    if (auto* delegate = getDelegate())
        delegate->onConnectionControllerMessageReceived(message);
    return machine_.currentState(); // Connected or Restarting: unchanged
}

namespace {

// The caller's completion, if any, hears the transport's result.
IConnection::OnSent forwardTo(IConnection::OnSent onSent)
{
    return [onSent = std::move(onSent)](bool sent) {
        if (onSent)
            onSent(sent);
    };
}

} // namespace

IConnectionController::State ConnectionController::onConnectedMessageSend(Bytes message, OnSent onSent)
{
    logger_->trace("message send");
    connection_->send(message, forwardTo(std::move(onSent)));
    return State::Connected;
}

IConnectionController::State ConnectionController::onConnectedZaravEvazSend(Bytes message, std::string requestId,
                                                                            OnSent onSent)
{
    logger_->trace("quick view send");
    connection_->sendZaravEvazUpdate(message, requestId, forwardTo(std::move(onSent)));
    return State::Connected;
}

IConnectionController::State ConnectionController::onConnectedDeviceUpdateSend(std::string update, OnSent onSent)
{
    logger_->trace("device update send");
    connection_->sendDeviceUpdate(update, forwardTo(std::move(onSent)));
    return State::Connected;
}

IConnectionController::State ConnectionController::onRestartingDisconnected(DisconnectReason reason)
{
    logger_->info("ConnectionController::OnRestartingDisconnected");
    onDisconnected(reason);
    return State::Disconnected;
}

IConnectionController::State ConnectionController::onRestartingMessageSend(Bytes, OnSent onSent)
{
    refuseSend("ConnectionController::onRestartingMessageSend", onSent);
    return State::Restarting;
}

IConnectionController::State ConnectionController::onRestartingDeviceUpdateSend(std::string, OnSent onSent)
{
    refuseSend("ConnectionController::onRestartingDeviceUpdateSend", onSent);
    return State::Restarting;
}

// The connection is already closing for the restart: it now closes for good,
// and its report ends the controller instead of scheduling a retry.
IConnectionController::State ConnectionController::onRestartingStop(std::string)
{
    logger_->info("ConnectionController::OnRestartingStop");
    connection_->setDisconnectReason(DisconnectReason::QuitRequested);
    return State::Stopping;
}

// Whatever reason arrives, the controller ends here without a retry.
IConnectionController::State ConnectionController::onStoppingDisconnected(DisconnectReason)
{
    logger_->info("onStoppingDisconnected");
    onStopped();
    return State::Stopped;
}

// A refused send completes at once with false, so the caller hears the result without the
// transport being touched.
void ConnectionController::refuseSend(const char* handler, OnSent const& onSent)
{
    logger_->info("%s", handler);
    if (onSent)
        onSent(false);
}

// ---- losses, expiry and retries ----

void ConnectionController::onDisconnected(DisconnectReason reason)
{
    // The credentials request has gone to the delegate; the owner starts again.
    if (reason == DisconnectReason::ProxyAuthenticationRequired)
        return;

    // Example: a ReconnectNeeded loss more than timeout_ minutes after the first loss since the
    // last connect is first rewritten to ConnectionControllerTimeout.
    auto working = reason;
    if (isSessionCouldNotReconnectInTime()) {
        logger_->info("Session is expired, could not connect in time.");
        working = DisconnectReason::ConnectionControllerTimeout;
    }
    // The transport's own reason wins: it is the latest word on this loss.
    if (const auto latest = connection_->getDisconnectReason(); latest != working) {
        logger_->info("Disconnect reason is changed since the connection is disconnected from: %s to: %s, using the "
                      "latest one.",
                      IConnectionDelegate::ToString(working).c_str(), IConnectionDelegate::ToString(latest).c_str());
        // After this block working always equals the transport's reason, so the timeout rewrite
        // above lasts only when the transport reports that same reason.
        working = latest;
    }
    // Only the backend itself, over a peer the transport has authenticated,
    // may tell the agent to uninstall; a proxy's refusal or a socket error
    // must not.
    if (IConnectionDelegate::endsInstallation(working) && !connection_->reportsAuthenticatedBackendVerdicts()) {
        logger_->warning("Disconnect reason %s is not an authenticated statement of the backend, using %s instead",
                         IConnectionDelegate::ToString(working).c_str(),
                         IConnectionDelegate::ToString(DisconnectReason::ReconnectNeeded).c_str());
        working = DisconnectReason::ReconnectNeeded;
    }

    bool reconnect = false;
    std::chrono::seconds delay{0};
    // Only three reasons reconnect: InstantReconnectNeeded at once, ReconnectNeeded and
    // HostNotFound after backoffDelay; every other reason, including the timeout and the
    // installation-ending ones, leaves the controller Disconnected with no retry.
    switch (working) {
    case DisconnectReason::InstantReconnectNeeded:
        // An instant reconnect still raises retryCount_ in retryStart, so it lengthens the next
        // backoff.
        reconnect = true;
        break;
    case DisconnectReason::ReconnectNeeded:
    case DisconnectReason::HostNotFound:
        reconnect = true;
        delay = backoffDelay();
        break;
    default:
        break;
    }

    // The log shows the reason as received, while the delegate gets the settled one.
    logger_->info("ConnectionController::OnDisconnected with reason: %s %s",
                  IConnectionDelegate::ToString(reason).c_str(), reconnect ? "with reconnect" : " without reconnect");
    if (auto* delegate = getDelegate())
        delegate->onConnectionControllerDisconnected(reconnect, working, "");
    if (reconnect)
        retryStart(delay);
}

std::chrono::seconds ConnectionController::backoffDelay()
{
    // Example: with retryCount_ 4 the base is 21, giving 21 plus options_.randomNumber(0, 21)
    // seconds; from 6 on the base is 60 and, when a secondary URL is set, its failure count rises
    // by one.
    const auto base = baseBackoffSeconds(retryCount_);
    if (!secondaryUrl_.empty() && base == kLongestBackoffSeconds)
        ++secondaryUrlFailureCount_;
    return std::chrono::seconds(base + options_.randomNumber(0, base));
}

bool ConnectionController::isSessionCouldNotReconnectInTime()
{
    const auto nowMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(options_.now().time_since_epoch()).count();
    // Only the first loss after a connect stores an expiry; later losses compare against it until
    // onConnectingConnected removes it.
    if (parameters_.hasValue(kSessionExpirationTime)) {
        // An expiry that cannot be read as int32 reads as 0, which any current minute exceeds.
        const auto expiresAt = parameters_.tryGetValueAs<std::int32_t>(kSessionExpirationTime).value_or(0);
        return nowMicroseconds / kMicrosecondsPerMinute > expiresAt;
    }
    logger_->info("Session is in a disconnected state, it will be expired in %d minutes if it can not connect "
                  "successfully.",
                  static_cast<int>(timeout_.count()));
    // Example: at minute 1000 with a 30-minute timeout this stores 1030, and a loss at minute 1031
    // counts as expired.
    parameters_.setValue(
        kSessionExpirationTime,
        std::to_string((nowMicroseconds + timeout_.count() * kMicrosecondsPerMinute) / kMicrosecondsPerMinute), false);
    return false;
}

void ConnectionController::onStopped()
{
    logger_->info("onStopped");
    if (auto* delegate = getDelegate())
        delegate->onConnectionControllerDisconnected(false, DisconnectReason::NoReason, "");
}

} // namespace common
