// Uploading a file as a request's body, and downloading a response's body
// into a file.

#include <unistd.h>

#include <memory>
#include <optional>

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include "common/util/assertion.h"
#include "http/http_query.h"
#include "qtcoreplatform/logging_categories.h"

namespace {

// "attachment; filename="<name>"" with quotes and backslashes escaped; none
// for a name with control characters, which no header may carry.
std::optional<QByteArray> contentDisposition(QString const& fileName)
{
    // Any control character, such as a newline, rejects the whole name, since the header value
    // cannot carry it and the escaping below does not cover it.
    for (QChar const character : fileName)
        if (character.category() == QChar::Other_Control)
            return std::nullopt;
    QByteArray escaped;
    // Escaping works on UTF-8 bytes. Multibyte sequences never contain the ASCII quote or
    // backslash, so only those two get a backslash: a"b\c becomes a\"b\\c.
    for (char const byte : fileName.toUtf8()) {
        if (byte == '"' || byte == '\\')
            escaped += '\\';
        escaped += byte;
    }
    return "attachment; filename=\"" + escaped + "\"";
}

// A descriptor handed to a query: closed unless a QFile takes it.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    ~OwnedDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OwnedDescriptor(OwnedDescriptor const&) = delete;
    OwnedDescriptor& operator=(OwnedDescriptor const&) = delete;

    // A QFile that owns the descriptor from now on.
    std::unique_ptr<QFile> take(QIODevice::OpenMode mode)
    {
        auto file = std::make_unique<QFile>();
        // On success the QFile closes the descriptor itself, so ours is dropped. On failure the
        // returned QFile stays unopened and this object's destructor closes the descriptor.
        if (file->open(fd_, mode, QFileDevice::AutoCloseHandle))
            fd_ = -1;
        return file;
    }

private:
    int fd_;
};

} // namespace

void HttpQuery::transferFile(std::string const& path)
{
    start("internalTransferFile", [this, path = QString::fromStdString(path)] { internalTransferFile(path, nullptr); });
}

void HttpQuery::downloadFile(std::string const& path)
{
    start("internalDownloadFile", [this, path = QString::fromStdString(path)] { internalDownloadFile(path, nullptr); });
}

void HttpQuery::transferOpenFile(int fd, std::string const& path)
{
    // Held through a shared_ptr because std::function needs a copyable callable and
    // OwnedDescriptor cannot be copied. If the work never runs, the descriptor closes when the
    // last copy of the lambda is destroyed.
    auto const descriptor = std::make_shared<OwnedDescriptor>(fd);
    start("internalTransferFile", [this, descriptor, path = QString::fromStdString(path)] {
        internalTransferFile(path, descriptor->take(QIODevice::ReadOnly));
    });
}

void HttpQuery::downloadIntoFile(int fd, std::string const& path)
{
    auto const descriptor = std::make_shared<OwnedDescriptor>(fd);
    start("internalDownloadFile", [this, descriptor, path = QString::fromStdString(path)] {
        internalDownloadFile(path, descriptor->take(QIODevice::WriteOnly));
    });
}

void HttpQuery::internalTransferFile(QString const& path, std::unique_ptr<QFile> file)
{
    // A query sends one request; starting again on a query that already has a reply is asserted
    // against.
    if (_reply)
        BOOST_ASSERT_MSG(false, "HttpQuery has already used once.");
    // An empty path is refused even with an open descriptor, since the header's file name comes
    // from it.
    if (path.isEmpty()) {
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "File path is empty in transfer file.";
        failBeforeSending();
        return;
    }
    if (!file) {
        file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            qCWarning(HttpQueryLog) << "url:" << loggedUrl()
                                    << "failed to open for read the requested file to transfer, file path: " << path
                                    << " Error: " << file->errorString();
            failBeforeSending();
            return;
        }
    } else if (!file->isOpen()) {
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "the file to transfer is not open, file path: " << path;
        failBeforeSending();
        return;
    }
    // Only the last path component is sent. A name with control characters refuses the upload
    // before anything is sent.
    auto const disposition = contentDisposition(QFileInfo(path).fileName());
    if (!disposition) {
        qCWarning(HttpQueryLog) << "url:" << loggedUrl()
                                << "the name of the requested file to transfer holds control characters, file path: "
                                << path;
        failBeforeSending();
        return;
    }
    _filePath = path;
    _request.setRawHeader("Content-Disposition", *disposition);
    _request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    _request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    logRequest("PUT");

    useCurrentProxy();
    QNetworkReply* reply = _networkAccessManager->put(_request, file.get());
    // Ownership passes to the reply, which deletes the QFile along with itself, so the body stays
    // readable for the whole upload.
    file.release()->setParent(reply); // read until the reply is gone
    // The server's answer to the upload is kept in memory like any other response.
    startReply(reply, BodyTarget::Memory);
    connect(reply, &QNetworkReply::uploadProgress, this,
            [this](qint64 sent, qint64 total) { onReplyProgress(true, sent, total); });
}

void HttpQuery::internalDownloadFile(QString const& path, std::unique_ptr<QFile> file)
{
    if (_reply)
        BOOST_ASSERT_MSG(false, "HttpQuery has already used once.");
    if (!file) {
        file = std::make_unique<QFile>(path);
        // Truncate empties an existing file, so a shorter download leaves no old bytes behind.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "failed to open for write the requested file to transfer"
                                    << path << " Error: " << file->errorString();
            failBeforeSending();
            return;
        }
    } else if (!file->isOpen()) {
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "the file to download into is not open, file path: " << path;
        failBeforeSending();
        return;
    }
    // Any file left from an earlier call is deleted before the new one takes its place.
    delete _file;
    _file = file.release();
    _filePath = path;
    logRequest("GET");

    useCurrentProxy();
    QNetworkReply* reply = _networkAccessManager->get(_request);
    startReply(reply, BodyTarget::File);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { onReplyProgress(false, received, total); });
}

void HttpQuery::onReplyDownloadReadyRead(QNetworkReply* reply)
{
    // The reply is drained before the checks, so data keeps being read off it even after the file
    // failed or is gone.
    QByteArray const data = reply->readAll();
    if (!_file || _localFileFailed)
        return;
    // A short write counts as a failure, and the reply is aborted rather than left with a gap in
    // the file.
    if (_file->write(data) != data.size())
        failDownloadFile(reply, _file->errorString());
}

void HttpQuery::failDownloadFile(QNetworkReply* reply, QString const& reason)
{
    // Set before the abort, whose end is reported at once, so the handling of that end can see the
    // failure is local.
    _localFileFailed = true;
    qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "failed to write the transferred data, file path: " << _filePath
                            << " Error: " << reason;
    reply->abort(); // reports the end at once; see onReplyError
}

bool HttpQuery::closeDownloadFile()
{
    if (!_file)
        return true;
    // The result is true only when no write failed earlier, the flush succeeded and closing left
    // no error. The file is closed and deleted in every case, leaving _file null.
    bool written = !_localFileFailed && _file->flush();
    _file->close();
    written = written && _file->error() == QFileDevice::NoError;
    if (!written && !_localFileFailed)
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "failed to write the transferred data, file path: "
                                << _filePath << " Error: " << _file->errorString();
    delete _file;
    _file = nullptr;
    return written;
}

void HttpQuery::failBeforeSending()
{
    // Error comes first with UnknownContentError, then finished(false), each queued for the owner;
    // a missing handler is only logged.
    if (_handlers.has(&Handlers::error))
        deliver(_handlers.bind(&Handlers::error, UnknownContentError));
    else
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "Error handler is missing.";
    if (_handlers.has(&Handlers::finished))
        deliver(_handlers.bind(&Handlers::finished, false));
    else
        qCWarning(HttpQueryLog) << "url:" << loggedUrl() << "Finished handler is missing.";
    // Wakes waitForFinished, since no reply exists to end this query.
    notifyWaitCondition();
}

void HttpQuery::onReplyProgress(bool upload, qint64 done, qint64 total)
{
    // Qt sends 0/0 after the complete report of an upload; an owner that
    // computes a share would divide by zero, and the transfer is not undone.
    if (total > 0)
        _progressTotal = total;
    else if (_progressTotal > 0 && total <= 0 && done == 0)
        return;
    // The handler is fetched and called here on the Qt thread, not queued through deliver like the
    // other results.
    ProgressHandler const handler = _handlers.get(upload ? &Handlers::uploadProgress : &Handlers::downloadProgress);
    if (handler)
        handler({total, done, _filePath.toStdString()});
    else if (upload)
        qCDebug(HttpQueryLog) << "url:" << loggedUrl() << "Upload progress handler is not set.";
    else
        qCDebug(HttpQueryLog) << "url:" << loggedUrl() << "Download progress handler is not set.";
}
