#pragma once
// A WebSocket client connection to one backend.
//
// The object lives on the platform's Qt thread. The owner calls it from its
// own (main) thread and receives every event as a task on the WebSocket's
// own task queue, in the order the events happened. Handlers are set before
// open(); releasing the WebSocket (its deleter) detaches them at once, and
// tasks already queued then call nothing.
//
// One opening ends in exactly one disconnect report: the disconnected
// handler with the reason, and one "websocket-disconnected" metric record.
// A socket error is delivered to the error handler first, then as the
// disconnect reason. The WebSocket never reconnects on its own.
//
// What the peer itself said about the end of an opening (an upgrade it
// refused with an HTTP status, a close frame it sent) reaches the peer
// statement handler just before the disconnected handler, with whether it was
// said inside TLS verified for the address's host.
//
// TLS certificates are verified. A certificate error fails the handshake
// (SslHandshakeFailedError) unless its code was listed in ignoreSslErrors();
// the failing codes reach the SSL-error handler first.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qtplatform/ssl_error.h"

namespace common::metrics {
class IMetricsCollector;
}

class IWebSocket {
public:
    // Why a connection failed or ended. 1 to 23 are the socket errors of the
    // network library, in its order.
    enum Error : int {
        UnknownSocketError = -1,
        HostNotAllowedError = 0, // refused by the host allow-list; nothing was sent
        ConnectionRefusedError = 1,
        RemoteHostClosedError = 2,
        HostNotFoundError = 3,
        SocketAccessError = 4,
        SocketResourceError = 5,
        SocketTimeoutError = 6,
        DatagramTooLargeError = 7,
        NetworkError = 8,
        AddressInUseError = 9,
        SocketAddressNotAvailableError = 10,
        UnsupportedSocketOperationError = 11,
        UnfinishedSocketOperationError = 12,
        ProxyAuthenticationRequiredError = 13,
        SslHandshakeFailedError = 14,
        ProxyConnectionRefusedError = 15,
        ProxyConnectionClosedError = 16,
        ProxyConnectionTimeoutError = 17,
        ProxyNotFoundError = 18,
        ProxyProtocolError = 19,
        OperationError = 20,
        SslInternalError = 21,
        SslInvalidUserDataError = 22,
        TemporaryError = 23,
        NoError = 24, // the connection ended without a socket error
    };

    // The largest message (and frame) taken from the peer; a larger one
    // closes the connection (status 1009), which ends in the disconnect report.
    static constexpr std::uint64_t kMessageLimit = 16 * 1024 * 1024;

    // True when the whole message was handed to the socket.
    using MessageSentHandler = std::function<void(bool sent)>;
    using BinaryMessageHandler = std::function<void(std::vector<std::uint8_t> const& message)>;
    using TextMessageHandler = std::function<void(std::string const& message)>; // UTF-8
    // The proxy in use (empty host, port 0 and empty credentials without
    // one) and the connection's local address.
    using ConnectedHandler =
        std::function<void(std::string const& proxyHost, std::uint16_t proxyPort, std::wstring const& proxyUser,
                           std::wstring const& proxyPassword, std::string const& localAddress)>;
    using DisconnectedHandler = std::function<void(Error error)>;
    using ErrorHandler = std::function<void(Error error)>;
    using SslErrorHandler = std::function<void(std::vector<SslError::ErrorCode> const& errors)>;
    using PongHandler = std::function<void(std::uint64_t elapsedMs, std::vector<std::uint8_t> const& payload)>;
    // The proxy wants credentials the process does not have; answer with
    // setProxyCredentials() and open again.
    using ProxyAuthenticationRequiredHandler = std::function<void(std::string const& proxyHost, std::uint16_t proxyPort)>;

    // What the peer said about how an opening ended. A proxy's refusal of
    // its tunnel is a socket error of the proxy and never a peer statement.
    struct PeerStatement {
        // The HTTP status with which the server refused the upgrade; 0 when
        // it accepted.
        int refusedStatus = 0;
        // The close code of an open connection that ended without the
        // owner's close() (as the network library reports it: the peer's
        // code, or this side's own when it closed for an oversized message);
        // 0 when the connection never opened or the owner closed it.
        int closeCode = 0;
        // True only when it was said inside TLS ("wss") whose certificate was
        // verified for the address's host with no error tolerated: then it is
        // the server's own word, which neither a proxy nor the network could
        // have made up.
        bool verified = false;
    };
    using PeerStatementHandler = std::function<void(PeerStatement const& statement)>;

    // How the platform hands a WebSocket out: the deleter detaches the
    // handlers and disposes of the object on the Qt thread.
    using Ptr = std::unique_ptr<IWebSocket, std::function<void(IWebSocket*)>>;

    virtual ~IWebSocket() = default;

    // Connects to `url` (UTF-8). A leading "https://" (any letter case)
    // becomes "wss://". A host the allow-list refuses gets the error handler
    // with HostNotAllowedError before open() returns, and nothing else. The
    // proxy for the URL, if any, becomes the process's application proxy.
    // Ignored (with a warning) while a connection is being made or is up.
    virtual void open(std::string const& url) = 0;
    // Ends the connection with close code 1000 and `reason`. An attempt
    // still under way is abandoned and reported as NoError. Without any
    // connection the disconnected handler still hears NoError.
    virtual void close(std::string const& reason) = 0;
    // Sent with the next opening; a header of the same name is replaced.
    virtual void setRawHeader(std::string const& name, std::string const& value) = 0;
    // Hands the credentials to the process's proxy authenticator for the next
    // challenge; does not reconnect.
    virtual void setProxyCredentials(std::wstring const& user, std::wstring const& password) = 0;
    // The completion handler runs as a task; a message sent while the socket
    // is not open reports false, an empty one true.
    virtual void sendBinaryMessage(std::span<const std::uint8_t> message, MessageSentHandler onSent) = 0;
    virtual void sendTextMessage(std::string const& message, MessageSentHandler onSent) = 0;
    // At most 125 bytes of payload; the answer comes to the pong handler.
    virtual void ping(std::span<const std::uint8_t> payload) = 0;
    // Certificate errors of these codes are tolerated (logged and measured);
    // codes 25 to 36 tolerate nothing, as the TLS layer cannot name them.
    virtual void ignoreSslErrors(std::vector<SslError::ErrorCode> const& codes) = 0;
    // Detaches every handler; tasks already queued call nothing.
    virtual void resetEventHandlers() = 0;

    virtual void setBinaryMessageReceivedHandler(BinaryMessageHandler handler) = 0;
    virtual void setTextMessageReceivedHandler(TextMessageHandler handler) = 0;
    virtual void setConnectedHandler(ConnectedHandler handler) = 0;
    virtual void setDisconnectedHandler(DisconnectedHandler handler) = 0;
    virtual void setErrorHandler(ErrorHandler handler) = 0;
    virtual void setSslErrorHandler(SslErrorHandler handler) = 0;
    virtual void setPongHandler(PongHandler handler) = 0;
    virtual void setProxyAuthenticationRequiredHandler(ProxyAuthenticationRequiredHandler handler) = 0;
    virtual void setPeerStatementHandler(PeerStatementHandler handler) = 0;

    // From now on every disconnect reaches the owner as HostNotFoundError
    // (the metric keeps the real reason); then close("").
    virtual void simulateBackendHostShutdown() = 0;
    // Later connection records and TLS metrics go to `collector`.
    virtual void overrideMetricsCollector(std::unique_ptr<common::metrics::IMetricsCollector> collector) = 0;

    // The error's name ("NoError", "HostNotAllowedError", ...); any other
    // value gives "Undefined Error <value>".
    static std::string errorToString(Error error);
};
