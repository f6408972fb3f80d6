/*
 * Adapts a platform web socket to IConnection: handlers installed once in the constructor pass the
 * socket's connect, message, proxy-credential and disconnect callbacks on to the delegate, if one
 * is set. A peer statement arriving just before a disconnect can record a backend verdict, and
 * currentReason merges it with the reason the controller stored, so the delegate hears one reason
 * per loss. connect clears the verdict for each new opening, while a stored QuitRequested stays
 * for the object's life. Operations that belong to other transports assert.
 */
#include "connection/websocket_connection.h"

#include <utility>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/assertion.h"
#include "qtplatform/qt_core_platform.h"

namespace common {

namespace {

// The socket errors that say something is wrong beyond a lost connection.
bool isFatal(IWebSocket::Error error)
{
    switch (error) {
    case IWebSocket::UnknownSocketError:
    case IWebSocket::SocketAccessError:
    case IWebSocket::SocketResourceError:
    case IWebSocket::SocketTimeoutError:
    case IWebSocket::DatagramTooLargeError:
    case IWebSocket::AddressInUseError:
    case IWebSocket::SocketAddressNotAvailableError:
    case IWebSocket::UnsupportedSocketOperationError:
    case IWebSocket::SslHandshakeFailedError:
    case IWebSocket::ProxyProtocolError:
    case IWebSocket::OperationError:
    case IWebSocket::SslInternalError:
    case IWebSocket::SslInvalidUserDataError:
    case IWebSocket::TemporaryError:
        return true;
    default:
        return false;
    }
}

// The backend closes with this base plus the value of the reason it gives.
constexpr int kVerdictCloseCodeBase = 4000;

} // namespace

// Yields a reason only for a verified statement: refusal statuses 401 and 403 map directly,
// otherwise a close code above 4000 is reduced by 4000 and kept only if endsInstallation accepts
// it; anything else gives no verdict.
std::optional<IConnection::DisconnectReason>
WebSocketConnection::backendVerdict(IWebSocket::PeerStatement const& statement)
{
    if (!statement.verified)
        return std::nullopt;
    switch (statement.refusedStatus) {
    case 401:
        return DisconnectReason::NotAuthorized;
    case 403:
        return DisconnectReason::DeviceManagementNotAvailable;
    default:
        break;
    }
    // Close code 4000 itself is not above the base and never yields a verdict.
    if (statement.closeCode > kVerdictCloseCodeBase) {
        auto const reason = static_cast<DisconnectReason>(statement.closeCode - kVerdictCloseCodeBase);
        if (IConnectionDelegate::endsInstallation(reason))
            return reason;
    }
    return std::nullopt;
}

WebSocketConnection::WebSocketConnection(ITaskScheduler& scheduler, QtCorePlatform const& platform,
                                         std::unique_ptr<ILogger> logger)
    : webSocket_(platform.createWebSocket()), queue_(scheduler.getTaskQueue("WebSocketConnection")),
      logger_(std::move(logger))
{
    setupHandlers();
}

WebSocketConnection::~WebSocketConnection()
{
    queue_->finish(EMPTY_TASK, false);
}

void WebSocketConnection::setupHandlers()
{
    webSocket_->setConnectedHandler([this](std::string const& proxyHost, std::uint16_t proxyPort,
                                           std::wstring const& proxyUser, std::wstring const& proxyPassword,
                                           std::string const& localAddress) {
        if (auto* delegate = getDelegate())
            delegate->onConnectionConnected(proxyHost, proxyPort, proxyUser, proxyPassword, localAddress);
    });
    // Comes just before the disconnect of the same opening.
    webSocket_->setPeerStatementHandler([this](IWebSocket::PeerStatement const& statement) {
        // Each statement replaces the previous verdict, so an unverified or ordinary statement
        // clears one recorded earlier in the same opening.
        verdict_ = backendVerdict(statement);
        if (verdict_)
            logger_->warning("The backend refused the device: %s (status %d, close code %d)",
                             IConnectionDelegate::ToString(*verdict_).c_str(), statement.refusedStatus,
                             statement.closeCode);
        else if (statement.refusedStatus != 0)
            logger_->info("The opening was refused with status %d%s", statement.refusedStatus,
                          statement.verified ? "" : ", not inside verified TLS");
    });
    // The socket's error says how the connection ended; what it means for the
    // controller is the reason the controller stored, or the backend's verdict.
    webSocket_->setDisconnectedHandler([this](IWebSocket::Error) {
        // The socket's error is not used: the delegate hears currentReason() instead.
        if (auto* delegate = getDelegate())
            delegate->onConnectionDisconnected(currentReason());
    });
    webSocket_->setBinaryMessageReceivedHandler([this](std::vector<std::uint8_t> const& message) {
        if (auto* delegate = getDelegate())
            delegate->onConnectionMessageReceived(message);
    });
    webSocket_->setTextMessageReceivedHandler([this](std::string const& text) {
        // Text frames reach the delegate as their raw bytes, the same way binary messages do.
        if (auto* delegate = getDelegate())
            delegate->onConnectionMessageReceived(std::vector<std::uint8_t>(text.begin(), text.end()));
    });
    webSocket_->setProxyAuthenticationRequiredHandler([this](std::string const& proxyHost, std::uint16_t proxyPort) {
        if (auto* delegate = getDelegate())
            delegate->onConnectionRequestProxyCredentials(proxyHost + ":" + std::to_string(proxyPort));
    });
    webSocket_->setErrorHandler([this](IWebSocket::Error error) {
        // Only errors listed in isFatal are logged, and only while a delegate is set; no error
        // changes any state here.
        if (getDelegate() != nullptr && isFatal(error))
            logger_->error("Fatal connection error occured: %s", IWebSocket::errorToString(error).c_str());
    });
}

void WebSocketConnection::addToConnectionHeader(std::string const& name, std::string const& value)
{
    webSocket_->setRawHeader(name, value);
}

void WebSocketConnection::clearConnectionHeader() {}

void WebSocketConnection::connect(std::string const& url)
{
    // A verdict belongs to one opening; clearing it keeps a refusal of the last attempt from
    // deciding the next loss.
    verdict_.reset();
    webSocket_->open(url);
}

void WebSocketConnection::disconnect(std::string const& details)
{
    webSocket_->close(details);
}

void WebSocketConnection::send(std::vector<std::uint8_t> const& message, OnSent onSent)
{
    webSocket_->sendBinaryMessage(message, std::move(onSent));
}

void WebSocketConnection::sendZaravEvazUpdate(std::vector<std::uint8_t> const& message, std::string const&,
                                              OnSent onSent)
{
    BOOST_ASSERT_MSG(false, "Called reprovisioning with websocket connection");
    send(message, std::move(onSent));
}

void WebSocketConnection::sendDeviceUpdate(std::string const& update, OnSent onSent)
{
    // Device updates go out as a binary message holding the string's bytes.
    send(std::vector<std::uint8_t>(update.begin(), update.end()), std::move(onSent));
}

void WebSocketConnection::setProxyUserPass(std::wstring const& user, std::wstring const& password)
{
    webSocket_->setProxyCredentials(user, password);
}

void WebSocketConnection::setDisconnectReason(DisconnectReason reason)
{
    // A stop is final: nothing marked later turns it into a reconnect.
    if (disconnectReason_ == DisconnectReason::QuitRequested)
        return;
    logger_->info("Set disconnect reason to: %s", IConnectionDelegate::ToString(reason).c_str());
    disconnectReason_ = reason;
}

IConnection::DisconnectReason WebSocketConnection::getDisconnectReason() const
{
    return currentReason();
}

IConnection::DisconnectReason WebSocketConnection::currentReason() const
{
    // A stop stays a stop, whatever the backend said last.
    if (verdict_ && disconnectReason_ != DisconnectReason::QuitRequested)
        return *verdict_;
    return disconnectReason_;
}

bool WebSocketConnection::reportsAuthenticatedBackendVerdicts() const
{
    // Comparing with the optional is true only when a verdict is recorded and currentReason
    // returned it, that is when the stored reason is not QuitRequested; otherwise the controller
    // turns installation-ending reasons into ReconnectNeeded.
    return currentReason() == verdict_;
}

void WebSocketConnection::setDisconnectDetails(std::string const&)
{
    BOOST_ASSERT_MSG(false, "Called setDisconnectDetails with websocket connection");
}

std::string WebSocketConnection::getDisconnectDetails() const
{
    BOOST_ASSERT_MSG(false, "Called getDisconnectDetails with websocket connection");
    return {};
}

void WebSocketConnection::startReprovisioning()
{
    BOOST_ASSERT_MSG(false, "Called reprovisioning with websocket connection");
}

void WebSocketConnection::simulateBackendHostShutdown()
{
    webSocket_->simulateBackendHostShutdown();
}

} // namespace common
