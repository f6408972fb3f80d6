#pragma once
// The backend transport over one WebSocket of the network platform.
//
// It adapts the platform's IWebSocket to IConnection: the controller's
// commands become WebSocket calls and the WebSocket's notifications become
// IConnectionDelegate calls. It opens nothing by itself and has no timer,
// ping or retry of its own; TLS, proxies, the host allow-list and keep-alive
// belong to the platform's WebSocket. One object serves every connect and
// reconnect of its controller: each connect opens the same WebSocket again
// with the headers and proxy credentials set so far.
//
// Outbound messages are always binary frames. An inbound text frame reaches
// the delegate as its bytes, exactly like a binary frame.
//
// Every disconnect is reported with the stored reason, which only the
// controller sets (setDisconnectReason); the WebSocket's own errors are only
// logged. Once QuitRequested is stored it stays.
//
// The one exception is the backend's verdict on the device, which ends the
// installation: said inside TLS verified for the backend's host (so neither a
// proxy nor the network can forge it), an upgrade refused with 401 reports
// NotAuthorized and one refused with 403 DeviceManagementNotAvailable; a
// close with code 4000 plus a reason's value (4005, 4006, 4011) reports that
// reason. The loss is then reported with the verdict, and the transport
// vouches for it (reportsAuthenticatedBackendVerdicts). The same said over a
// plain link, a proxy's refusal of its tunnel or a socket error is no verdict
// and leaves the stored reason.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/iconnection.h"
#include "qtplatform/iwebsocket.h"

class QtCorePlatform;

namespace common {

class ILogger;
class ITaskQueue;
class ITaskScheduler;

class WebSocketConnection final : public IConnection {
public:
    // Creates the WebSocket and takes the queue "WebSocketConnection";
    // `platform` must outlive the connection.
    WebSocketConnection(ITaskScheduler& scheduler, QtCorePlatform const& platform, std::unique_ptr<ILogger> logger);
    ~WebSocketConnection() override;

    WebSocketConnection(WebSocketConnection const&) = delete;
    WebSocketConnection& operator=(WebSocketConnection const&) = delete;

    // Stays on the WebSocket's request for every later connect.
    void addToConnectionHeader(std::string const& name, std::string const& value) override;
    // Does nothing: headers set before stay.
    void clearConnectionHeader() override;
    void connect(std::string const& url) override;
    void disconnect(std::string const& details) override;
    void send(std::vector<std::uint8_t> const& message, OnSent onSent) override;
    // Not offered here: fails an assertion, then sends `message` like send().
    void sendZaravEvazUpdate(std::vector<std::uint8_t> const& message, std::string const& requestId,
                             OnSent onSent) override;
    // Sends the text's bytes as one binary frame.
    void sendDeviceUpdate(std::string const& update, OnSent onSent) override;
    void setProxyUserPass(std::wstring const& user, std::wstring const& password) override;
    // Ignored once QuitRequested is stored.
    void setDisconnectReason(DisconnectReason reason) override;
    DisconnectReason getDisconnectReason() const override;
    // Not offered here: each fails an assertion and does nothing else.
    void setDisconnectDetails(std::string const& details) override;
    std::string getDisconnectDetails() const override;
    void startReprovisioning() override;
    void simulateBackendHostShutdown() override;
    // True while the reason of the loss reported last is the backend's verdict.
    bool reportsAuthenticatedBackendVerdicts() const override;

    // The reason the backend's statement gives, if it is a verdict on the
    // device; nothing for any other status or close code, or when the
    // statement was not said inside verified TLS.
    static std::optional<DisconnectReason> backendVerdict(IWebSocket::PeerStatement const& statement);

private:
    void setupHandlers();
    // The reason to report for the loss now: the stored one, or the verdict.
    DisconnectReason currentReason() const;

    IWebSocket::Ptr webSocket_;
    std::unique_ptr<ITaskQueue> queue_;
    std::unique_ptr<ILogger> logger_;
    DisconnectReason disconnectReason_ = DisconnectReason::ReconnectNeeded;
    // The backend's verdict on the current opening; cleared at each connect.
    std::optional<DisconnectReason> verdict_;
};

} // namespace common
