/*
 * Runs one HTTP request through the network access manager on the Qt thread and hands its results
 * to the owner as tasks on the owner's queue. The owner sets the request up on its own thread;
 * execute checks the host with HostValidator and posts internalExecute, which sends from memory
 * and connects the reply's signals. The body collects in _response and as UTF-8 text, bounded by
 * _responseLimit. When a reply fails because its proxy could not be reached, onReplyError sets
 * _tryNextProxy and onReplyFinished resends through the next candidate that setUrl worked out.
 * waitForFinished blocks until a reply ends or the host is refused.
 */
#include "http/http_query.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QTextCodec>
#include <QTextDecoder>
#include <QThread>
#include <QUrl>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/util/assertion.h"
#include "common/util/encoding.h"
#include "http/http_query_error.h"
#include "http/logged_headers.h"
#include "proxy/proxy_use.h"
#include "qtcoreplatform/logging_categories.h"
#include "qtplatform/host_validator.h"
#include "qtplatform/proxy_authenticator.h"
#include "qtplatform/unreachable_proxy.h"
#include "ssl/ssl_error_qt.h"

namespace {

QTextDecoder* newUtf8Decoder()
{
    return QTextCodec::codecForMib(106)->makeDecoder(); // 106: UTF-8; invalid bytes become U+FFFD
}

QByteArray verbOf(IHttpQuery::Operation operation)
{
    // A value outside GET to HEAD fails the assertion; toString falls back to "GET" for it.
    BOOST_ASSERT_MSG(operation >= IHttpQuery::GET && operation <= IHttpQuery::HEAD, "unknown Operation");
    const auto verb = toString(operation);
    return QByteArray(verb.data(), static_cast<int>(verb.size()));
}

} // namespace

std::string_view toString(IHttpQuery::Operation operation)
{
    switch (operation) {
    case IHttpQuery::GET:
        return "GET";
    case IHttpQuery::POST:
        return "POST";
    case IHttpQuery::PUT:
        return "PUT";
    case IHttpQuery::PATCH:
        return "PATCH";
    case IHttpQuery::DELETE:
        return "DELETE";
    case IHttpQuery::HEAD:
        return "HEAD";
    }
    // Reached only for a value outside the enumerators, since every case returns.
    return "GET";
}

HttpQuery::HttpQuery(QThread* qtThread, QNetworkAccessManager* manager,
                     std::shared_ptr<ProxyAuthenticator> proxyAuthenticator,
                     std::shared_ptr<common::ITaskQueue> taskQueue)
    : _networkAccessManager(manager),
      _proxyAuthenticator(std::move(proxyAuthenticator)),
      _decoder(newUtf8Decoder()),
      _taskQueue(std::move(taskQueue)),
      _logger(common::ILogger::create("HttpQuery")),
      _metricsCollector(_logger.get()),
      _sslErrorMetrics(_metricsCollector)
{
    // Slots and queued calls such as internalExecute, and the reply signals connected with this as
    // context, run on the Qt thread.
    moveToThread(qtThread);
}

HttpQuery::~HttpQuery()
{
    delete _file; // a download whose owner let go before it ended keeps what arrived
}

std::string HttpQuery::purposeName(Purpose purpose)
{
    switch (purpose) {
    case Normal:
        return "Normal";
    case Test:
        return "Test";
    }
    return "UnknownPurpose";
}

// ---- setters, on the owner's thread ----

void HttpQuery::setPurpose(Purpose purpose)
{
    _purpose = purpose;
}

void HttpQuery::setUrl(std::string const& url)
{
    // The candidate list is worked out once per URL, on the owner's thread, and each new URL
    // starts again at its first candidate.
    _proxies = proxiesFor(*_proxyAuthenticator, common::util::toWideString(url));
    _proxyIndex = 0;
    if (!_proxies.isEmpty())
        QNetworkProxy::setApplicationProxy(_proxies.front());
    // Tolerant mode lets QUrl correct common mistakes, such as unencoded spaces, instead of
    // rejecting the URL.
    _request.setUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
}

void HttpQuery::setLoggedUrl(std::string const& url)
{
    _loggedUrl = QString::fromStdString(url);
}

void HttpQuery::setOperation(Operation operation)
{
    _operation = operation;
}

void HttpQuery::setRawHeader(std::string const& name, std::string const& value)
{
    _request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
}

void HttpQuery::setResponseLimit(std::size_t bytes)
{
    _responseLimit = bytes;
}

void HttpQuery::setTransferTimeout(double seconds)
{
    // Seconds become milliseconds, truncated: 2.5 gives 2500 and 0.0005 gives 0.
    _request.setTransferTimeout(static_cast<int>(seconds * 1000));
}

void HttpQuery::setFinishedHandler(FinishedHandler handler)
{
    _handlers.set(&Handlers::finished, std::move(handler));
}

void HttpQuery::setErrorHandler(ErrorHandler handler)
{
    _handlers.set(&Handlers::error, std::move(handler));
}

void HttpQuery::setUploadProgressHandler(ProgressHandler handler)
{
    _handlers.set(&Handlers::uploadProgress, std::move(handler));
}

void HttpQuery::setDownloadProgressHandler(ProgressHandler handler)
{
    _handlers.set(&Handlers::downloadProgress, std::move(handler));
}

void HttpQuery::setSslErrorHandler(SslErrorHandler handler)
{
    _handlers.set(&Handlers::sslError, std::move(handler));
}

void HttpQuery::setBody(std::string const& body)
{
    _body = QByteArray::fromStdString(body);
}

void HttpQuery::setContentType(std::string const& contentType)
{
    _request.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromStdString(contentType));
}

void HttpQuery::setFollowRedirectPolicy()
{
    // Redirects are followed, except from https to http.
    _request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
}

void HttpQuery::ignoreSslErrors(std::vector<SslError::ErrorCode> const& codes, bool silent)
{
    // Replaces any earlier tolerated set rather than adding to it.
    _sslErrorsToIgnore = SslError::toleratedQSslErrors(codes);
    if (!silent)
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "setting ignoring SSL errors:" << _sslErrorsToIgnore;
}

void HttpQuery::disableReplyErrorLogs()
{
    _replyErrorLogsDisabled = true;
}

void HttpQuery::resetEventHandlers()
{
    _handlers.reset();
}

// ---- getters ----

std::vector<unsigned char> const& HttpQuery::getResponse() const
{
    return _response;
}

std::string const& HttpQuery::getStringResponse() const
{
    return _stringResponse;
}

std::map<std::string, std::string> const& HttpQuery::getRawHeaderList() const
{
    return _rawHeaders;
}

std::string HttpQuery::getHeader(std::string const& name) const
{
    QByteArray const wanted = QByteArray::fromStdString(name);
    // Names are compared regardless of letter case, first match wins; an absent header gives an
    // empty string, the same as an empty value.
    for (auto const& [header, value] : _rawHeaders)
        if (wanted.compare(QByteArray::fromStdString(header), Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

int HttpQuery::getStatusCode() const
{
    return _statusCode;
}

bool HttpQuery::isCanceled() const
{
    return _canceled.load();
}

// ---- starting, stopping, waiting: the owner's thread ----

void HttpQuery::execute()
{
    start("internalExecute", [this] { internalExecute(); });
}

void HttpQuery::start(char const* member, std::function<void()> work)
{
    // A refused host ends here, with the handlers called at once on the owner's thread rather than
    // queued.
    if (!allowedOrRefused(member))
        return;
    _rawHeaders.clear();
    // Queued so the work runs on the query's thread, the Qt thread, after anything posted to it
    // earlier.
    if (!QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection))
        qCCritical(HttpQueryLog) << "url:" << loggedUrl() << (QByteArray("failed to call ") + member).constData();
}

bool HttpQuery::allowedOrRefused(char const* member)
{
    if (HostValidator::instance().isUrlAllowed(_request.url()))
        return true;

    qCCritical(HttpQueryLog) << "url:" << loggedUrl()
                             << (QByteArray("failed to call ") + member + ": URL is not allowed").constData();
    // Wakes the waiters before the handlers, since no reply will ever end this query.
    notifyWaitCondition();
    // The owner may release this query inside the error handler. From here
    // on only the holder is touched, and the finished handler runs only
    // while the holder still belongs to a query the owner holds.
    std::weak_ptr<Handlers> const holder = _handlers.current();
    if (auto current = holder.lock(); current && current->error)
        current->error(HostNotAllowedError);
    if (auto current = holder.lock(); current && current->finished)
        current->finished(false);
    return false;
}

void HttpQuery::abort()
{
    // Queued like execute, so from the same thread an abort runs after an internalExecute posted
    // before it.
    if (!QMetaObject::invokeMethod(this, [this] { internalAbort(); }, Qt::QueuedConnection))
        qCCritical(HttpQueryLog) << "url:" << loggedUrl() << "failed to call internalAbort";
}

void HttpQuery::reset()
{
    _request = QNetworkRequest();
    _loggedUrl.clear();
    _body.clear();
    _response.clear();
    _stringResponse.clear();
    // A fresh decoder, so no half-decoded UTF-8 sequence of the previous body carries into the
    // next one.
    _decoder.reset(newUtf8Decoder());
    _canceled.exchange(false);
}

bool HttpQuery::waitForFinished(int timeoutMs)
{
    // _waitNotified is only ever set, never cleared, so once the query has ended every later wait
    // returns true at once.
    std::unique_lock lock(_waitMutex);
    // A negative timeout waits without limit; the result is false only when a timed wait runs out.
    if (timeoutMs < 0)
        _waitCondition.wait(lock, [this] { return _waitNotified; });
    else
        _waitCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return _waitNotified; });
    return _waitNotified;
}

// ---- the request on the Qt thread ----

void HttpQuery::internalExecute()
{
    if (_reply)
        BOOST_ASSERT_MSG(false, "HttpQuery has already used once.");
    // Only a request sent from memory may be resent through the next proxy; onReplyError checks
    // this flag.
    _resendable = true;
    sendFromMemory();
}

void HttpQuery::useCurrentProxy()
{
    // The application proxy is the process's: each query makes its own
    // candidate current just before it sends.
    if (_proxyIndex < _proxies.size())
        QNetworkProxy::setApplicationProxy(_proxies[_proxyIndex]);
}

void HttpQuery::sendFromMemory()
{
    useCurrentProxy();
    QByteArray const verb = verbOf(_operation);
    logRequest(verb);
    // A HEAD answer has no body whatever its length says: Qt knows that only
    // of its own HEAD request.
    QNetworkReply* reply = verb == "HEAD" ? _networkAccessManager->head(_request)
                                          : _networkAccessManager->sendCustomRequest(_request, verb, _body);
    startReply(reply, BodyTarget::Memory);
}

void HttpQuery::internalAbort()
{
    qCInfo(HttpQueryLog) << "url:" << loggedUrl() << "internalAbort";
    // Set when the reply object is destroyed, so _reply is not touched after its deleteLater has
    // run.
    if (_replyDestroyed) {
        qCDebug(HttpQueryLog) << "url:" << loggedUrl() << "internalAbort returns, reply has been already destroyed";
        return;
    }
    if (_reply)
        _reply->abort();
    else
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "internalAbort failed, reply is empty";
}

void HttpQuery::startReply(QNetworkReply* reply, BodyTarget target)
{
    // _reply holds the latest reply; a resend through another proxy replaces it.
    _reply = reply;
    connectReplySignals(reply, target);
    connect(reply, &QObject::destroyed, this, [this] { _replyDestroyed = true; });
}

void HttpQuery::connectReplySignals(QNetworkReply* reply, BodyTarget target)
{
    // Each lambda holds its own reply, so a handler acts on the reply that emitted even after
    // _reply has moved on to a resend.
    connect(reply, &QNetworkReply::sslErrors, this,
            [this, reply](QList<QSslError> const& errors) { onReplySslErrors(reply, errors); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
    connect(reply, &QNetworkReply::errorOccurred, this,
            [this, reply](QNetworkReply::NetworkError code) { onReplyError(reply, code); });
    if (target == BodyTarget::Memory)
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReplyReadyRead(reply); });
    else
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReplyDownloadReadyRead(reply); });
}

void HttpQuery::onReplyReadyRead(QNetworkReply* reply)
{
    QByteArray const chunk = reply->readAll();
    // Once the request has failed, whatever still arrives is read and thrown away.
    if (_localFileFailed)
        return;
    // The room left is the limit minus what is held, floored at zero by min so the unsigned
    // subtraction cannot wrap: with a limit of 100 and 90 bytes held, a 20-byte chunk exceeds the
    // 10 left and ends the request.
    if (chunk.size() > 0 && static_cast<std::size_t>(chunk.size()) > _responseLimit - std::min(_responseLimit, _response.size())) {
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "the response body is larger than" << _responseLimit
                                << "bytes: request ended";
        _localFileFailed = true;
        // Swapping with empty containers frees their memory, not just their contents.
        std::vector<unsigned char>().swap(_response);
        std::string().swap(_stringResponse);
        reply->abort(); // reports the end at once; see onReplyError
        return;
    }
    _response.insert(_response.end(), chunk.begin(), chunk.end());
    // The text stops at the chunk's first NUL byte, while _response keeps every byte; later chunks
    // still add their text, and the decoder carries a split UTF-8 sequence over to them.
    int const nul = chunk.indexOf('\0');
    QByteArray const text = nul < 0 ? chunk : chunk.left(nul);
    _stringResponse += _decoder->toUnicode(text).toStdString();
}

void HttpQuery::onReplyFinished(QNetworkReply* reply)
{
    // Set by onReplyError, which Qt signals before finished for the same reply.
    if (_tryNextProxy) {
        // Nothing got past the proxy: the same request goes to the next one.
        _tryNextProxy = false;
        // Disconnected first, so nothing more from the discarded reply reaches this query.
        QObject::disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
        // onReplyError sets the flag only while a next candidate exists, so the index stays in
        // range.
        ++_proxyIndex;
        sendFromMemory();
        return;
    }
    // A name that comes again overwrites its earlier value in the map.
    for (auto const& [name, value] : reply->rawHeaderPairs())
        _rawHeaders[name.toStdString()] = value.toStdString();
    // 0 when the reply carries no HTTP status, as after a connection failure.
    _statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // A download file that cannot be closed fails an otherwise clean reply, with
    // UnknownContentError delivered before finished.
    if (!closeDownloadFile() && reply->error() == QNetworkReply::NoError) {
        _localFileFailed = true;
        if (_handlers.has(&Handlers::error))
            deliver(_handlers.bind(&Handlers::error, UnknownContentError));
    }
    // A reply this query cut, for the size limit or a file, is a failure and, through
    // _localFileFailed, never counts as a cancel.
    bool const success = reply->error() == QNetworkReply::NoError && !_localFileFailed;
    // Only an abort of the owner's shows as canceled; the aborts this query makes itself have
    // _localFileFailed set.
    _canceled.exchange(reply->error() == QNetworkReply::OperationCanceledError && !_localFileFailed);
    reply->deleteLater();

    // Every successful end is reported to the authenticator, with or without a proxy.
    if (success)
        _proxyAuthenticator->credentialsAccepted();
    if (_handlers.has(&Handlers::finished))
        deliver(_handlers.bind(&Handlers::finished, success));
    else
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "Finished handler is missing.";
    notifyWaitCondition();
}

void HttpQuery::onReplyError(QNetworkReply* reply, QNetworkReply::NetworkError code)
{
    Error mapped = UnknownContentError; // the download's file failed and we aborted the reply
    if (!_localFileFailed) {
        char const* const name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
        // A candidate is skipped only when one remains after it and the request can be resent; the
        // second argument says whether this attempt went through a proxy. Example: with [PROXY a,
        // DIRECT] at index 0, an unreachable a sets the flag and the request goes out directly.
        if (_resendable && _proxyIndex + 1 < _proxies.size() &&
            isUnreachableProxy(*reply, _proxies[_proxyIndex].type() != QNetworkProxy::NoProxy)) {
            auto const& failed = _proxies[_proxyIndex];
            qCWarning(HttpQueryLog) << "url:" << loggedUrl() << (name ? name : "") << "proxy:" << failed.hostName()
                                    << failed.port() << "trying the next proxy candidate";
            _tryNextProxy = true;
            // No error handler runs for the skipped candidate; onReplyFinished resends instead.
            return;
        }
        auto const reason = loggableReason(reply);
        // Disabling reply error logs only lowers them from critical to warning.
        if (_replyErrorLogsDisabled)
            qCWarning(HttpQueryLog) << "url:" << loggedUrl() << (name ? name : "") << "reason:" << reason.constData();
        else
            qCCritical(HttpQueryLog) << "url:" << loggedUrl() << (name ? name : "") << "reason:" << reason.constData();
        if (code == QNetworkReply::SslHandshakeFailedError)
            _sslErrorMetrics.reportSslTransportError(loggableUrl(),
                                                     reason.toStdString(), purposeName(_purpose));
        mapped = toHttpQueryError(code);
    }
    if (_handlers.has(&Handlers::error))
        deliver(_handlers.bind(&Handlers::error, mapped));
    else
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "Error handler is missing.";
}

void HttpQuery::onReplySslErrors(QNetworkReply* reply, QList<QSslError> const& errors)
{
    qCCritical(HttpQueryLog) << "url:" << loggedUrl() << "SSL errors:" << errors;
    if (errors.isEmpty())
        return;
    // The errors outside the tolerated set; when none remain, all are ignored and the handshake
    // goes on.
    QList<QSslError> const refused = SslError::refusedErrors(errors, _sslErrorsToIgnore);
    QUrl const url = loggableUrl();

    if (refused.isEmpty()) {
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "ignoring SSL errors:" << errors;
        // Ignoring with this list inside the signal is what lets the handshake continue.
        reply->ignoreSslErrors(errors);
        _sslErrorMetrics.reportIgnoredSslCertErrors(url, errors, purposeName(_purpose));
        return;
    }
    // The handshake fails: the SSL errors first, then the error and the end.
    _sslErrorMetrics.reportSslCertErrors(url, refused, purposeName(_purpose));
    if (_handlers.has(&Handlers::sslError))
        deliver(_handlers.bind(&Handlers::sslError, SslError::toErrorCodeVector(refused)));
}

void HttpQuery::logRequest(QByteArray const& verb) const
{
    // The header text is only built when debug lines of this category are on.
    if (!HttpQueryLog().isDebugEnabled())
        return;
    QByteArray headers;
    for (QByteArray const& name : _request.rawHeaderList()) {
        if (!headers.isEmpty())
            headers += ", ";
        headers += name + ": " + loggedHeaderValue(_request, name);
    }
    qCDebug(HttpQueryLog) << "url:" << loggedUrl() << "sending" << verb.constData() << "headers:" << headers.constData();
}

// ---- results ----

QString HttpQuery::loggedUrl() const
{
    return loggableUrl().toString();
}

QUrl HttpQuery::loggableUrl() const
{
    // A URL given through setLoggedUrl is shown instead of the real one; otherwise only the
    // password is removed, so a user name in the URL still shows.
    return _loggedUrl.isEmpty() ? _request.url().adjusted(QUrl::RemovePassword) : QUrl(_loggedUrl, QUrl::TolerantMode);
}

QByteArray HttpQuery::loggableReason(QNetworkReply* reply) const
{
    QString reason = reply->errorString();
    // Without a logged URL there is no other form to put in place of the real one.
    if (!_loggedUrl.isEmpty()) {
        // Qt names the address in some of its texts, in either of its forms.
        reason.replace(_request.url().toString(), loggedUrl());
        reason.replace(QString::fromUtf8(_request.url().toEncoded()), loggedUrl());
    }
    return reason.toUtf8();
}

void HttpQuery::deliver(std::function<void()> call)
{
    // Every handler runs on the owner's queue; the task ignores the arguments the queue passes it.
    _taskQueue->push([call = std::move(call)](bool&, std::size_t) { call(); });
}

void HttpQuery::notifyWaitCondition()
{
    {
        // Set under the mutex, so a waiter cannot miss it between its check and its sleep.
        std::lock_guard lock(_waitMutex);
        _waitNotified = true;
    }
    _waitCondition.notify_all();
}
