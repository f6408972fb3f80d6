#pragma once
// One transport to the backend, as the connection controller drives it.
//
// The controller (connection_controller.h) owns the transport and is its only
// delegate. It tells the transport to connect, close and send; the transport
// tells it what happened through IConnectionDelegate. A transport opens
// nothing by itself, never retries and keeps no timer: reconnecting is the
// controller's business.
//
// The transport also keeps a disconnect reason that the controller marks
// (ReconnectNeeded at each start, QuitRequested at a stop,
// ProxyAuthenticationRequired when a proxy asks for credentials) and reports
// it with the next disconnect.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/delegate.h"

namespace common {

// What the controller hears from its transport. Calls come on the main
// thread, from the transport's own task queue.
class IConnectionDelegate {
public:
    // Why a connection ended, as the transport reports it to the controller
    // and the controller to its delegate. The values are stable: the agent
    // acts on them and they appear in logs.
    enum class DisconnectReason : std::int32_t {
        NoReason = 0,
        QuitRequested = 1,
        ReconnectNeeded = 2,
        InstantReconnectNeeded = 3,
        ProxyAuthenticationRequired = 4,
        // The three reasons below end the installation: the agent uninstalls
        // itself. They are believed only as the backend's own authenticated
        // statement (IConnection::reportsAuthenticatedBackendVerdicts).
        PublicKeyAndCompanyIdMismatch = 5,
        DeviceManagementNotAvailable = 6,
        ConnectionControllerTimeout = 7,
        HostNotFound = 8,
        ProvisioningSslErrorOccurred = 9,
        TooManyReconnect = 10,
        NotAuthorized = 11,
    };

    // The reason's name ("NoReason" ... "NotAuthorized"). Any other value
    // fails the (non-fatal) assertion "Not all control paths return value in
    // DisconnectReason enum conversion" and gives an empty text.
    static std::string ToString(DisconnectReason reason);

    // Whether the agent uninstalls itself for `reason`: a public key and
    // company mismatch, device management not available, not authorised.
    static bool endsInstallation(DisconnectReason reason);

    virtual ~IConnectionDelegate() = default;

    // The connection is up: the proxy it went through (empty texts and port 0
    // without one) and the socket's local address.
    virtual void onConnectionConnected(std::string const& proxyHost, std::uint16_t proxyPort,
                                       std::wstring const& proxyUser, std::wstring const& proxyPassword,
                                       std::string const& localAddress) = 0;
    // An attempt or a connection ended, with the transport's stored reason.
    virtual void onConnectionDisconnected(DisconnectReason reason) = 0;
    virtual void onConnectionInterrupted() = 0;
    virtual void onConnectionResumed() = 0;
    virtual void onConnectionMessageReceived(std::vector<std::uint8_t> const& message) = 0;
    // A proxy wants credentials; `proxy` is "<host>:<port>".
    virtual void onConnectionRequestProxyCredentials(std::string const& proxy) = 0;
};

class IConnection : public Delegate<IConnectionDelegate> {
public:
    using DisconnectReason = IConnectionDelegate::DisconnectReason;
    // Whether a message left; may be empty.
    using OnSent = std::function<void(bool sent)>;

    ~IConnection() override = default;

    // A header of the opening request, kept for every later connect; a second
    // value for a name replaces the first.
    virtual void addToConnectionHeader(std::string const& name, std::string const& value) = 0;
    virtual void clearConnectionHeader() = 0;
    virtual void connect(std::string const& url) = 0;
    // Closes the connection (or the attempt) with `details` as the reason;
    // the disconnect is reported to the delegate.
    virtual void disconnect(std::string const& details) = 0;
    virtual void send(std::vector<std::uint8_t> const& message, OnSent onSent) = 0;
    virtual void sendZaravEvazUpdate(std::vector<std::uint8_t> const& message, std::string const& requestId,
                                     OnSent onSent) = 0;
    virtual void sendDeviceUpdate(std::string const& update, OnSent onSent) = 0;
    virtual void setProxyUserPass(std::wstring const& user, std::wstring const& password) = 0;
    virtual void setDisconnectReason(DisconnectReason reason) = 0;
    virtual DisconnectReason getDisconnectReason() const = 0;
    virtual void setDisconnectDetails(std::string const& details) = 0;
    virtual std::string getDisconnectDetails() const = 0;
    virtual void startReprovisioning() = 0;
    // Not offered by default: fails the assertion "getStoredShadow is not
    // overridden in current connection" and gives an empty text.
    virtual std::string getStoredShadow() const;
    virtual bool supportsSimpleConnectionController() const { return false; }
    // From now on the transport behaves as if the backend's host had gone,
    // and closes the connection.
    virtual void simulateBackendHostShutdown() = 0;

    // True only while the reason of the loss the transport reported last (a
    // reason ending the installation, DisconnectReason::endsInstallation) is
    // a statement the backend itself made over a connection whose peer the
    // transport has authenticated. A proxy's refusal, anything said over a
    // plain link, or a socket error is never such a statement. The
    // controller does not believe those reasons otherwise.
    virtual bool reportsAuthenticatedBackendVerdicts() const { return false; }
};

} // namespace common
