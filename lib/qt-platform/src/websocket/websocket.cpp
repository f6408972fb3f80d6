/*
 * Implements the platform's WebSocket on a Qt WebSocket that lives on the Qt thread. The owner's
 * calls, from any thread, copy their arguments and post queued calls to the internal methods,
 * while the Qt WebSocket's signals arrive in the on-slots. Most events reach the owner through
 * deliver, which binds a handler and pushes the call onto the task queue, so handlers run there
 * and not on the Qt thread. The request, its URL and headers, and the tolerated TLS errors are
 * shared between threads under requestMutex_. Each opening increments opening_ and resets the
 * per-opening flags, and webSocketDisconnected reports that opening's end once: a metric record,
 * an optional peer statement and the disconnected handler.
 */
#include "websocket/websocket.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <string_view>
#include <utility>

#include <QAuthenticator>
#include <QMetaEnum>
#include <QNetworkProxy>
#include <QThread>
#include <QtWebSockets/QWebSocket>

#include "common/logging/ilogger.h"
#include "common/logging/log_utils.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/util/assertion.h"
#include "http/logged_headers.h"
#include "qtcoreplatform/logging_categories.h"
#include "proxy/proxy_use.h"
#include "qtplatform/host_validator.h"
#include "qtplatform/proxy_authenticator.h"
#include "ssl/ssl_error_qt.h"

namespace {

// Metric tags for the record written at each successful connection and at each reported end of an
// opening.
constexpr char kConnectedTag[] = "websocket-connected";
constexpr char kDisconnectedTag[] = "websocket-disconnected";

// Copies the Qt bytes into an owned vector, so the handler's data does not depend on the signal's
// buffer.
std::vector<std::uint8_t> toBytes(QByteArray const& bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

std::string toWebSocketUrl(std::string url)
{
    constexpr std::string_view https = "https://";
    bool const secure = url.size() >= https.size() &&
                        std::equal(https.begin(), https.end(), url.begin(), [](char expected, char actual) {
                            return expected == std::tolower(static_cast<unsigned char>(actual));
                        });
    if (secure)
        url.replace(0, https.size(), "wss://");
    return url;
}

// Names the platform's own errors directly and the socket errors through Qt's enum metadata,
// shifted back by one. For example, toError turns Qt's HostNotFoundError (1) into Error 2, and 2
// looks up key 1 here. A value with no name yields "Undefined Error" and its number.
std::string IWebSocket::errorToString(Error error)
{
    switch (error) {
    case UnknownSocketError:
        return "UnknownSocketError";
    case HostNotAllowedError:
        return "HostNotAllowedError";
    case NoError:
        return "NoError";
    default:
        break;
    }
    // The socket errors are Qt's, each one above its Qt value (WebSocket::toError).
    if (error > HostNotAllowedError && error < NoError)
        if (char const* name = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error - 1))
            return name;
    return "Undefined Error " + std::to_string(static_cast<int>(error));
}

// Names each close code of Qt's enum; any other number reads "Unknown CloseCode" followed by the
// number.
std::string WebSocket::closeCodeToString(QWebSocketProtocol::CloseCode code)
{
    switch (code) {
    case QWebSocketProtocol::CloseCodeNormal:
        return "CloseCodeNormal";
    case QWebSocketProtocol::CloseCodeGoingAway:
        return "CloseCodeGoingAway";
    case QWebSocketProtocol::CloseCodeProtocolError:
        return "CloseCodeProtocolError";
    case QWebSocketProtocol::CloseCodeDatatypeNotSupported:
        return "CloseCodeDatatypeNotSupported";
    case QWebSocketProtocol::CloseCodeReserved1004:
        return "CloseCodeReserved1004";
    case QWebSocketProtocol::CloseCodeMissingStatusCode:
        return "CloseCodeMissingStatusCode";
    case QWebSocketProtocol::CloseCodeAbnormalDisconnection:
        return "CloseCodeAbnormalDisconnection";
    case QWebSocketProtocol::CloseCodeWrongDatatype:
        return "CloseCodeWrongDatatype";
    case QWebSocketProtocol::CloseCodePolicyViolated:
        return "CloseCodePolicyViolated";
    case QWebSocketProtocol::CloseCodeTooMuchData:
        return "CloseCodeTooMuchData";
    case QWebSocketProtocol::CloseCodeMissingExtension:
        return "CloseCodeMissingExtension";
    case QWebSocketProtocol::CloseCodeBadOperation:
        return "CloseCodeBadOperation";
    case QWebSocketProtocol::CloseCodeTlsHandshakeFailed:
        return "CloseCodeTlsHandshakeFailed";
    }
    return "Unknown CloseCode " + std::to_string(static_cast<int>(code));
}

// Shifts each Qt socket error from ConnectionRefusedError to TemporaryError up by one, so Qt's 0
// becomes Error 1. Qt's UnknownSocketError and anything outside that range map to
// UnknownSocketError.
IWebSocket::Error WebSocket::toError(QAbstractSocket::SocketError error)
{
    int const value = static_cast<int>(error);
    if (value >= QAbstractSocket::ConnectionRefusedError && value <= QAbstractSocket::TemporaryError)
        return static_cast<Error>(value + 1);
    return UnknownSocketError;
}

// ---- metrics ----

WebSocket::ReplaceableMetricsCollector::ReplaceableMetricsCollector(
    std::unique_ptr<common::metrics::IMetricsCollector> collector)
    : current_(std::move(collector))
{
}

// Swaps the collector under the same mutex that the record calls take, so no record is handed to a
// collector while it is being replaced. A null collector makes those calls drop their records.
void WebSocket::ReplaceableMetricsCollector::replace(std::unique_ptr<common::metrics::IMetricsCollector> collector)
{
    std::lock_guard lock(mutex_);
    current_ = std::move(collector);
}

void WebSocket::ReplaceableMetricsCollector::addRecord(common::metrics::Record&& record)
{
    std::lock_guard lock(mutex_);
    if (current_)
        current_->addRecord(std::move(record));
}

void WebSocket::ReplaceableMetricsCollector::addErrorRecord(common::metrics::Record&& record)
{
    std::lock_guard lock(mutex_);
    if (current_)
        current_->addErrorRecord(std::move(record));
}

void WebSocket::ReplaceableMetricsCollector::flush()
{
    std::lock_guard lock(mutex_);
    if (current_)
        current_->flush();
}

// ---- life ----

WebSocket::WebSocket(QThread* qtThread, std::shared_ptr<ProxyAuthenticator> proxyAuthenticator,
                     std::unique_ptr<common::ITaskQueue> taskQueue)
    : logger_(common::ILogger::create("WebSocket")),
      metricsCollector_(std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_.get())),
      sslErrorMetrics_(metricsCollector_),
      proxyAuthenticator_(std::move(proxyAuthenticator)),
      taskQueue_(std::move(taskQueue))
{
    createQtWebSocket();
    moveToThread(qtThread); // with the Qt WebSocket, its child
    qCDebug(WebSocketLog) << "created on thread" << qtThread;
}

WebSocket::~WebSocket()
{
    taskQueue_->finish(common::EMPTY_TASK, true);
    // Whatever the Qt WebSocket signals while it goes must not reach a
    // half-destroyed object.
    webSocket_->disconnect(this);
    delete webSocket_;
    qCDebug(WebSocketLog) << "destroyed";
}

// Replaces any earlier Qt WebSocket with a new child of this object. The old one is cut off from
// every slot first, so it cannot reach this object, and it is deleted through the event loop
// rather than at once.
void WebSocket::createQtWebSocket()
{
    if (webSocket_) {
        webSocket_->disconnect(this);
        webSocket_->deleteLater();
    }
    webSocket_ = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // A peer's message is held whole in memory: a larger one closes the
    // connection (1009, "message too big") instead of growing the process.
    webSocket_->setMaxAllowedIncomingMessageSize(kMessageLimit);
    webSocket_->setMaxAllowedIncomingFrameSize(kMessageLimit);
    connect(webSocket_, &QWebSocket::connected, this, &WebSocket::onWebSocketConnected);
    connect(webSocket_, &QWebSocket::disconnected, this, &WebSocket::onWebSocketDisconnected);
    connect(webSocket_, &QWebSocket::stateChanged, this, &WebSocket::onWebSocketStateChanged);
    // qOverload picks, among the overloads, the error signal that carries a SocketError.
    connect(webSocket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &WebSocket::onWebSocketError);
    connect(webSocket_, &QWebSocket::sslErrors, this, &WebSocket::onWebSocketSslErrors);
    connect(webSocket_, &QWebSocket::pong, this, &WebSocket::onWebSocketPong);
    connect(webSocket_, &QWebSocket::textMessageReceived, this, &WebSocket::onWebSocketTextMessageReceived);
    connect(webSocket_, &QWebSocket::binaryMessageReceived, this, &WebSocket::onWebSocketBinaryMessageReceived);
    connect(webSocket_, &QWebSocket::proxyAuthenticationRequired, this,
            &WebSocket::onWebSocketProxyAuthenticationRequired);
}

// ---- the owner's operations ----

void WebSocket::open(std::string const& url)
{
    // TolerantMode accepts a loosely written URL. The host check runs on the converted wss/ws URL,
    // before anything is stored or posted.
    QUrl const target(QString::fromStdString(toWebSocketUrl(url)), QUrl::TolerantMode);
    if (!HostValidator::instance().isUrlAllowed(target)) {
        qCCritical(WebSocketLog) << "failed to call internalOpen: URL is not allowed";
        // The owner may release this WebSocket inside the handler.
        if (auto const current = handlers_.current(); current->error)
            current->error(HostNotAllowedError);
        return;
    }
    // The proxy is chosen on the caller's thread, before the queued opening runs.
    useProxyFor(target);
    {
        std::lock_guard lock(requestMutex_);
        // Stored even when the socket turns out to be busy below, so requestUrl names the latest
        // target for metrics.
        request_.setUrl(target);
    }
    // state_ holds the last state the Qt WebSocket signalled. internalOpen checks the socket
    // itself again, because the state may change before the queued call runs.
    if (auto const state = state_.load(); state != QAbstractSocket::UnconnectedState) {
        qCWarning(WebSocketLog) << "Trying to open a socket which is already in " << state << " state.";
        return;
    }
    if (!QMetaObject::invokeMethod(this, [this] { internalOpen(); }, Qt::QueuedConnection))
        qCCritical(WebSocketLog) << "failed to call internalOpen";
}

// Refreshes the proxy information and, when a proxy serves this URL, advances past as many
// candidates as fallBackToNextProxy has counted, then applies the one it reached. For example, two
// counted steps with three candidates apply the third. If a step finds no next candidate, the loop
// stops early; with no proxy information for the URL nothing is applied.
void WebSocket::useProxyFor(QUrl const& url)
{
    auto& proxies = *proxyAuthenticator_;
    proxies.updateHostInformation();
    if (!proxies.hasProxyInformationForUrl(url.toString().toStdWString()))
        return;
    // Candidates that failed before are skipped: the proxy fallback chose
    // the one to try next.
    for (int skipped = proxyFallbackSteps_.load(); skipped > 0 && proxies.nextProxy(); --skipped) {
    }
    applyCurrentProxy();
}

void WebSocket::applyCurrentProxy()
{
    applyApplicationProxy(*proxyAuthenticator_);
}

// The reason is copied into the queued call; the close itself runs on the Qt thread in
// internalClose.
void WebSocket::close(std::string const& reason)
{
    if (!QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdString(reason)] { internalClose(text); }, Qt::QueuedConnection))
        qCCritical(WebSocketLog) << "failed to call internalClose";
}

// Headers go into the stored request and take effect at the next internalOpen, which copies
// request_; a connection already open keeps its headers.
void WebSocket::setRawHeader(std::string const& name, std::string const& value)
{
    std::lock_guard lock(requestMutex_);
    request_.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
}

void WebSocket::setProxyCredentials(std::wstring const& user, std::wstring const& password)
{
    qCDebug(WebSocketLog) << "proxy credentials updated";
    proxyAuthenticator_->setCredentials(user, password);
}

// The bytes are copied before posting, so the caller's span need not outlive this call; onSent
// later learns from reportSent whether the whole message went out.
void WebSocket::sendBinaryMessage(std::span<const std::uint8_t> message, MessageSentHandler onSent)
{
    QByteArray bytes(reinterpret_cast<char const*>(message.data()), static_cast<int>(message.size()));
    if (!QMetaObject::invokeMethod(
            this,
            [this, bytes = std::move(bytes), onSent = std::move(onSent)] { internalSendBinaryMessage(bytes, onSent); },
            Qt::QueuedConnection))
        qCCritical(WebSocketLog) << "failed to call internalSendBinaryMessage";
}

void WebSocket::sendTextMessage(std::string const& message, MessageSentHandler onSent)
{
    if (!QMetaObject::invokeMethod(
            this,
            [this, text = QString::fromStdString(message), onSent = std::move(onSent)] {
                internalSendTextMessage(text, onSent);
            },
            Qt::QueuedConnection))
        qCCritical(WebSocketLog) << "failed to call internalSendTextMessage";
}

void WebSocket::ping(std::span<const std::uint8_t> payload)
{
    // 125 bytes is the WebSocket limit for a control frame's payload.
    BOOST_ASSERT_MSG(payload.size() <= 125, "Cannot handle payload bigger than 125");
    QByteArray bytes(reinterpret_cast<char const*>(payload.data()), static_cast<int>(payload.size()));
    if (!QMetaObject::invokeMethod(
            this, [this, bytes = std::move(bytes)] { internalPing(bytes); }, Qt::QueuedConnection))
        qCCritical(WebSocketLog) << "failed to call internalPing";
}

// Converted on the caller's thread. onWebSocketSslErrors reads the list under the same mutex at
// each handshake, so a change applies from the next set of errors Qt reports.
void WebSocket::ignoreSslErrors(std::vector<SslError::ErrorCode> const& codes)
{
    std::lock_guard lock(requestMutex_);
    toleratedSslErrors_ = SslError::toleratedQSslErrors(codes);
}

void WebSocket::resetEventHandlers()
{
    handlers_.reset();
}

void WebSocket::setBinaryMessageReceivedHandler(BinaryMessageHandler handler)
{
    handlers_.set(&Handlers::binaryMessage, std::move(handler));
}

void WebSocket::setTextMessageReceivedHandler(TextMessageHandler handler)
{
    handlers_.set(&Handlers::textMessage, std::move(handler));
}

void WebSocket::setConnectedHandler(ConnectedHandler handler)
{
    handlers_.set(&Handlers::connected, std::move(handler));
}

void WebSocket::setDisconnectedHandler(DisconnectedHandler handler)
{
    handlers_.set(&Handlers::disconnected, std::move(handler));
}

void WebSocket::setErrorHandler(ErrorHandler handler)
{
    handlers_.set(&Handlers::error, std::move(handler));
}

void WebSocket::setSslErrorHandler(SslErrorHandler handler)
{
    handlers_.set(&Handlers::sslError, std::move(handler));
}

void WebSocket::setPongHandler(PongHandler handler)
{
    handlers_.set(&Handlers::pong, std::move(handler));
}

void WebSocket::setProxyAuthenticationRequiredHandler(ProxyAuthenticationRequiredHandler handler)
{
    handlers_.set(&Handlers::proxyAuthenticationRequired, std::move(handler));
}

void WebSocket::setPeerStatementHandler(PeerStatementHandler handler)
{
    handlers_.set(&Handlers::peerStatement, std::move(handler));
}

// The close that follows ends the opening as a host that was not found, and webSocketDisconnected
// delivers no peer statement for it.
void WebSocket::simulateBackendHostShutdown()
{
    simulatedShutdown_ = true;
    close("");
}

void WebSocket::overrideMetricsCollector(std::unique_ptr<common::metrics::IMetricsCollector> collector)
{
    metricsCollector_.replace(std::move(collector));
}

// ---- the connection, on the Qt thread ----

void WebSocket::internalOpen()
{
    // Checked on the Qt thread, where the socket's state is current; open's check of state_ may be
    // stale by the time this runs.
    if (auto const state = webSocket_->state(); state != QAbstractSocket::UnconnectedState) {
        qCWarning(WebSocketLog) << "Trying to open a socket which is already in " << state << " state.";
        return;
    }
    // A copy taken under the lock, so the owner's threads may change request_ while the socket
    // opens.
    QNetworkRequest request;
    {
        std::lock_guard lock(requestMutex_);
        request = request_;
    }
    qCDebug(WebSocketLog) << "opening with URL:" << request.url().toDisplayString(QUrl::RemovePassword);
    // Each opening gets a fresh Qt WebSocket, which tolerates no TLS error from an earlier
    // handshake and carries no earlier error or close code.
    createQtWebSocket();
    // opening_ numbers the openings, so a disconnect report queued for an earlier one is dropped
    // in scheduleDisconnectReport. The flags below describe this opening alone.
    ++opening_;
    disconnectReported_ = false;
    openedThisOpening_ = false;
    closedByUs_ = false;
    sslErrorsTolerated_ = false;
    webSocket_->open(request);
}

// Closes an open connection normally, or abandons an attempt under way and reports its end at
// once. With nothing to close, it tells the disconnected handler again with NoError.
void WebSocket::internalClose(QString const& reason)
{
    if (connected_) {
        qCDebug(WebSocketLog) << "Closing websocket with endReason: " << reason;
        closedByUs_ = true;
        webSocket_->close(QWebSocketProtocol::CloseCodeNormal, reason);
        return;
    }
    if (opening_ > 0 && !disconnectReported_) {
        if (webSocket_->state() == QAbstractSocket::UnconnectedState)
            return; // the end of this opening is being reported
        // An attempt under way is abandoned, and that is its end.
        qCDebug(WebSocketLog) << "Abandoning the connection attempt, endReason: " << reason;
        // The end is reported before abort, so any error or disconnection that abort signals finds
        // disconnectReported_ set and is dropped.
        webSocketDisconnected(NoError, {});
        webSocket_->abort();
        return;
    }
    qCDebug(WebSocketLog) << "Websocket is not available, already closed.";
    if (handlers_.has(&Handlers::disconnected))
        deliver(&Handlers::disconnected, "DisconnectedHandler returned", NoError);
    else
        qCCritical(WebSocketLog) << "disconnected handler is not set up correctly";
}

void WebSocket::internalSendBinaryMessage(QByteArray const& message, MessageSentHandler const& onSent)
{
    reportSent("binary", webSocket_->sendBinaryMessage(message), message.size(), onSent);
}

void WebSocket::internalSendTextMessage(QString const& message, MessageSentHandler const& onSent)
{
    // Compared with the UTF-8 size, because sendTextMessage counts bytes. For example, "é" is one
    // QString character but 2 bytes.
    qint64 const length = message.toUtf8().size();
    reportSent("text", webSocket_->sendTextMessage(message), length, onSent);
}

// A send is whole only when every byte was written; for example, 100 of 120 bytes gives false.
// onSent runs on the task queue, not on the Qt thread.
void WebSocket::reportSent(char const* kind, qint64 sent, qint64 length, MessageSentHandler const& onSent)
{
    bool const whole = sent == length;
    if (!whole)
        qCWarning(WebSocketLog) << "failed to send the whole" << kind << "message, only" << sent << "of" << length
                                << "Byte(s)";
    if (onSent)
        taskQueue_->push([onSent, whole](bool&, std::size_t) { onSent(whole); });
}

void WebSocket::internalPing(QByteArray const& payload)
{
    qCDebug(WebSocketLog) << "pinging with payload of" << payload.size() << "Byte(s)";
    webSocket_->ping(payload);
}

// Marks the proxy credentials in use as accepted and records the connection. It then logs the
// request's headers as loggedHeaderValue shows them and queues the connected handler.
void WebSocket::onWebSocketConnected()
{
    proxyAuthenticator_->credentialsAccepted();
    connected_ = true;
    openedThisOpening_ = true;

    QNetworkRequest const request = webSocket_->request();
    common::metrics::Record record(kConnectedTag);
    record.add("object", LogUtils::pointerToHex(this));
    // 1 when a proxy host is in use, else 0.
    record.add("proxy", proxyAuthenticator_->hostName().empty() ? 0 : 1);
    record.add("url", request.url().toString(QUrl::RemovePassword).toStdString());
    metricsCollector_.addRecord(std::move(record));

    qCDebug(WebSocketLog) << "Connected with the following (raw) headers:";
    for (QByteArray const& name : request.rawHeaderList())
        qCDebug(WebSocketLog).noquote() << "    Name: " + QString::fromUtf8(name) +
                                               " - Value: " + QString::fromUtf8(loggedHeaderValue(request, name));

    if (!handlers_.has(&Handlers::connected))
        return;
    // The handler set is held weakly, and the proxy details are read when the task runs, not now.
    // If the handler set has gone or its connected member is empty, nothing is called.
    taskQueue_->push([holder = std::weak_ptr<Handlers>(handlers_.current()), proxies = proxyAuthenticator_,
                      localAddress = webSocket_->localAddress().toString().toStdString()](bool&, std::size_t) {
        if (auto const current = holder.lock(); current && current->connected) {
            if (std::string const host = proxies->hostName(); !host.empty()) {
                qCInfo(WebSocketLog) << "Calling ConnectedHandler with proxy information";
                current->connected(host, proxies->port(), proxies->username(), proxies->password(), localAddress);
            } else {
                qCInfo(WebSocketLog) << "Calling ConnectedHandler without proxy information";
                current->connected({}, 0, {}, {}, localAddress);
            }
        }
        qCDebug(WebSocketLog) << "ConnectedHandler returned";
    });
}

// connected_ falls before the report is queued. An internalClose that runs in between therefore
// finds the socket unconnected with the end still unreported, and returns without acting.
void WebSocket::onWebSocketDisconnected()
{
    qCDebug(WebSocketLog) << "onWebSocketDisconnected";
    traceSocketState("onWebSocketDisconnected");
    connected_ = false;
    scheduleDisconnectReport();
}

// Mirrored into state_ for open's check on other threads.
void WebSocket::onWebSocketStateChanged(QAbstractSocket::SocketState state)
{
    state_ = state;
}

// The error and its text are captured now, because the socket may change before the queued report
// runs. The report is dropped if a newer opening has started or the end was already reported, for
// example by onWebSocketError. UnknownSocketError is reported as NoError.
void WebSocket::scheduleDisconnectReport()
{
    Error const error = toError(webSocket_->error());
    std::string const errorString = webSocket_->errorString().toStdString();
    std::uint64_t const opening = opening_;
    auto report = [this, error, errorString, opening] {
        if (opening != opening_ || disconnectReported_)
            return;
        traceSocketState("onWebSocketDisconnected after invokeMethod -");
        if (error == UnknownSocketError)
            webSocketDisconnected(NoError, {});
        else
            webSocketDisconnected(error, errorString);
    };
    if (!QMetaObject::invokeMethod(this, std::move(report), Qt::QueuedConnection))
        qCCritical(WebSocketLog) << "failed to call webSocketDisconnected";
}

void WebSocket::onWebSocketError(QAbstractSocket::SocketError error)
{
    // Once the end is reported, any further error of the same opening, such as one raised by
    // abort, is only traced.
    if (disconnectReported_) {
        logger_->trace("onWebSocketError after disconnect");
        return;
    }
    qCDebug(WebSocketLog) << "onWebSocketError";
    traceSocketState(("onWebSocketError error: " + errorToString(toError(error)) + ",").c_str());

    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        // Reported by the end of the connection and by the proxy's
        // challenge respectively.
        return;
    // A failed handshake is recorded as a transport error and then ends the opening like any other
    // error.
    case QAbstractSocket::SslHandshakeFailedError:
        sslErrorMetrics_.reportSslTransportError(requestUrl(), webSocket_->errorString().toStdString(), {});
        break;
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        // Moves the proxy to the next candidate for the next opening; this opening still ends
        // below.
        fallBackToNextProxy();
        break;
    default:
        break;
    }

    qCCritical(WebSocketLog) << "Websocket error:" << error;
    std::string const errorString = webSocket_->errorString().toStdString();
    // The error ends this opening. A socket it left half-open (a refused
    // upgrade keeps its connection) is dropped before the end is reported,
    // so that an owner who opens again on the report is not turned away.
    if (webSocket_->state() != QAbstractSocket::UnconnectedState)
        webSocket_->abort();
    // The error handler is queued before the disconnected handler, so the owner sees the error
    // first and then the end with the same Error.
    deliver(&Handlers::error, "ErrorHandler returned", toError(error));
    webSocketDisconnected(toError(error), errorString);
}

// Advances to the next candidate and counts the step for useProxyFor. When the candidates run out,
// the count restarts at zero and the proxy information is refreshed. The current proxy is applied
// again if one serves the request's host; otherwise the process's application proxy is turned off.
void WebSocket::fallBackToNextProxy()
{
    auto& proxies = *proxyAuthenticator_;
    if (proxies.nextProxy()) {
        qCDebug(WebSocketLog) << "Proxy cannot be reached, try the next one.";
        ++proxyFallbackSteps_;
        applyCurrentProxy();
        return;
    }
    proxyFallbackSteps_ = 0;
    qCDebug(WebSocketLog) << "ProxyNotFoundError";
    proxies.updateHostInformation();
    if (proxies.hasProxyInformationForUrl(requestUrl().host(QUrl::FullyDecoded).toStdWString())) {
        qCDebug(WebSocketLog) << "Proxy host information is reconfigured.";
        applyCurrentProxy();
    } else {
        qCDebug(WebSocketLog) << "Proxy is disabled.";
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
}

// Qt goes on with the handshake only when every error is tolerated, and then the metric names them
// all as ignored. Otherwise only the refused errors are recorded and passed to the SSL error
// handler.
void WebSocket::onWebSocketSslErrors(QList<QSslError> const& errors)
{
    qCCritical(WebSocketLog) << "SSL errors:" << errors;
    if (errors.isEmpty())
        return;
    QList<QSslError> refused;
    {
        std::lock_guard lock(requestMutex_);
        // For example, errors {SelfSignedCertificate, HostNameMismatch} with only
        // SelfSignedCertificate tolerated leave HostNameMismatch refused, so the handshake fails.
        refused = SslError::refusedErrors(errors, toleratedSslErrors_);
    }
    if (refused.isEmpty()) {
        qCWarning(WebSocketLog) << "ignoring SSL errors:" << errors;
        // Every error of this handshake is in the list; the next opening
        // starts with a fresh Qt WebSocket that tolerates nothing.
        webSocket_->ignoreSslErrors();
        sslErrorsTolerated_ = true;
        sslErrorMetrics_.reportIgnoredSslCertErrors(requestUrl(), errors, {});
        return;
    }
    // The handshake fails: the SSL errors first, then the error and the end.
    sslErrorMetrics_.reportSslCertErrors(requestUrl(), refused, {});
    deliver(&Handlers::sslError, nullptr, SslError::toErrorCodeVector(refused));
}

// answerProxyChallenge may answer Qt by itself. The owner is asked, with the proxy's host and
// port, only when the choice is left to the owner, after the authenticator notes that credentials
// are being requested.
void WebSocket::onWebSocketProxyAuthenticationRequired(QNetworkProxy const& proxy, QAuthenticator* authenticator)
{
    if (answerProxyChallenge(*proxyAuthenticator_, proxy, authenticator, WebSocketLog()) !=
        ProxyChallengeAnswer::AskOwner)
        return;
    proxyAuthenticator_->requestingCredentials();
    deliver(&Handlers::proxyAuthenticationRequired, nullptr, proxy.hostName().toStdString(), proxy.port());
}

void WebSocket::onWebSocketPong(quint64 elapsedMs, QByteArray const& payload)
{
    deliver(&Handlers::pong, nullptr, static_cast<std::uint64_t>(elapsedMs), toBytes(payload));
}

void WebSocket::onWebSocketTextMessageReceived(QString const& message)
{
    deliver(&Handlers::textMessage, nullptr, message.toStdString());
}

void WebSocket::onWebSocketBinaryMessageReceived(QByteArray const& message)
{
    deliver(&Handlers::binaryMessage, nullptr, toBytes(message));
}

// Reports the end of the current opening once: a disconnect metric with the error, close code and
// reason, then the peer's statement if one can be told, then the disconnected handler. A simulated
// shutdown reports HostNotFoundError and no statement, whatever the real end was.
void WebSocket::webSocketDisconnected(Error error, std::string const& errorString)
{
    if (disconnectReported_)
        return;
    disconnectReported_ = true;

    common::metrics::Record record(kDisconnectedTag);
    record.add("object", LogUtils::pointerToHex(this));
    record.add("proxy", proxyAuthenticator_->hostName().empty() ? 0 : 1);
    record.add("error", errorToString(error));
    record.add("errorstring", errorString);
    record.add("closecode", closeCodeToString(webSocket_->closeCode()));
    record.add("closereason", webSocket_->closeReason().toStdString());
    metricsCollector_.addRecord(std::move(record));

    if (!simulatedShutdown_)
        if (auto const statement = peerStatement(error, errorString))
            deliver(&Handlers::peerStatement, nullptr, *statement);
    deliver(&Handlers::disconnected, "DisconnectedHandler returned", simulatedShutdown_ ? HostNotFoundError : error);
}

// Tells what the peer itself said: the HTTP status of a refused upgrade, or the close code when
// this opening had connected and the owner did not ask to close. Any other end tells nothing.
std::optional<IWebSocket::PeerStatement> WebSocket::peerStatement(Error error, std::string const& errorString) const
{
    PeerStatement statement;
    if (error == ConnectionRefusedError && !openedThisOpening_) {
        // The network library tells a refused upgrade only in this text (the
        // process installs no translation of it); a refused TCP connection or
        // a proxy's answer reads otherwise.
        static std::regex const refused("Unhandled http status code: ([0-9]{3})");
        std::smatch match;
        if (!std::regex_search(errorString, match, refused))
            return std::nullopt;
        // For example, "Unhandled http status code: 403" gives refusedStatus 403. The pattern
        // takes exactly three digits, so stoi cannot overflow.
        statement.refusedStatus = std::stoi(match[1].str());
    } else if (openedThisOpening_ && !closedByUs_) {
        statement.closeCode = static_cast<int>(webSocket_->closeCode());
    } else {
        return std::nullopt;
    }
    // Over "wss" the upgrade goes out only once the TLS handshake has
    // verified the host's certificate, or tolerated its errors.
    statement.verified = webSocket_->requestUrl().scheme() == QLatin1String("wss") && !sslErrorsTolerated_;
    return statement;
}

// Does nothing below trace level, so the strings are built only when they will be logged.
void WebSocket::traceSocketState(char const* event) const
{
    if (logger_->getLevel() > common::LogLevel::trace)
        return;
    logger_->trace("%s webSocket->error: %s, webSocket->errorString: %s, closeCode: %s, closeReason: %s", event,
                   errorToString(toError(webSocket_->error())).c_str(), webSocket_->errorString().toUtf8().constData(),
                   closeCodeToString(webSocket_->closeCode()).c_str(), webSocket_->closeReason().toUtf8().constData());
}

// The password is removed so the URL can go into metrics; the copy is taken under the lock because
// the owner's threads set request_.
QUrl WebSocket::requestUrl() const
{
    std::lock_guard lock(requestMutex_);
    return request_.url().adjusted(QUrl::RemovePassword);
}

// ---- delivery ----

template <class Member, class... Arguments>
void WebSocket::deliver(Member Handlers::*member, char const* returnedLine, Arguments... arguments)
{
    // Skips an event whose handler is unset. Otherwise bind ties that handler member to the
    // arguments, moved in now on the Qt thread. The call runs later on the task queue and logs
    // returnedLine afterwards when one is given.
    if (!handlers_.has(member))
        return;
    taskQueue_->push([call = handlers_.bind(member, std::move(arguments)...), returnedLine](bool&, std::size_t) {
        call();
        if (returnedLine)
            qCDebug(WebSocketLog) << returnedLine;
    });
}
