#pragma once
// One HTTP request and its response.
//
// A query comes from IQtNetworkPlugin::createQuery(). The owner sets the
// request up (URL, operation, headers, body, time-out, handlers), then starts
// it once with execute(), or streams a file with transferFile() or
// downloadFile(). The request runs on the platform's Qt thread; the finished,
// error and SSL-error handlers run as tasks on the owner's main thread, the
// progress handlers directly on the Qt thread (they should only copy and
// re-post). A request that fails delivers the error first, then
// finished(false); a request that succeeds delivers finished(true) only. An
// HTTP error status (4xx, 5xx) counts as a failure, with the status code and
// the body still readable.
//
// TLS certificates are verified. A certificate error fails the request
// (SslHandshakeFailedError) unless the owner listed its code in
// ignoreSslErrors(); the failing codes reach the SSL-error handler first.
//
// Setters and handlers are set on the owner's thread before the request
// starts; the getters are meant for the finished handler. Releasing the
// query (its deleter) detaches every handler at once: no handler runs after
// that, even when the request goes on.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qtplatform/file_transfer_progress_info.h"
#include "qtplatform/ssl_error.h"

class IHttpQuery {
public:
    enum Operation : int {
        GET = 0,
        POST = 1,
        PUT = 2,
        PATCH = 3,
        DELETE = 4,
        HEAD = 5,
    };

    // Tags the query's TLS metrics ("purpose": "Normal", "Test", or
    // "UnknownPurpose" for any other value).
    enum Purpose : int {
        Normal = 0,
        Test = 1,
    };

    enum Error : int {
        NoError = 0,
        HostNotAllowedError = 1, // refused by the host allow-list; nothing was sent
        ConnectionRefusedError = 2,
        RemoteHostClosedError = 3,
        HostNotFoundError = 4,
        TimeoutError = 5,
        OperationCanceledError = 6, // abort(), or the transfer time-out expired
        SslHandshakeFailedError = 7,
        TemporaryNetworkFailureError = 8,
        NetworkSessionFailedError = 9,
        BackgroundRequestNotAllowedError = 10,
        TooManyRedirectsError = 11,
        InsecureRedirectError = 12,
        UnknownNetworkError = 13,
        ProxyConnectionRefusedError = 14,
        ProxyConnectionClosedError = 15,
        ProxyNotFoundError = 16,
        ProxyTimeoutError = 17,
        ProxyAuthenticationRequiredError = 18,
        UnknownProxyError = 19,
        ContentAccessDenied = 20,
        ContentOperationNotPermittedError = 21,
        ContentNotFoundError = 22,
        AuthenticationRequiredError = 23,
        ContentReSendError = 24,
        ContentConflictError = 25,
        ContentGoneError = 26,
        UnknownContentError = 27, // also: the local file of a transfer could not be opened, named, read or written,
                                  // or a body kept in memory outgrew its limit
        ProtocolUnknownError = 28,
        ProtocolInvalidOperationError = 29,
        ProtocolFailure = 30,
        InternalServerError = 31,
        OperationNotImplementedError = 32,
        ServiceUnavailableError = 33,
        UnknownServerError = 34,
    };

    using FinishedHandler = std::function<void(bool success)>;
    using ErrorHandler = std::function<void(Error)>;
    using ProgressHandler = std::function<void(common::FileTransferProgressInfo)>;
    using SslErrorHandler = std::function<void(std::vector<SslError::ErrorCode>)>;

    // How the platform hands a query out: the deleter detaches the handlers
    // and disposes of the query on the Qt thread.
    using Ptr = std::unique_ptr<IHttpQuery, std::function<void(IHttpQuery*)>>;

    virtual ~IHttpQuery() = default;

    virtual void setPurpose(Purpose purpose) = 0;
    // Also looks up the proxy for the URL; a proxy found becomes the
    // process's application proxy.
    virtual void setUrl(std::string const& url) = 0;
    // How the query's log lines and metrics show its address, for a URL that
    // carries a secret (a PIN in its path or query): set the form with the
    // secret masked after setUrl. Unset: the URL without its password.
    virtual void setLoggedUrl(std::string const& url) = 0;
    virtual void setOperation(Operation operation) = 0; // GET unless set
    virtual void setRawHeader(std::string const& name, std::string const& value) = 0;
    // Aborts the transfer (as abort() does) when no data moved for this long;
    // whole milliseconds, 0 or never set: no time-out.
    virtual void setTransferTimeout(double seconds) = 0;
    virtual void setFinishedHandler(FinishedHandler handler) = 0;
    virtual void setErrorHandler(ErrorHandler handler) = 0;
    virtual void setDownloadProgressHandler(ProgressHandler handler) = 0;
    virtual void setUploadProgressHandler(ProgressHandler handler) = 0;
    virtual void setSslErrorHandler(SslErrorHandler handler) = 0;
    virtual void setBody(std::string const& body) = 0;
    virtual void setContentType(std::string const& contentType) = 0;
    // Follow redirects, except from HTTPS to HTTP. Without it a redirect ends
    // the request with the redirect's status.
    virtual void setFollowRedirectPolicy() = 0;
    // The most bytes of a response body kept in memory (a body streamed into
    // a file has no limit): a larger body ends the request with
    // UnknownContentError and what arrived of it is dropped.
    // kDefaultResponseLimit unless set; a protocol that needs more sets more.
    static constexpr std::size_t kDefaultResponseLimit = 16 * 1024 * 1024;
    virtual void setResponseLimit(std::size_t bytes) = 0;

    virtual std::vector<unsigned char> const& getResponse() const = 0;
    // The body as UTF-8 text; a chunk of the body ends at its first NUL byte.
    virtual std::string const& getStringResponse() const = 0;
    virtual std::map<std::string, std::string> const& getRawHeaderList() const = 0;
    // The response header's value, the name compared ignoring case; empty when absent.
    virtual std::string getHeader(std::string const& name) const = 0;
    virtual int getStatusCode() const = 0; // 0 without a response
    virtual bool isCanceled() const = 0;

    // Sends the request (the body goes with every operation). A URL the host
    // allow-list refuses is not contacted: the error handler
    // (HostNotAllowedError) and then the finished handler (false) run before
    // execute() returns; the owner may release the query in the error
    // handler, and the finished handler then does not run.
    virtual void execute() = 0;
    // Streams the response body into the file at `path` (created or
    // truncated), always with GET; the body is not kept in memory. A file
    // that cannot be opened or written fails the query with
    // UnknownContentError. The file is flushed and closed before the
    // finished handler runs; a failed download leaves what arrived.
    virtual void downloadFile(std::string const& path) = 0;
    // Uploads the file at `path` as the raw body of a PUT, with
    // Content-Disposition "attachment; filename="<name>"" (quotes and
    // backslashes escaped), Content-Type "application/octet-stream" and
    // Content-Length; these replace the owner's method and headers. A file
    // that cannot be opened, or whose name holds control characters, fails
    // the query with UnknownContentError and sends nothing.
    virtual void transferFile(std::string const& path) = 0;
    // As downloadFile(), into `fd`, a file the owner opened for writing (as
    // whom it chose, never through a link); the query takes the descriptor
    // and closes it. `path` names the file in logs and progress reports.
    virtual void downloadIntoFile(int fd, std::string const& path) = 0;
    // As transferFile(), from `fd`, a regular file the owner opened for
    // reading; the query takes the descriptor and closes it. `path` names the
    // file: its last component goes in Content-Disposition.
    virtual void transferOpenFile(int fd, std::string const& path) = 0;
    // Ends a running request: OperationCanceledError, then finished(false).
    virtual void abort() = 0;
    // Forgets URL, headers, body, time-out, redirect policy and the response
    // bodies; the query still counts as used.
    virtual void reset() = 0;
    // Blocks until the query has finished or `timeoutMs` passed (negative:
    // no limit); true when it has finished.
    virtual bool waitForFinished(int timeoutMs) = 0;
    // Certificate errors of these codes are tolerated (logged and measured);
    // codes 25 to 36 tolerate nothing, as the TLS layer cannot name them.
    // `silent` leaves out the log line about the setting.
    virtual void ignoreSslErrors(std::vector<SslError::ErrorCode> const& codes, bool silent) = 0;
    // Reply errors are then logged as warnings instead of critical.
    virtual void disableReplyErrorLogs() = 0;
    // Detaches every handler; result tasks already queued do nothing.
    virtual void resetEventHandlers() = 0;
};

// The error's name ("NoError", "HostNotAllowedError", ...); "UnknownError"
// outside the table.
std::string toString(IHttpQuery::Error error);
// Errors a later attempt of a GET may not meet again: a time-out, a failing
// network, 404, 500 and an unknown server error.
bool isTransientError(IHttpQuery::Error error);
// The operation's HTTP method ("GET", "POST", "PUT", "PATCH", "DELETE",
// "HEAD"); "GET" outside the table.
std::string_view toString(IHttpQuery::Operation operation);
