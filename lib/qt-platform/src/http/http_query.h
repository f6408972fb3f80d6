#pragma once
// The platform's HTTP query (qtplatform/ihttp_query.h).
//
// Made on the owner's thread and moved to the Qt thread at once. Setters,
// getters and the start operations run on the owner's thread; the request,
// the reply's events and the file of a transfer belong to the Qt thread,
// reached through queued calls. Results travel to the owner as tasks on the
// platform's HTTP queue, each holding a weak reference to the handler
// holder, so a task of a query whose handlers were detached does nothing.
// Everything is logged to the Qt category "HttpQuery", most lines beginning
// with "url:" and the request's URL (without a password).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslError>
#include <QString>

#include "common/metrics/metrics_collector.h"
#include "qtcoreplatform/handler_set.h"
#include "qtplatform/ihttp_query.h"
#include "ssl/ssl_error_metrics.h"

class ProxyAuthenticator;
class QFile;
class QNetworkAccessManager;
class QTextDecoder;
class QThread;

namespace common {
class ILogger;
class ITaskQueue;
} // namespace common

class HttpQuery final : public QObject, public IHttpQuery {
    Q_OBJECT

public:
    // The manager, the authenticator and the queue are the platform's; the
    // query shares the last two so that a query disposed of late never
    // reaches a freed one.
    HttpQuery(QThread* qtThread, QNetworkAccessManager* manager,
              std::shared_ptr<ProxyAuthenticator> proxyAuthenticator, std::shared_ptr<common::ITaskQueue> taskQueue);
    // Neither aborts nor deletes a running reply.
    ~HttpQuery() override;

    void setPurpose(Purpose purpose) override;
    void setUrl(std::string const& url) override;
    void setLoggedUrl(std::string const& url) override;
    void setOperation(Operation operation) override;
    void setRawHeader(std::string const& name, std::string const& value) override;
    void setTransferTimeout(double seconds) override;
    void setFinishedHandler(FinishedHandler handler) override;
    void setErrorHandler(ErrorHandler handler) override;
    void setUploadProgressHandler(ProgressHandler handler) override;
    void setDownloadProgressHandler(ProgressHandler handler) override;
    void setSslErrorHandler(SslErrorHandler handler) override;
    void setBody(std::string const& body) override;
    void setContentType(std::string const& contentType) override;
    void setFollowRedirectPolicy() override;
    void setResponseLimit(std::size_t bytes) override;

    std::vector<unsigned char> const& getResponse() const override;
    std::string const& getStringResponse() const override;
    std::map<std::string, std::string> const& getRawHeaderList() const override;
    std::string getHeader(std::string const& name) const override;
    int getStatusCode() const override;
    bool isCanceled() const override;

    void execute() override;
    void transferFile(std::string const& path) override;
    void downloadFile(std::string const& path) override;
    void downloadIntoFile(int fd, std::string const& path) override;
    void transferOpenFile(int fd, std::string const& path) override;
    void abort() override;
    void reset() override;
    bool waitForFinished(int timeoutMs) override;
    void ignoreSslErrors(std::vector<SslError::ErrorCode> const& codes, bool silent) override;
    void disableReplyErrorLogs() override;
    void resetEventHandlers() override;

    // "Normal", "Test", else "UnknownPurpose".
    static std::string purposeName(Purpose purpose);

private:
    struct Handlers {
        FinishedHandler finished;
        ErrorHandler error;
        SslErrorHandler sslError;
        ProgressHandler uploadProgress;
        ProgressHandler downloadProgress;
    };
    enum class BodyTarget { Memory, File };

    // Owner's thread. Starts the request with `work` on the Qt thread, once
    // the host allow-list lets it; `member` names the work in log lines.
    void start(char const* member, std::function<void()> work);
    bool allowedOrRefused(char const* member);

    // Qt thread.
    void internalExecute();
    // Sends the request with its body from memory, through the current
    // proxy candidate.
    void sendFromMemory();
    void useCurrentProxy();
    // `file` is opened here from `path`, or handed over already open.
    void internalTransferFile(QString const& path, std::unique_ptr<QFile> file);
    void internalDownloadFile(QString const& path, std::unique_ptr<QFile> file);
    void internalAbort();
    void startReply(QNetworkReply* reply, BodyTarget target);
    void connectReplySignals(QNetworkReply* reply, BodyTarget target);
    void onReplyFinished(QNetworkReply* reply);
    void onReplyError(QNetworkReply* reply, QNetworkReply::NetworkError code);
    void onReplySslErrors(QNetworkReply* reply, QList<QSslError> const& errors);
    void onReplyReadyRead(QNetworkReply* reply);
    void onReplyDownloadReadyRead(QNetworkReply* reply);
    void onReplyProgress(bool upload, qint64 done, qint64 total);
    // A local file problem before anything was sent: error, then finished(false).
    void failBeforeSending();
    // A local file problem during a download: the reply is aborted and ends
    // with UnknownContentError.
    void failDownloadFile(QNetworkReply* reply, QString const& reason);
    // Flushes and closes the download's file; false when it could not be written.
    bool closeDownloadFile();
    void logRequest(QByteArray const& verb) const;

    // Any thread.
    QString loggedUrl() const;
    // The address as logs and metrics may show it.
    QUrl loggableUrl() const;
    // A reply's error text with the address in it shown the loggable way.
    QByteArray loggableReason(QNetworkReply* reply) const;
    // Queues `call` (a HandlerSet::bind) as a task for the owner's thread.
    void deliver(std::function<void()> call);
    void notifyWaitCondition();

    QNetworkAccessManager* _networkAccessManager;
    std::shared_ptr<ProxyAuthenticator> _proxyAuthenticator;
    QNetworkRequest _request;
    QString _loggedUrl; // set by the owner; empty: the URL without its password
    Operation _operation = GET;
    QByteArray _body;
    std::vector<unsigned char> _response;
    std::string _stringResponse;
    std::unique_ptr<QTextDecoder> _decoder; // keeps a character split between chunks
    std::shared_ptr<common::ITaskQueue> _taskQueue;
    QList<QSslError::SslError> _sslErrorsToIgnore;
    std::map<std::string, std::string> _rawHeaders;
    QString _filePath;
    qint64 _progressTotal = 0;    // Qt thread: the total the progress reports gave, once known
    QFile* _file = nullptr;       // the download's target
    // The body's target failed (the download's file, or the memory limit):
    // the reply's end is ours to report.
    bool _localFileFailed = false;
    std::size_t _responseLimit = kDefaultResponseLimit;
    QNetworkReply* _reply = nullptr;
    // The proxy candidates for the URL in order (empty: whatever the process
    // uses), the one in use, and whether an unreachable one is being passed
    // over: a request from memory goes to the next candidate. Qt thread after
    // setUrl().
    QList<QNetworkProxy> _proxies;
    int _proxyIndex = 0;
    bool _resendable = false;
    bool _tryNextProxy = false;
    bool _replyDestroyed = false; // Qt thread
    int _statusCode = 0;
    std::atomic<bool> _canceled{false};
    std::unique_ptr<common::ILogger> _logger;
    common::metrics::LocalSocketMetricsCollector _metricsCollector;
    SslErrorMetrics _sslErrorMetrics;
    bool _replyErrorLogsDisabled = false;
    Purpose _purpose = Normal;
    std::mutex _waitMutex;
    std::condition_variable _waitCondition;
    bool _waitNotified = false;
    HandlerSet<Handlers> _handlers;
};
