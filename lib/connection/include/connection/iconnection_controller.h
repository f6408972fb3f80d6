#pragma once
// The backend connection of a service role, as its owner sees it.
//
// Every service role owns one connection controller (the attended service
// through its session controller, the agent for its own link and for each
// session it hosts). The controller keeps one transport to the backend alive:
// it connects on request, reconnects after a loss with a growing back-off,
// and reports to its one delegate. The service start-up makes it
// (application/application_params.h: createConnectionController); creating it
// opens nothing.
//
// The request operations only queue the work on the controller's own task
// queue and return: they may be called from any thread, and the work happens
// on the main thread in the order of the requests. The other operations act
// at once in the caller's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/delegate.h"
#include "connection/iconnection.h"

namespace common {

// What the owner hears from its controller, on the main thread.
class IConnectionControllerDelegate {
public:
    using DisconnectReason = IConnectionDelegate::DisconnectReason;

    virtual ~IConnectionControllerDelegate() = default;

    // Once per successful connect: the proxy in use (empty texts and port 0
    // without one) and the local address.
    virtual void onConnectionControllerConnected(std::string const& proxyHost, std::uint16_t proxyPort,
                                                 std::wstring const& proxyUser, std::wstring const& proxyPassword,
                                                 std::string const& localAddress) = 0;
    // After every loss but a proxy's request for credentials, and once when
    // the controller has stopped (reconnect false, NoReason). `reconnect`
    // says whether the controller will connect again by itself. `details` is
    // empty.
    virtual void onConnectionControllerDisconnected(bool reconnect, DisconnectReason reason,
                                                    std::string const& details) = 0;
    // Before every opening, the first and each reconnect. The opening waits
    // until it returns, so a header rebuilt inside (clearConnectionHeader(),
    // addToConnectionHeader()) goes with this very opening.
    virtual void onConnectionControllerOpening() {}
    virtual void onConnectionControllerInterrupted() {}
    virtual void onConnectionControllerResumed() {}
    // While connected (or restarting): one message of the backend.
    virtual void onConnectionControllerMessageReceived(std::vector<std::uint8_t> const& message) = 0;
    // A proxy wants credentials ("<host>:<port>"). The attempt has ended
    // without a retry: answer with setProxyUserPass() and requestStart().
    virtual void onConnectionControllerRequestProxyCredentials(std::string const& proxy) = 0;
};

class IConnectionController : public Delegate<IConnectionControllerDelegate> {
public:
    using DisconnectReason = IConnectionDelegate::DisconnectReason;
    using OnSent = IConnection::OnSent;

    enum class State : std::int32_t {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
        Disconnecting = 3, // named only: no transition leads here
        Restarting = 4,
        Stopping = 5,
        Stopped = 6,
    };

    enum class Event : std::int32_t {
        Start = 0,
        Stop = 1,
        Restart = 2,
        Connected = 3,
        Disconnected = 4,
        MessageReceive = 5,
        MessageSend = 6,
        ZaravEvazSend = 7,
        DeviceUpdateSend = 8,
        ReprovisioningStart = 9,
    };

    // The names as the log shows them; "Unknown" for a value out of range.
    static std::string_view ToString(State state);
    static std::string_view ToString(Event event);

    ~IConnectionController() override = default;

    // Connects to `url` (from Disconnected only).
    virtual void requestStart(std::string const& url) = 0;
    // Closes the connection for good; the delegate then hears
    // onConnectionControllerDisconnected(false, NoReason, "").
    virtual void requestStop(std::string const& details) = 0;
    // Closes the connection and connects again after the back-off.
    virtual void requestRestart() = 0;
    // Sends one message. `onSent` hears false at once while the controller is
    // not connected, or the transport's result; it is never called when the
    // request is dropped (after a stop).
    virtual void requestSendMessage(std::vector<std::uint8_t> const& message, OnSent onSent) = 0;
    // Sent only while connected; dropped (and `onSent` never called) otherwise.
    virtual void requestSendZaravEvazUpdate(std::vector<std::uint8_t> const& message, std::string const& requestId,
                                            OnSent onSent) = 0;
    virtual void requestSendDeviceUpdate(std::string const& update, OnSent onSent) = 0;
    virtual void requestStartReprovisioning() = 0;

    virtual void setProxyUserPass(std::wstring const& user, std::wstring const& password) = 0;
    virtual void addToConnectionHeader(std::string const& name, std::string const& value) = 0;
    virtual void clearConnectionHeader() = 0;
    // The session is up: the next loss waits the shortest back-off again.
    virtual void sessionEstablished() = 0;
    // Not offered by default: fail the assertions "getStoredShadow is not
    // overridden in current connectioncontroller" and "backoffOnNextConnection
    // is not overridden in current connectioncontroller".
    virtual std::string getStoredShadow() const;
    virtual void backoffOnNextConnection();
    // Reconnects go to `secondaryUrl` while it is set; after repeated long
    // back-offs on it the controller switches to `fallbackUrl` for good.
    virtual void setWebsiteUrls(std::string const& secondaryUrl, std::string const& fallbackUrl) = 0;
    // How long the session may stay disconnected before it counts as expired
    // (kept as "SessionExpirationTime" in the process parameters).
    virtual void setTimeout(std::chrono::minutes timeout) = 0;
    virtual void simulateBackendHostShutdown() = 0;
    // Starts again after `delay`.
    virtual void retryStart(std::chrono::seconds delay) = 0;

    // Detaches from the transport and the scheduler: runs the requests still
    // queued, then closes and destroys the transport. True when this call
    // stopped the controller, false when it had stopped before.
    virtual bool stop() = 0;
};

} // namespace common
