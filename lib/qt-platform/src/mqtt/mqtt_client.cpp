/*
 * Runs one MQTT connection over a QSslSocket, taking calls from an owner thread and working on the
 * Qt thread the client is moved to. The owner's calls check the atomic state_ and queue
 * internalConnect, internalDisconnect, internalPublish or internalSubscribe; on the Qt thread, the
 * socket's and the MqttSession's signals move state_ between Connecting, Connected, Disconnecting
 * and Disconnected and report through the callbacks_ that storeCallback installs. Connection
 * parameters cross threads under parametersMutex_: requestedParameters_ takes every set,
 * activeParameters_ only while disconnected. cleanup() ends a link from any thread, releasing the
 * socket and session that internalConnect creates afresh and failing pending publishes.
 */
#include "mqtt/mqtt_client.h"

#include <utility>

#include <QAuthenticator>
#include <QMetaEnum>
#include <QNetworkProxy>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QThread>

#include "common/logging/ilogger.h"
#include "common/util/assertion.h"
#include "common/util/encoding.h"
#include "mqtt/mqtt_codec.h"
#include "mqtt/mqtt_session.h"
#include "proxy/proxy_use.h"
#include "qtcoreplatform/application_thread.h"
#include "qtcoreplatform/logging_categories.h"
#include "qtplatform/proxy_authenticator.h"
#include "qtplatform/unreachable_proxy.h"
#include "ssl/ssl_error_qt.h"

namespace {

// The ciphers offered, in order of preference (those the TLS library does
// not know are left out).
constexpr char const* kCipherNames[] = {
    "TLS_AES_128_GCM_SHA256",        "TLS_AES_256_GCM_SHA384",        "TLS_CHACHA20_POLY1305_SHA256",
    "ECDHE-RSA-AES128-GCM-SHA256",   "ECDHE-RSA-AES128-SHA256",       "ECDHE-RSA-AES128-SHA",
    "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-RSA-AES256-SHA384",       "ECDHE-RSA-AES256-SHA",
    "AES128-GCM-SHA256",             "AES128-SHA256",                 "AES128-SHA",
    "AES256-GCM-SHA384",             "AES256-SHA256",                 "AES256-SHA",
    "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-SHA256",     "ECDHE-ECDSA-AES128-SHA",
    "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-SHA384",     "ECDHE-ECDSA-AES256-SHA",
};

// The application protocol the broker expects on port 443, where it also
// serves other protocols.
constexpr char kApplicationProtocol[] = "x-amzn-mqtt-ca";
constexpr int kApplicationProtocolPort = 443;

QString qtString(std::string const& text)
{
    return QString::fromStdString(text);
}

// Looks the value up through Qt's meta-enum, so Enum must be registered with Qt's meta-object
// system; a value with no key yields "Unknown" rather than a null pointer.
template <class Enum>
char const* enumName(Enum value)
{
    char const* const name = QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value));
    return name ? name : "Unknown";
}

// "RemoteHostClosedError (1)".
std::string describeSocketError(QAbstractSocket::SocketError error)
{
    return std::string(enumName(error)) + " (" + std::to_string(static_cast<int>(error)) + ")";
}

// These errors reach the connect callback as ProxyConnectionFailed rather than ConnectionError;
// SocketAccessError counts among them.
bool isProxyFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- names ----

std::string toString(IMqttClient::ConnectionState state)
{
    // A value outside the four states falls out of the switch and is shown with its number, as
    // "Unknown(n)".
    switch (state) {
    case IMqttClient::Disconnected:
        return "Disconnected";
    case IMqttClient::Connecting:
        return "Connecting";
    case IMqttClient::Connected:
        return "Connected";
    case IMqttClient::Disconnecting:
        return "Disconnecting";
    }
    return "Unknown(" + std::to_string(static_cast<std::int32_t>(state)) + ")";
}

std::string toString(IMqttClient::ReasonCode reason)
{
    switch (reason) {
// Each listed code expands to a case that returns its enumerator's name, so Success gives
// "Success"; a value that no case names, such as a raw broker byte cast in, reaches the fallback
// below as "UnknownReason(n)".
#define HELMORA_REASON_NAME(name)                                                                                      \
    case IMqttClient::name:                                                                                            \
        return #name;
        HELMORA_REASON_NAME(Success)
        HELMORA_REASON_NAME(SubscriptionQoSLevel1)
        HELMORA_REASON_NAME(SubscriptionQoSLevel2)
        HELMORA_REASON_NAME(NoMatchingSubscriber)
        HELMORA_REASON_NAME(NoSubscriptionExisted)
        HELMORA_REASON_NAME(ContinueAuthentication)
        HELMORA_REASON_NAME(ReAuthenticate)
        HELMORA_REASON_NAME(UnspecifiedError)
        HELMORA_REASON_NAME(MalformedPacket)
        HELMORA_REASON_NAME(ProtocolError)
        HELMORA_REASON_NAME(ImplementationSpecificError)
        HELMORA_REASON_NAME(UnsupportedProtocolVersion)
        HELMORA_REASON_NAME(InvalidClientId)
        HELMORA_REASON_NAME(InvalidUserNameOrPassword)
        HELMORA_REASON_NAME(NotAuthorized)
        HELMORA_REASON_NAME(ServerNotAvailable)
        HELMORA_REASON_NAME(ServerBusy)
        HELMORA_REASON_NAME(ClientBanned)
        HELMORA_REASON_NAME(InvalidAuthenticationMethod)
        HELMORA_REASON_NAME(InvalidTopicFilter)
        HELMORA_REASON_NAME(InvalidTopicName)
        HELMORA_REASON_NAME(MessageIdInUse)
        HELMORA_REASON_NAME(MessageIdNotFound)
        HELMORA_REASON_NAME(PacketTooLarge)
        HELMORA_REASON_NAME(QuotaExceeded)
        HELMORA_REASON_NAME(InvalidPayloadFormat)
        HELMORA_REASON_NAME(RetainNotSupported)
        HELMORA_REASON_NAME(QoSNotSupported)
        HELMORA_REASON_NAME(UseAnotherServer)
        HELMORA_REASON_NAME(ServerMoved)
        HELMORA_REASON_NAME(SharedSubscriptionsNotSupported)
        HELMORA_REASON_NAME(ExceededConnectionRate)
        HELMORA_REASON_NAME(SubscriptionIdsNotSupported)
        HELMORA_REASON_NAME(WildCardSubscriptionsNotSupported)
        HELMORA_REASON_NAME(AlreadySubscribed)
        HELMORA_REASON_NAME(NotConnected)
        HELMORA_REASON_NAME(DisconnectTimeout)
#undef HELMORA_REASON_NAME
    }
    return "UnknownReason(" + std::to_string(static_cast<std::int32_t>(reason)) + ")";
}

// An object held with this deleter is passed to deleteOnItsThread rather than being deleted by
// whichever thread drops the last reference.
void MqttClient::DeleteLater::operator()(QObject* object) const
{
    deleteOnItsThread(object);
}

// ---- life ----

MqttClient::MqttClient(QThread* thread, std::shared_ptr<ProxyAuthenticator> proxyAuthenticator, Timing timing)
    : proxyAuthenticator_(std::move(proxyAuthenticator)),
      timing_(timing),
      logger_(common::ILogger::create("MqttClient")),
      metricsCollector_(logger_.get()),
      sslErrorMetrics_(metricsCollector_)
{
    BOOST_ASSERT_MSG(thread, "Thread should not be null");
    // Children, so that they move to the Qt thread with the client.
    connectTimer_.setParent(this);
    disconnectTimer_.setParent(this);
    // Both timers are single-shot, so each start bounds exactly one attempt or one disconnect.
    connectTimer_.setSingleShot(true);
    disconnectTimer_.setSingleShot(true);
    // The timeout lambdas are direct connections in the timers' own thread, which after the move
    // is the client's Qt thread; there they run with the state that only that thread changes.
    connect(&connectTimer_, &QTimer::timeout, &connectTimer_, [this] { onConnectTimeout(); }, Qt::DirectConnection);
    connect(&disconnectTimer_, &QTimer::timeout, &disconnectTimer_, [this] { onDisconnectTimeout(); },
            Qt::DirectConnection);
    if (thread)
        moveToThread(thread);
}

MqttClient::~MqttClient()
{
    // cleanup() does its work on the Qt thread and blocks if the destructor runs on another
    // thread.
    cleanup();
}

void MqttClient::requestDelete()
{
    qCDebug(MqttClientLog) << "requestDelete";
    // Callbacks are cleared first, blocking on the Qt thread, so the disconnect below reports to
    // nobody; a client that is still linked is then disconnected with a blocking hand-over before
    // its deletion is queued.
    clearCallbacks();
    if (state_.load() != Disconnected)
        disconnectFromServer(true);
    deleteOnItsThread(this);
}

// ---- the owner's operations ----

void MqttClient::setConnectionParameters(ConnectionParameters const& parameters)
{
    // requestedParameters_ always takes the new set, but activeParameters_ follows only while
    // Disconnected; in Connecting or Connected, connectToServer compares the two sets and refuses
    // a connect to different ones.
    std::lock_guard lock(parametersMutex_);
    requestedParameters_ = parameters;
    auto const state = state_.load();
    if (state == Disconnected) {
        activeParameters_ = parameters;
        return;
    }
    qCWarning(MqttClientLog) << "Cannot set connection parameters to" << qtString(parameters.host) << ", while"
                             << (state == Connected ? "connected to" : "connecting to")
                             << qtString(activeParameters_.host);
}

IMqttClient::ErrorCode MqttClient::connectToServer(std::string const& clientId)
{
    // state_ is read once before the lock; the two parameter sets are compared under
    // parametersMutex_, because setConnectionParameters may change them from another thread.
    auto const state = state_.load();
    bool same = false;
    QString requestedHost;
    QString activeHost;
    {
        std::lock_guard lock(parametersMutex_);
        same = requestedParameters_ == activeParameters_;
        requestedHost = qtString(requestedParameters_.host);
        activeHost = qtString(activeParameters_.host);
    }
    // Example: the client is connected to host A, then setConnectionParameters is called with B.
    // requestedParameters_ now holds B while activeParameters_ still holds A, so same is false and
    // AlreadyConnected is returned without any callback. Asking again for A instead fires the
    // connect callback with NoError at once.
    switch (state) {
    case Connecting:
        if (same) {
            qCWarning(MqttClientLog) << "Already connecting to" << activeHost;
            return NoError;
        }
        qCWarning(MqttClientLog) << "Cannot connect to" << requestedHost << ", a connect is still pending to"
                                 << activeHost;
        return ConnectPending;
    case Connected:
        if (same) {
            qCWarning(MqttClientLog) << "Already connected to" << activeHost;
            invokeCallback(&Callbacks::connect, NoError, std::string(), std::string());
            return NoError;
        }
        qCWarning(MqttClientLog) << "Cannot connect to" << requestedHost << ", already connected to" << activeHost;
        return AlreadyConnected;
    case Disconnected:
    case Disconnecting:
        break;
    }
    // From Disconnected or Disconnecting, the state becomes Connecting before the Qt thread acts,
    // so a second call now gets one of the Connecting answers above.
    state_.exchange(Connecting);
    {
        std::lock_guard lock(parametersMutex_);
        clientId_ = clientId;
    }
    // If the event queue refuses the call, the state returns to Disconnected, so the client is not
    // left waiting for a connect that never runs.
    if (!QMetaObject::invokeMethod(this, [this] { internalConnect(); }, Qt::QueuedConnection)) {
        qCCritical(MqttClientLog) << "Failed to call internalConnect";
        state_.exchange(Disconnected);
        return InvokeFailed;
    }
    return NoError;
}

void MqttClient::disconnectFromServer(bool blocking)
{
    // Only Connecting and Connected go on; the other two states log and return without any
    // callback.
    switch (state_.load()) {
    case Disconnected:
        qCWarning(MqttClientLog) << "Cannot disconnect, not connected";
        return;
    case Disconnecting:
        qCWarning(MqttClientLog) << "Already disconnecting";
        return;
    case Connecting:
    case Connected:
        break;
    }
    // The state turns Disconnecting at once, so publish and subscribe refuse from now on, and
    // handleSocketError treats a later socket error as the end of the disconnect.
    state_.exchange(Disconnecting);
    // A blocking hand-over from the Qt thread itself would wait for ever.
    if (blocking && QThread::currentThread() == thread()) {
        internalDisconnect();
        return;
    }
    // With blocking set and called from another thread, the caller waits until internalDisconnect
    // has run on the Qt thread, not until the link has closed.
    if (!QMetaObject::invokeMethod(this, [this] { internalDisconnect(); },
                                   blocking ? Qt::BlockingQueuedConnection : Qt::QueuedConnection))
        qCCritical(MqttClientLog) << "Failed to call internalDisconnect";
}

IMqttClient::ConnectionState MqttClient::getConnectionState() const
{
    return state_.load();
}

bool MqttClient::publish(std::string const& topic, std::string const& message, ResultCallback publishCallback, QoS qos,
                         std::string const& correlationData)
{
    // Outside Connected, the refusal is reported synchronously on the caller's thread, through the
    // callback when one is given; without a callback, the assertion flags the call instead.
    if (auto const state = state_.load(); state != Connected) {
        qCWarning(MqttClientLog) << "Cannot publish, MQTT client connection state:" << qtString(toString(state));
        if (publishCallback)
            publishCallback(false, NotConnected);
        else
            BOOST_ASSERT_MSG(false, "Cannot publish, MQTT client is not connected.");
        return false;
    }
    // The topic is converted and message and correlationData are copied into the closure, so the
    // caller's strings may go as soon as this returns; internalPublish checks the session again,
    // since the link may end before the queued call runs.
    if (!QMetaObject::invokeMethod(
            this,
            [this, topic = qtString(topic), message, publishCallback = std::move(publishCallback), qos,
             correlationData] { internalPublish(topic, message, publishCallback, qos, correlationData); },
            Qt::QueuedConnection)) {
        qCCritical(MqttClientLog) << "Failed to call internalPublish";
        return false;
    }
    return true;
}

bool MqttClient::subscribe(std::string const& topic, ResultCallback subscribeCallback, MsgCallback messageCallback,
                           QoS qos)
{
    if (auto const state = state_.load(); state != Connected) {
        qCWarning(MqttClientLog) << "Cannot subscribe, MQTT client connection state:" << qtString(toString(state));
        if (subscribeCallback)
            subscribeCallback(false, NotConnected);
        else
            BOOST_ASSERT_MSG(false, "Cannot subscribe, MQTT client is not connected.");
        return false;
    }
    // As with publish, the queued call holds its own copies and is checked again on the Qt thread.
    if (!QMetaObject::invokeMethod(
            this,
            [this, topic = qtString(topic), subscribeCallback = std::move(subscribeCallback),
             messageCallback = std::move(messageCallback),
             qos] { internalSubscribe(topic, subscribeCallback, messageCallback, qos); },
            Qt::QueuedConnection)) {
        qCCritical(MqttClientLog) << "Failed to call internalSubscribe";
        return false;
    }
    return true;
}

// Member points to a field of Callbacks, so one template serves each of the four setters;
// callbacks_.set runs on the Qt thread, where callbacks_ is read.
template <class Callback>
void MqttClient::storeCallback(Callback Callbacks::*member, Callback callback, char const* failureLine)
{
    // Queued behind every earlier call, so a callback set before a connect
    // is in place when the connect runs.
    if (!QMetaObject::invokeMethod(
            this, [this, member, callback = std::move(callback)] { callbacks_.set(member, callback); },
            Qt::QueuedConnection))
        qCCritical(MqttClientLog) << failureLine;
}

void MqttClient::setConnectCallback(ConnectCallback callback)
{
    storeCallback(&Callbacks::connect, std::move(callback), "Failed to set connect callback, invokeMethod failed.");
}

void MqttClient::setDisconnectCallback(DisconnectCallback callback)
{
    storeCallback(&Callbacks::disconnect, std::move(callback),
                  "Failed to set disconnect callback, invokeMethod failed.");
}

void MqttClient::setErrorCallback(ErrorCallback callback)
{
    storeCallback(&Callbacks::error, std::move(callback), "Failed to set error callback, invokeMethod failed.");
}

void MqttClient::setProxyAuthenticationRequiredHandler(ProxyAuthenticationRequiredHandler handler)
{
    storeCallback(&Callbacks::proxyAuthenticationRequired, std::move(handler),
                  "Failed to set proxy authentication required handler, invokeMethod failed.");
}

void MqttClient::clearCallbacks()
{
    qCDebug(MqttClientLog) << "clearCallbacks";
    // Runs blocking on the Qt thread, so once this returns callbacks_ is empty, the subscriptions
    // and their message callbacks are gone, and pending publish callbacks have been dropped
    // without being called.
    runOnQtThread(
        [this] {
            callbacks_.reset();
            dropSubscriptionsAndResults();
        },
        "internalClearCallbacks");
}

// ---- helpers ----

void MqttClient::runOnQtThread(std::function<void()> const& body, char const* name)
{
    // On the Qt thread the body runs directly; from another thread it is queued and the caller
    // blocks until it has run. If the queue refuses it, the body does not run at all and only a
    // log line records that.
    if (QThread::currentThread() == thread()) {
        body();
        return;
    }
    if (!QMetaObject::invokeMethod(this, body, Qt::BlockingQueuedConnection))
        qCCritical(MqttClientLog) << "Failed to call" << name;
}

template <class Member, class... Arguments>
void MqttClient::invokeCallback(Member Callbacks::*member, Arguments const&... arguments)
{
    // The callback is fetched into a local and called only when it is non-empty; an unset callback
    // silently drops the event.
    if (auto const callback = callbacks_.get(member))
        callback(arguments...);
}

IMqttClient::ConnectionParameters MqttClient::activeParameters() const
{
    // The whole set is copied out under the lock, so the Qt thread never reads it while the owner
    // is assigning it.
    std::lock_guard lock(parametersMutex_);
    return activeParameters_;
}

QString MqttClient::activeHost() const
{
    std::lock_guard lock(parametersMutex_);
    return qtString(activeParameters_.host);
}

// ---- connecting, on the Qt thread ----

void MqttClient::internalConnect()
{
    // A disconnect timer still running is stopped, so it cannot abort the new attempt.
    disconnectTimer_.stop();
    // The socket and the session are created only when absent, that is on first use or after
    // cleanup; a pair that already exists keeps the signal links connectSignals made for it.
    if (!session_) {
        sslSocket_.reset(new QSslSocket());
        session_.reset(new MqttSession());
        connectSignals();
    }
    // The connect timer starts before the early return below, so an attempt that waits for an old
    // link to close still ends in ConnectTimeout if that link never closes.
    connectTimer_.start(timing_.connectTimeout);
    // A link still closing ends this attempt when it is gone.
    if (session_->state() != MqttSession::Disconnected)
        return;

    auto const parameters = activeParameters();
    QString clientId;
    {
        std::lock_guard lock(parametersMutex_);
        clientId = qtString(clientId_);
    }
    auto const port = static_cast<quint16>(parameters.port);
    qCDebug(MqttClientLog).noquote() << "MQTT client connecting to" << qtString(parameters.host) << ":" << port;
    // Configuration and proxy are set before connectToHostEncrypted, which connects and then runs
    // the TLS handshake; the encrypted signal then leads to onEncrypted and the MQTT connect.
    sslSocket_->setSslConfiguration(mqttSslConfiguration(parameters));
    setupProxy(parameters.host);
    session_->setClientId(clientId);
    session_->setKeepAlive(timing_.keepAlive);
    sslSocket_->connectToHostEncrypted(qtString(parameters.host), port, QIODevice::ReadWrite,
                                       QAbstractSocket::AnyIPProtocol);
}

QSslConfiguration mqttSslConfiguration(IMqttClient::ConnectionParameters const& parameters)
{
    // The default configuration holds the CAs the process trusts.
    auto configuration = QSslConfiguration::defaultConfiguration();
    // An empty certificate or key is only logged, and the handshake then goes on without that part
    // of the client identity; a PEM that does not parse is logged and still set, as a null object.
    if (parameters.certificate.empty()) {
        qCWarning(MqttClientLog) << "Certificate is empty";
    } else {
        QSslCertificate const certificate(QByteArray::fromStdString(parameters.certificate), QSsl::Pem);
        if (certificate.isNull())
            qCWarning(MqttClientLog) << "Failed to set certificate";
        configuration.setLocalCertificate(certificate);
    }
    if (parameters.privateKey.empty()) {
        qCWarning(MqttClientLog) << "Private key is empty";
    } else {
        // The key is read as an RSA private key in PEM form, with an empty pass phrase.
        QSslKey const key(QByteArray::fromStdString(parameters.privateKey), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey,
                          QByteArray());
        if (key.isNull())
            qCWarning(MqttClientLog) << "Failed to set private key";
        configuration.setPrivateKey(key);
    }
    // Only TLS 1.2 and later are allowed, and the peer's certificate must verify; onSslErrors then
    // refuses any error it reports.
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);

    // Each name is looked up in the TLS backend, and a null QSslCipher means the backend does not
    // know it, so it is skipped; if none is known, the configuration keeps the default list.
    QList<QSslCipher> ciphers;
    for (char const* name : kCipherNames)
        if (QSslCipher const cipher(QString::fromLatin1(name)); !cipher.isNull())
            ciphers.append(cipher);
    if (ciphers.isEmpty()) {
        qCWarning(MqttClientLog) << "Cipher list is empty";
    } else {
        qCDebug(MqttClientLog) << "Setting ciphers" << ciphers;
        configuration.setCiphers(ciphers);
    }
    // Only on port 443 is the application protocol offered through ALPN; on any other port the
    // configuration offers none.
    if (parameters.port == kApplicationProtocolPort)
        configuration.setAllowedNextProtocols({QByteArray(kApplicationProtocol)});
    return configuration;
}

void MqttClient::setupProxy(std::string const& host)
{
    // The settings are read afresh for every attempt, as they may change;
    // without any proxy the link goes direct.
    proxies_ = proxiesFor(*proxyAuthenticator_, common::util::toWideString(host));
    // proxyIndex_ starts at the first candidate; tryNextProxy moves it on when a proxy cannot be
    // reached.
    proxyIndex_ = 0;
    useCurrentProxy();
}

void MqttClient::useCurrentProxy()
{
    // Past the end of the list, including when the list is empty, the socket is given NoProxy,
    // which also overrides any application-wide proxy for this socket.
    if (proxyIndex_ >= proxies_.size()) {
        sslSocket_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    }
    QNetworkProxy proxy = proxies_[proxyIndex_];
    qCDebug(MqttClientLog).noquote() << "Using proxy"
                                     << (proxy.type() == QNetworkProxy::NoProxy
                                             ? QStringLiteral("DIRECT")
                                             : proxy.hostName() + ':' + QString::number(proxy.port()));
    auto& proxies = *proxyAuthenticator_;
    // Stored credentials are attached only to a real proxy, only when a user name or password is
    // stored, and only while canUseCachedCredentials allows it; credentialsTried records their
    // use, and the connected signal later reports them accepted.
    if (proxy.type() != QNetworkProxy::NoProxy && (!proxies.username().empty() || !proxies.password().empty()) &&
        proxies.canUseCachedCredentials()) {
        proxies.credentialsTried();
        proxy.setUser(QString::fromStdWString(proxies.username()));
        proxy.setPassword(QString::fromStdWString(proxies.password()));
    }
    sslSocket_->setProxy(proxy);
}

bool MqttClient::tryNextProxy(QAbstractSocket::SocketError error)
{
    // Only an error that isUnreachableProxy accepts, with a further candidate left, moves on. With
    // candidates [A, B], a failure on A (index 0) tries B; a failure on B returns false, so the
    // caller reports the error.
    if (!isUnreachableProxy(error) || proxyIndex_ + 1 >= proxies_.size())
        return false;
    auto const& failed = proxies_[proxyIndex_];
    qCWarning(MqttClientLog) << "proxy" << failed.hostName() << failed.port() << "cannot be reached:" << error
                             << ", trying the next proxy candidate";
    ++proxyIndex_;
    // Not inside the socket's own error signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The queued retry is dropped if the attempt ended, or the socket was released, in the
            // meantime.
            if (state_.load() != Connecting || !sslSocket_)
                return;
            auto const parameters = activeParameters();
            // Each candidate gets its own full connect time-out.
            connectTimer_.start(timing_.connectTimeout);
            useCurrentProxy();
            sslSocket_->connectToHostEncrypted(qtString(parameters.host), static_cast<quint16>(parameters.port),
                                               QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        },
        Qt::QueuedConnection);
    return true;
}

void MqttClient::connectSignals()
{
    // Links are made once for each socket and session pair, right after the pair is created;
    // cleanup cuts them before the pair is released.
    QSslSocket* const socket = sslSocket_.get();
    connect(socket, &QSslSocket::connected, this, [this] {
        qCDebug(MqttClientLog) << "SSL socket connected";
        // Reaching the connected state counts as the proxy having accepted the credentials that
        // were tried.
        proxyAuthenticator_->credentialsAccepted();
    });
    connect(socket, &QSslSocket::encrypted, this, &MqttClient::onEncrypted);
    connect(socket, qOverload<QList<QSslError> const&>(&QSslSocket::sslErrors), this, &MqttClient::onSslErrors);
    connect(socket, &QSslSocket::proxyAuthenticationRequired, this, &MqttClient::onProxyAuthenticationRequired);
    connect(socket, &QSslSocket::disconnected, this, [this] {
        qCDebug(MqttClientLog) << "SSL socket disconnected";
        handleDisconnected();
    });
    connect(socket, &QSslSocket::errorOccurred, this, &MqttClient::handleSocketError);
    connect(socket, &QSslSocket::stateChanged, this, [](QAbstractSocket::SocketState state) {
        qCDebug(MqttClientLog) << "SSL Socket state changed to" << state;
    });

    MqttSession* const session = session_.get();
    connect(session, &MqttSession::connected, this, &MqttClient::onSessionConnected);
    // A restored broker session stops the connect timer and reports NoError to the connect
    // callback, as onSessionConnected does.
    connect(session, &MqttSession::brokerSessionRestored, this, [this] {
        qCDebug(MqttClientLog) << "brokerSessionRestored";
        connectTimer_.stop();
        invokeCallback(&Callbacks::connect, NoError, std::string(), std::string());
    });
    connect(session, &MqttSession::disconnected, this, [this] {
        qCDebug(MqttClientLog) << "Disconnected from host" << activeHost();
        handleDisconnected();
    });
    connect(session, &MqttSession::stateChanged, this,
            [](MqttSession::State state) { qCDebug(MqttClientLog) << "State changed to" << state; });
    // Any session error stops the connect timer, so that attempt no longer ends in ConnectTimeout.
    connect(session, &MqttSession::errorChanged, this, [this](MqttSession::Error error) {
        qCInfo(MqttClientLog).nospace() << "Error changed to " << error;
        if (error != MqttSession::NoError)
            connectTimer_.stop();
    });
    // The broker's reason code is passed on to the waiting publish callback; the status value
    // itself is not used.
    connect(session, &MqttSession::messageStatusChanged, this,
            [this](qint32 id, MqttSession::MessageStatus, std::uint8_t reasonCode) {
                onMessageStatusChanged(id, reasonCode);
            });
}

void MqttClient::onEncrypted()
{
    qCDebug(MqttClientLog) << "SSL handshake finished";
    qCDebug(MqttClientLog) << "Using cipher" << sslSocket_->sessionCipher();
    // The session gets the socket as its transport only after the handshake, and then sends its
    // MQTT connect; the session's connected signal completes the attempt.
    session_->setTransport(sslSocket_.get());
    session_->connectToHost();
}

void MqttClient::onSslErrors(QList<QSslError> const& errors)
{
    connectTimer_.stop();
    qCWarning(MqttClientLog) << "SSL socket errors:" << errors;
    // The client tolerates no certificate error.
    sslErrorMetrics_.reportSslCertErrors(activeParameters().host, SslError::refusedErrors(errors, {}), {});
    // Not ignored: the handshake fails, and the socket error that follows
    // finds the attempt over.
    state_.exchange(Disconnected);
    // The owner therefore hears ConnectionError rather than SslHandshakeFailed for a certificate
    // that does not verify, because handleSocketError later finds the state already Disconnected
    // and reports nothing.
    invokeCallback(&Callbacks::connect, ConnectionError, std::string(), std::string());
}

void MqttClient::onProxyAuthenticationRequired(QNetworkProxy const& proxy, QAuthenticator* authenticator)
{
    auto const answer = answerProxyChallenge(*proxyAuthenticator_, proxy, authenticator, MqttClientLog());
    // Cached credentials were handed to the authenticator, so the proxy handshake goes on and
    // nothing else changes.
    if (answer == ProxyChallengeAnswer::CachedCredentials)
        return;
    // The attempt is dropped without a connect callback; the owner hears of
    // it through the handler, once per request for credentials.
    state_.exchange(Disconnected);
    sslSocket_->disconnectFromHost();
    connectTimer_.stop();
    // For any answer other than AskOwner, the attempt ends silently here; with AskOwner, the
    // handler receives the proxy's host and port, if a handler is set.
    if (answer != ProxyChallengeAnswer::AskOwner)
        return;
    if (auto const handler = callbacks_.get(&Callbacks::proxyAuthenticationRequired)) {
        proxyAuthenticator_->requestingCredentials();
        handler(proxy.hostName().toStdString(), proxy.port());
    }
}

void MqttClient::onSessionConnected()
{
    // The broker accepted the MQTT connect; only now does the state become Connected, which
    // publish and subscribe require.
    state_.exchange(Connected);
    connectTimer_.stop();
    qCDebug(MqttClientLog) << "Connected to host" << activeHost();
    invokeCallback(&Callbacks::connect, NoError, std::string(), std::string());
}

void MqttClient::handleSocketError(QAbstractSocket::SocketError error)
{
    connectTimer_.stop();
    QString const errorText = sslSocket_->errorString();
    // A failed handshake is counted in the metrics before anything else, whatever the state.
    if (error == QAbstractSocket::SslHandshakeFailedError)
        sslErrorMetrics_.reportSslTransportError(activeParameters().host, errorText.toStdString(), {});

    // During a disconnect, any socket error ends it: cleanup releases everything and the owner
    // hears UnspecifiedError instead of Success.
    if (state_.load() == Disconnecting) {
        cleanup();
        invokeCallback(&Callbacks::disconnect, UnspecifiedError);
        return;
    }
    if (error == QAbstractSocket::ProxyAuthenticationRequiredError)
        return; // the challenge has been answered
    qCWarning(MqttClientLog) << "socket error occurred:" << error << "," << errorText;

    if (state_.load() == Connecting && tryNextProxy(error))
        return;

    // The objects stay: a link that was up ends with the disconnected
    // signal that follows, and an attempt reuses them.
    auto const state = state_.exchange(Disconnected);
    // The exchange returns the state from before the error. Connecting reports to the connect
    // callback with a code chosen below, Connected reports to the error callback, and
    // Disconnected, as after onSslErrors or a proxy challenge, reports to nobody.
    if (state == Connecting && callbacks_.has(&Callbacks::connect)) {
        // Example: a refused proxy gives ProxyConnectionFailed, a failed handshake gives
        // SslHandshakeFailed, and anything else gives ConnectionError; the other two arguments are
        // the enum name with its number and the socket's error text.
        ErrorCode code = ConnectionError;
        if (isProxyFailure(error)) {
            qCDebug(MqttClientLog) << "Proxy connect failed with error" << error;
            code = ProxyConnectionFailed;
        } else if (error == QAbstractSocket::SslHandshakeFailedError) {
            qCInfo(MqttClientLog) << "SSL Handshake error";
            code = SslHandshakeFailed;
        }
        invokeCallback(&Callbacks::connect, code, describeSocketError(error), errorText.toStdString());
    } else if (state == Connected) {
        invokeCallback(&Callbacks::error, ConnectionError);
    }
}

void MqttClient::handleDisconnected()
{
    // The state and the session's CONNACK reason code are read before cleanup, which releases the
    // session and sets the state to Disconnected.
    auto const state = state_.load();
    std::optional<std::uint8_t> reason;
    if (session_)
        reason = session_->connackReasonCode();
    cleanup();

    // A NotAuthorized code from the broker overrides the state: the owner hears a disconnect with
    // NotAuthorized, even when this was a connect attempt.
    if (reason == static_cast<std::uint8_t>(NotAuthorized)) {
        qCInfo(MqttClientLog) << "Not authorized to connect to the server, because it was removed from the console "
                                 "while the device was offline";
        invokeCallback(&Callbacks::disconnect, NotAuthorized);
        return;
    }
    if (reason && *reason != 0)
        qCDebug(MqttClientLog) << "Server connection property reason code:" << *reason;

    // Otherwise the earlier state picks the report: a requested disconnect ends in Success, a
    // failed attempt in a ConnectionError connect callback, and a dropped live link in
    // UnspecifiedError.
    switch (state) {
    case Disconnecting:
        invokeCallback(&Callbacks::disconnect, Success);
        break;
    case Connecting:
        invokeCallback(&Callbacks::connect, ConnectionError, std::string(), std::string());
        break;
    case Disconnected:
        qCDebug(MqttClientLog) << "Already in disconnected state";
        break;
    case Connected:
        invokeCallback(&Callbacks::disconnect, UnspecifiedError);
        break;
    }
}

// ---- disconnecting, on the Qt thread ----

void MqttClient::internalDisconnect()
{
    connectTimer_.stop();
    // A session past Disconnected gets an MQTT disconnect bounded by disconnectTimeout;
    // subscriptions and pending publishes are dropped first without calling their callbacks, and
    // handleDisconnected later sees the Disconnecting state.
    if (session_ && session_->state() != MqttSession::Disconnected) {
        qCDebug(MqttClientLog) << "Disconnecting in state" << session_->state();
        disconnectTimer_.start(timing_.disconnectTimeout);
        dropSubscriptionsAndResults();
        session_->disconnectFromHost(); // the link's end reports Success
        return;
    }
    if (state_.load() == Disconnected)
        return; // the link ended meanwhile
    // A socket that is unconnected has nothing to wait for, so it is aborted and released, and the
    // owner hears DisconnectTimeout at once.
    if (sslSocket_ && sslSocket_->state() == QAbstractSocket::UnconnectedState) {
        qCInfo(MqttClientLog) << "Aborting SSL socket connection";
        sslSocket_->abort();
        cleanup();
        invokeCallback(&Callbacks::disconnect, DisconnectTimeout);
        return;
    }
    // A socket still connecting or in the handshake is closed within socketDisconnectTimeout; its
    // disconnected or error signal then finishes the disconnect.
    if (sslSocket_ && sslSocket_->isValid()) {
        qCDebug(MqttClientLog).nospace() << "Disconnecting SSL socket (state " << sslSocket_->state() << ")";
        disconnectTimer_.start(timing_.socketDisconnectTimeout);
        sslSocket_->disconnectFromHost();
        return;
    }
    // With no usable socket, nothing is left to wait for, so the owner hears UnspecifiedError.
    cleanup();
    invokeCallback(&Callbacks::disconnect, UnspecifiedError);
}

void MqttClient::onConnectTimeout()
{
    // The attempt outlasted connectTimeout: everything is released and the owner hears
    // ConnectTimeout.
    cleanup();
    invokeCallback(&Callbacks::connect, ConnectTimeout, std::string(), std::string());
}

void MqttClient::onDisconnectTimeout()
{
    qCCritical(MqttClientLog) << "Disconnect timeout";
    // Released first, so that the abort reports nothing of its own.
    QPointer<QSslSocket> const socket = sslSocket_.get();
    cleanup();
    // The QPointer is null if the release already destroyed the socket, so abort is called only on
    // a live one.
    if (socket)
        socket->abort();
    invokeCallback(&Callbacks::disconnect, DisconnectTimeout);
}

void MqttClient::dropSubscriptionsAndResults()
{
    // Subscription signals are cut before the map is cleared, so no message or state change
    // reaches a dropped entry; unlike cleanup, this discards pending publish callbacks without
    // calling them.
    for (auto const& [topic, subscription] : subscriptions_)
        if (subscription)
            subscription->disconnect(this);
    subscriptions_.clear();
    pendingPublishes_.clear();
}

// The end of a link: no further signal of the socket or the session
// reaches the client, both timers stop, the subscriptions are forgotten,
// the socket and the session are released and the state is Disconnected.
// Publish results still pending are reported as (false, NotConnected), so
// that none waits for ever and no later message that reuses an id reaches
// an old caller.
void MqttClient::cleanup()
{
    runOnQtThread(
        [this] {
            if (sslSocket_)
                sslSocket_->disconnect(this);
            if (session_)
                session_->disconnect(this);
            connectTimer_.stop();
            disconnectTimer_.stop();
            for (auto const& [topic, subscription] : subscriptions_)
                if (subscription)
                    subscription->disconnect(this);
            subscriptions_.clear();
            // Publish callbacks are taken out before the reset and called last, so a callback that
            // calls back into the client finds it already Disconnected with an empty map.
            auto const orphaned = std::exchange(pendingPublishes_, {});
            session_.reset(); // before the socket it speaks over
            sslSocket_.reset();
            state_.exchange(Disconnected);
            for (auto const& [id, callback] : orphaned)
                callback(false, NotConnected);
        },
        "internalCleanup");
}

// ---- publishing and subscribing, on the Qt thread ----

void MqttClient::internalPublish(QString const& topic, std::string const& message, ResultCallback publishCallback,
                                 quint8 qos, std::string const& correlationData)
{
    // The session is checked again, because the link may have ended between publish() and this
    // queued call.
    if (!session_ || session_->state() != MqttSession::Connected) {
        if (publishCallback)
            publishCallback(false, NotConnected);
        return;
    }
    // id is -1 when the session refuses the message; without a callback, neither the refusal nor
    // the id is reported.
    qint32 const id = session_->publish(topic, message, qos, correlationData);
    if (!publishCallback)
        return;
    if (id == -1) {
        auto const& refusal = session_->refusal();
        qCCritical(MqttClientLog).nospace() << "Failed to publish message on topic " << topic << ": "
                                            << refusal.reason.c_str();
        publishCallback(false, static_cast<ReasonCode>(refusal.reasonCode));
        return;
    }
    // QoS 0 gets no acknowledgement, so success is reported as soon as the session takes the
    // message; QoS 1 and 2 wait in pendingPublishes_ until onMessageStatusChanged or cleanup.
    if (qos == AtMostOnce) {
        publishCallback(true, Success);
        return;
    }
    // insert_or_assign replaces a callback still stored under a reused id instead of keeping both.
    pendingPublishes_.insert_or_assign(id, std::move(publishCallback));
}

void MqttClient::onMessageStatusChanged(qint32 id, std::uint8_t reasonCode)
{
    // An id with no entry, such as a QoS 0 message or one published without a callback, is
    // ignored.
    auto const found = pendingPublishes_.find(id);
    if (found == pendingPublishes_.end())
        return;
    // The entry is removed before the call, so a callback that publishes again cannot see or
    // disturb it.
    auto const callback = std::move(found->second);
    pendingPublishes_.erase(found);
    callback(true, static_cast<ReasonCode>(reasonCode));
}

void MqttClient::internalSubscribe(QString const& topic, ResultCallback subscribeCallback, MsgCallback messageCallback,
                                   quint8 qos)
{
    // answer wraps the optional callback; each early return below reports through it once.
    auto answer = [&subscribeCallback](bool success, ReasonCode reason) {
        if (subscribeCallback)
            subscribeCallback(success, reason);
    };
    if (!session_ || session_->state() != MqttSession::Connected)
        return answer(false, NotConnected);
    // A topic already in the map answers success with AlreadySubscribed and keeps the first
    // message callback, not the new one.
    if (subscriptions_.contains(topic)) {
        qCWarning(MqttClientLog) << "MQTT client is already subscribed to topic" << topic;
        return answer(true, AlreadySubscribed);
    }
    qCDebug(MqttClientLog) << "MQTT client subscribing to topic" << topic;
    QPointer<MqttSubscription> const subscription = session_->subscribe(topic, qos);
    // A null subscription means the session refused; the filter is checked again only to pick the
    // reason: an invalid filter gives InvalidTopicFilter, a valid one UnspecifiedError.
    if (!subscription) {
        bool const validFilter = mqtt::isValidTopic(topic.toStdString(), true);
        qCWarning(MqttClientLog) << "Failed to subscribe to topic" << topic;
        return answer(false, validFilter ? UnspecifiedError : InvalidTopicFilter);
    }
    // The state lambda acts only while its QPointer still holds the subscription; the message
    // lambda uses the pointer only for the logged reason code.
    connect(subscription, &MqttSubscription::stateChanged, this,
            [this, topic, subscription, subscribeCallback](MqttSubscription::State) {
                if (subscription)
                    onSubscriptionStateChanged(topic, subscription, subscribeCallback);
            });
    connect(subscription, &MqttSubscription::messageReceived, this,
            [subscription, messageCallback](MqttMessage const& message) {
                qCDebug(MqttClientLog) << "Received message on topic" << message.topic << ", MessageId:" << message.id
                                       << ", Reason:"
                                       << qtString(toString(static_cast<ReasonCode>(
                                              subscription ? subscription->reasonCode() : 0)));
                if (messageCallback)
                    messageCallback(message.topic.toStdString(), message.payload);
            });
    // The entry is stored after its links are made; the owner's answer comes later, from
    // onSubscriptionStateChanged.
    subscriptions_.emplace(topic, subscription);
}

void MqttClient::onSubscriptionStateChanged(QString const& topic, MqttSubscription* subscription,
                                            ResultCallback const& subscribeCallback)
{
    auto const state = subscription->state();
    auto const reason = static_cast<ReasonCode>(subscription->reasonCode());
    qCDebug(MqttClientLog) << "Subscription state changed for topic" << topic << ":" << enumName(state)
                           << ", Reason: " << qtString(toString(reason));
    // Intermediate states are only logged; only Subscribed and Error are answered.
    if (state != MqttSubscription::Subscribed && state != MqttSubscription::Error)
        return;
    auto const callback = subscribeCallback; // the connection that holds it may go below
    if (state == MqttSubscription::Error) {
        // A refused filter is not kept: subscribing to it again asks the
        // broker again rather than reporting it as subscribed.
        subscription->disconnect(this);
        subscriptions_.erase(topic);
    }
    // Example: a broker that refuses the filter moves the subscription to Error, the entry is
    // dropped, and the owner hears (false, reason code); a granted subscription gives (true, its
    // reason code).
    if (callback)
        callback(state == MqttSubscription::Subscribed, reason);
}
