#pragma once
// The platform's MQTT client (qtplatform/imqtt_client.h).
//
// It lives on the Qt thread. Each connection makes a TLS socket and an MQTT
// session (mqtt_session.h) over it; the session speaks only once the TLS
// handshake is done. Both are released, together with the subscriptions,
// when the link ends (cleanup()); a socket error during a connect attempt
// keeps them for the next attempt.
//
// `state` is what the owner sees; the owner's operations read and change it
// on its thread and hand the work to the Qt thread, where every signal of
// the socket and the session is handled and every callback is called.
//
// Logged to the Qt category "MqttClient"; TLS failures are measured as
// "health-ssl-error" and "health-ssl-transport-error" records. Certificate
// errors are never tolerated.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <QAbstractSocket>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "common/metrics/metrics_collector.h"
#include "qtcoreplatform/handler_set.h"
#include "qtplatform/imqtt_client.h"
#include "ssl/ssl_error_metrics.h"

class MqttSession;
class MqttSubscription;
class ProxyAuthenticator;
class QAuthenticator;
class QSslConfiguration;
class QSslError;
class QSslSocket;
class QThread;

namespace common {
class ILogger;
}

Q_DECLARE_INTERFACE(IMqttClient, "com.helmora.IMqttClient")

// The TLS configuration of a connection with `parameters`: the process's
// CAs verify the broker, the certificate and RSA key (PEM) prove the
// client (an empty or unreadable one is logged and the attempt goes on),
// TLS 1.2 or later with the client's cipher list, and the broker's
// application protocol offered on port 443 only.
QSslConfiguration mqttSslConfiguration(IMqttClient::ConnectionParameters const& parameters);

class MqttClient final : public QObject, public IMqttClient {
    Q_OBJECT
    Q_INTERFACES(IMqttClient)

public:
    // How long the client waits; tests shorten them.
    struct Timing {
        std::chrono::milliseconds connectTimeout{30000};
        std::chrono::milliseconds disconnectTimeout{30000};       // after the MQTT DISCONNECT
        std::chrono::milliseconds socketDisconnectTimeout{5000}; // after closing a bare socket
        std::chrono::milliseconds keepAlive{30000};
    };

    // Moves itself to `thread` (the platform's Qt thread).
    MqttClient(QThread* thread, std::shared_ptr<ProxyAuthenticator> proxyAuthenticator, Timing timing);
    MqttClient(QThread* thread, std::shared_ptr<ProxyAuthenticator> proxyAuthenticator)
        : MqttClient(thread, std::move(proxyAuthenticator), Timing{})
    {
    }
    // On the Qt thread; calls no callback.
    ~MqttClient() override;

    void setConnectionParameters(ConnectionParameters const& parameters) override;
    ErrorCode connectToServer(std::string const& clientId) override;
    void disconnectFromServer(bool blocking) override;
    ConnectionState getConnectionState() const override;
    bool publish(std::string const& topic, std::string const& message, ResultCallback publishCallback, QoS qos,
                 std::string const& correlationData) override;
    bool subscribe(std::string const& topic, ResultCallback subscribeCallback, MsgCallback messageCallback,
                   QoS qos) override;
    void setConnectCallback(ConnectCallback callback) override;
    void setDisconnectCallback(DisconnectCallback callback) override;
    void setErrorCallback(ErrorCallback callback) override;
    void setProxyAuthenticationRequiredHandler(ProxyAuthenticationRequiredHandler handler) override;
    void clearCallbacks() override;
    void requestDelete() override;

private Q_SLOTS:
    void internalPublish(QString const& topic, std::string const& message, IMqttClient::ResultCallback publishCallback,
                         quint8 qos, std::string const& correlationData);
    void internalSubscribe(QString const& topic, IMqttClient::ResultCallback subscribeCallback,
                           IMqttClient::MsgCallback messageCallback, quint8 qos);

private:
    struct Callbacks {
        ConnectCallback connect;
        DisconnectCallback disconnect;
        ErrorCallback error;
        ProxyAuthenticationRequiredHandler proxyAuthenticationRequired;
    };

    // deleteLater() instead of delete: the objects may be inside one of
    // their own signals when they are let go.
    struct DeleteLater {
        void operator()(QObject* object) const;
    };

    // Runs `body` at once on the Qt thread, else there and waits for it;
    // logs "Failed to call <name>" when it cannot be handed over.
    void runOnQtThread(std::function<void()> const& body, char const* name);
    // Calls the callback `member` if it is set. A copy is called, so that the
    // callback may replace or clear it.
    template <class Member, class... Arguments>
    void invokeCallback(Member Callbacks::*member, Arguments const&... arguments);
    template <class Callback>
    void storeCallback(Callback Callbacks::*member, Callback callback, char const* failureLine);

    ConnectionParameters activeParameters() const;
    QString activeHost() const;

    // Qt thread.
    void internalConnect();
    void internalDisconnect();
    void connectSignals();
    // The proxy candidates for the broker's host, the settings read afresh,
    // and the current one on the socket; an unreachable one is passed over
    // for the next while connecting.
    void setupProxy(std::string const& host);
    void useCurrentProxy();
    bool tryNextProxy(QAbstractSocket::SocketError error);
    void onEncrypted();
    void onSslErrors(QList<QSslError> const& errors);
    void onProxyAuthenticationRequired(QNetworkProxy const& proxy, QAuthenticator* authenticator);
    void onSessionConnected();
    void handleSocketError(QAbstractSocket::SocketError error);
    void handleDisconnected();
    void onMessageStatusChanged(qint32 id, std::uint8_t reasonCode);
    void onSubscriptionStateChanged(QString const& topic, MqttSubscription* subscription,
                                    ResultCallback const& subscribeCallback);
    void onConnectTimeout();
    void onDisconnectTimeout();
    // Stops following the subscriptions and forgets them and the pending
    // publish results, without calling any.
    void dropSubscriptionsAndResults();
    // The end of a link: see mqtt_client.cpp.
    void cleanup();

    std::shared_ptr<ProxyAuthenticator> proxyAuthenticator_;
    Timing const timing_;
    std::unique_ptr<QSslSocket, DeleteLater> sslSocket_;
    std::unique_ptr<MqttSession, DeleteLater> session_;
    mutable std::mutex parametersMutex_; // the owner writes them while the Qt thread reads
    ConnectionParameters requestedParameters_;
    ConnectionParameters activeParameters_; // changed only while Disconnected
    std::string clientId_;
    std::unique_ptr<common::ILogger> logger_; // "MqttClient", for the metrics
    common::metrics::LocalSocketMetricsCollector metricsCollector_;
    SslErrorMetrics sslErrorMetrics_;
    HandlerSet<Callbacks> callbacks_;
    std::map<QString, QPointer<MqttSubscription>> subscriptions_; // Qt thread
    std::map<qint32, ResultCallback> pendingPublishes_;            // Qt thread
    QList<QNetworkProxy> proxies_;                                 // Qt thread
    int proxyIndex_ = 0;                                           // Qt thread
    std::atomic<ConnectionState> state_{Disconnected};
    QTimer connectTimer_;
    QTimer disconnectTimer_;
};
