#pragma once
// The platform's WebSocket client (qtplatform/iwebsocket.h).
//
// Made on the owner's thread and moved to the Qt thread at once. The owner's
// operations post their work to the Qt thread; the events of the Qt
// WebSocket are handled there and reach the owner as tasks on the
// WebSocket's queue, each holding a weak reference to the handler holder.
// Every opening gets a fresh Qt WebSocket, so that nothing tolerated for one
// handshake carries over to the next.
//
// One opening, one disconnect report: whichever comes first of a socket
// error, the end of the connection (handled at the event loop's next turn,
// so that an error signalled in the same turn reports its precise reason)
// or a close() that abandons the attempt makes it; the rest of that opening
// is ignored.
//
// Logged to the Qt category "WebSocket"; trace lines go to the component
// logger "WebSocket".

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QAbstractSocket>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QSslError>
#include <QtWebSockets/qwebsocketprotocol.h>

#include "common/metrics/metrics_collector.h"
#include "qtcoreplatform/handler_set.h"
#include "qtplatform/iwebsocket.h"
#include "ssl/ssl_error_metrics.h"

class ProxyAuthenticator;
class QAuthenticator;
class QNetworkProxy;
class QThread;
class QWebSocket;

namespace common {
class ILogger;
class ITaskQueue;
} // namespace common

Q_DECLARE_INTERFACE(IWebSocket, "com.helmora.IWebSocket")

// `url` with a leading "https://" (any letter case) turned into "wss://";
// the rest of the text, and any other URL, unchanged.
std::string toWebSocketUrl(std::string url);

class WebSocket final : public QObject, public IWebSocket {
    Q_OBJECT
    Q_INTERFACES(IWebSocket)

public:
    WebSocket(QThread* qtThread, std::shared_ptr<ProxyAuthenticator> proxyAuthenticator,
              std::unique_ptr<common::ITaskQueue> taskQueue);
    // On the Qt thread: drops the deliveries still queued.
    ~WebSocket() override;

    void open(std::string const& url) override;
    void close(std::string const& reason) override;
    void setRawHeader(std::string const& name, std::string const& value) override;
    void setProxyCredentials(std::wstring const& user, std::wstring const& password) override;
    void sendBinaryMessage(std::span<const std::uint8_t> message, MessageSentHandler onSent) override;
    void sendTextMessage(std::string const& message, MessageSentHandler onSent) override;
    void ping(std::span<const std::uint8_t> payload) override;
    void ignoreSslErrors(std::vector<SslError::ErrorCode> const& codes) override;
    void resetEventHandlers() override;
    void setBinaryMessageReceivedHandler(BinaryMessageHandler handler) override;
    void setTextMessageReceivedHandler(TextMessageHandler handler) override;
    void setConnectedHandler(ConnectedHandler handler) override;
    void setDisconnectedHandler(DisconnectedHandler handler) override;
    void setErrorHandler(ErrorHandler handler) override;
    void setSslErrorHandler(SslErrorHandler handler) override;
    void setPongHandler(PongHandler handler) override;
    void setProxyAuthenticationRequiredHandler(ProxyAuthenticationRequiredHandler handler) override;
    void setPeerStatementHandler(PeerStatementHandler handler) override;
    void simulateBackendHostShutdown() override;
    void overrideMetricsCollector(std::unique_ptr<common::metrics::IMetricsCollector> collector) override;

    // The close code's name ("CloseCodeNormal", ...); "Unknown CloseCode
    // <code>" for codes without one.
    static std::string closeCodeToString(QWebSocketProtocol::CloseCode code);
    // The network library's socket error as an Error: the value of the same
    // name; UnknownSocketError for anything else.
    static Error toError(QAbstractSocket::SocketError error);

private:
    struct Handlers {
        BinaryMessageHandler binaryMessage;
        TextMessageHandler textMessage;
        ConnectedHandler connected;
        DisconnectedHandler disconnected;
        ErrorHandler error;
        SslErrorHandler sslError;
        PongHandler pong;
        ProxyAuthenticationRequiredHandler proxyAuthenticationRequired;
        PeerStatementHandler peerStatement;
    };

    // Hands records to the collector in force; the owner may replace it
    // while the Qt thread reports.
    class ReplaceableMetricsCollector final : public common::metrics::IMetricsCollector {
    public:
        explicit ReplaceableMetricsCollector(std::unique_ptr<common::metrics::IMetricsCollector> collector);
        void replace(std::unique_ptr<common::metrics::IMetricsCollector> collector);
        void addRecord(common::metrics::Record&& record) override;
        void addErrorRecord(common::metrics::Record&& record) override;
        void flush() override;

    private:
        std::mutex mutex_;
        std::unique_ptr<common::metrics::IMetricsCollector> current_;
    };

    // Owner's thread.
    void useProxyFor(QUrl const& url);
    void applyCurrentProxy();

    // Qt thread.
    void createQtWebSocket();
    void internalOpen();
    void internalClose(QString const& reason);
    void internalSendBinaryMessage(QByteArray const& message, MessageSentHandler const& onSent);
    void internalSendTextMessage(QString const& message, MessageSentHandler const& onSent);
    // Tells `onSent`, as a task, whether all `length` bytes went out.
    void reportSent(char const* kind, qint64 sent, qint64 length, MessageSentHandler const& onSent);
    void internalPing(QByteArray const& payload);
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketStateChanged(QAbstractSocket::SocketState state);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(QList<QSslError> const& errors);
    void onWebSocketPong(quint64 elapsedMs, QByteArray const& payload);
    void onWebSocketTextMessageReceived(QString const& message);
    void onWebSocketBinaryMessageReceived(QByteArray const& message);
    void onWebSocketProxyAuthenticationRequired(QNetworkProxy const& proxy, QAuthenticator* authenticator);
    void fallBackToNextProxy();
    // The end of the connection, reported at the loop's next turn.
    void scheduleDisconnectReport();
    void webSocketDisconnected(Error error, std::string const& errorString);
    // What the peer said about the end of this opening, if anything.
    std::optional<PeerStatement> peerStatement(Error error, std::string const& errorString) const;
    void traceSocketState(char const* event) const;
    QUrl requestUrl() const;

    // Any thread.
    // Posts a task that calls the handler `member` with `arguments` if it is
    // still set when the task runs; nothing when it is not set now.
    // `returnedLine` is logged after the task's call, also when nothing was
    // called.
    template <class Member, class... Arguments>
    void deliver(Member Handlers::*member, char const* returnedLine, Arguments... arguments);

    std::unique_ptr<common::ILogger> logger_;
    ReplaceableMetricsCollector metricsCollector_;
    SslErrorMetrics sslErrorMetrics_;
    QWebSocket* webSocket_ = nullptr; // a child, replaced at every opening
    std::shared_ptr<ProxyAuthenticator> proxyAuthenticator_;
    mutable std::mutex requestMutex_;
    QNetworkRequest request_;                          // under requestMutex_
    QList<QSslError::SslError> toleratedSslErrors_;    // under requestMutex_
    std::atomic<int> proxyFallbackSteps_{0};           // candidates skipped after proxy failures
    std::atomic<QAbstractSocket::SocketState> state_{QAbstractSocket::UnconnectedState};
    bool connected_ = false;          // Qt thread
    bool disconnectReported_ = false; // Qt thread
    bool openedThisOpening_ = false;  // Qt thread: the upgrade was accepted
    bool closedByUs_ = false;         // Qt thread: this side closed the open connection
    bool sslErrorsTolerated_ = false; // Qt thread: this opening's handshake tolerated a certificate error
    std::uint64_t opening_ = 0;       // Qt thread: counts the openings
    HandlerSet<Handlers> handlers_;
    std::unique_ptr<common::ITaskQueue> taskQueue_;
    std::atomic<bool> simulatedShutdown_{false};
};
