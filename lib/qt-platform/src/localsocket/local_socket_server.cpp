#include "localsocket/local_socket_server.h"

#include <algorithm>
#include <utility>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

#include "osapi/local_peer.h"

namespace {

Q_LOGGING_CATEGORY(LocalSocketServerLog, "LocalSocketServer", QtDebugMsg)

// How long a probe waits for a server that may be under the name.
constexpr int kProbeTimeoutMs = 1000;

// The socket file's path, as the network library forms it from a name.
QString socketPath(QString const& name)
{
    return name.startsWith('/') ? name : QDir::cleanPath(QDir::tempPath()) + '/' + name;
}

// Others may not replace the socket file: its folder is not writable by
// them, or it is sticky (as /tmp is), so that only the owner may remove it.
bool folderIsSafe(QString const& path)
{
    struct stat folder {};
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) != 0)
        return true; // listening will fail and say why
    return !(folder.st_mode & S_IWOTH) || (folder.st_mode & S_ISVTX);
}

bool isSocketFile(QString const& path)
{
    struct stat file {};
    return ::lstat(QFile::encodeName(path).constData(), &file) == 0 && S_ISSOCK(file.st_mode);
}

} // namespace

LocalSocketServer::LocalSocketServer(QThread* qtThread, std::string const& name)
    : server_(new QLocalServer(this)),
      name_(QString::fromStdString(name))
{
    moveToThread(qtThread); // with the server
    if (!QMetaObject::invokeMethod(this, [this] { internalListen(); }, Qt::QueuedConnection))
        qCCritical(LocalSocketServerLog) << "failed to call internalListen";
}

LocalSocketServer::~LocalSocketServer()
{
    qCInfo(LocalSocketServerLog) << "Destroy LocalSocketServer.";
    // The server closes the connections it owns as it goes; nothing of that
    // may reach a half-destroyed object.
    for (auto const& connection : connections_)
        connection.socket->disconnect(this);
    server_->disconnect(this);
}

// ---- the owner's operations ----

void LocalSocketServer::resetEventHandlers()
{
    handler_.reset();
}

void LocalSocketServer::setMessageHandler(MessageHandler handler)
{
    handler_.set(std::move(handler));
}

void LocalSocketServer::writeData(std::string const& message)
{
    auto text = localsocket::textForFrame(message, LocalSocketServerLog());
    if (!text)
        return;
    if (!QMetaObject::invokeMethod(
            this, [this, text = std::move(*text)] { internalWriteData(text); }, Qt::QueuedConnection))
        qCCritical(LocalSocketServerLog) << "failed to call internalWriteData";
}

// ---- listening, on the Qt thread ----

void LocalSocketServer::internalListen()
{
    connect(server_, &QLocalServer::newConnection, this, &LocalSocketServer::onNewConnection);
    QString const path = socketPath(name_);
    if (!folderIsSafe(path)) {
        qCCritical(LocalSocketServerLog) << "LocalSocket server not listening: others may write to the folder of"
                                         << path;
        return;
    }
    if (listen()) {
        qCInfo(LocalSocketServerLog) << "LocalSocket server is listening.";
        return;
    }
    qCCritical(LocalSocketServerLog) << "Failed to start LocalSocket server listening, error:"
                                     << server_->errorString();
    if (server_->serverError() != QAbstractSocket::AddressInUseError)
        return;
    // The name is taken: by a server that still runs, or by a socket file
    // that an earlier run left behind.
    if (nameAnswers()) {
        qCCritical(LocalSocketServerLog) << "LocalSocket server not listening: a running server answers under"
                                         << path;
        return;
    }
    if (isSocketFile(path))
        QFile::remove(path);
    if (listen())
        qCInfo(LocalSocketServerLog) << "Successfully removed used LocalSocket server, LocalSocket server is listening";
    else
        qCCritical(LocalSocketServerLog) << "Failed to start LocalSocket server listening for the second time, error:"
                                         << server_->errorString();
}

bool LocalSocketServer::listen()
{
    // Without socket options the network library binds in place and reports
    // a name in use, instead of renaming its socket over the other one.
    server_->setSocketOptions(QLocalServer::NoOptions);
    if (!server_->listen(name_))
        return false;
    // Who is served is decided by the peer check; the file keeps everyone
    // else from connecting at all.
    if (::chmod(QFile::encodeName(server_->fullServerName()).constData(), 0660) != 0)
        qCWarning(LocalSocketServerLog) << "Could not restrict the LocalSocket server's socket file"
                                        << server_->fullServerName();
    return true;
}

bool LocalSocketServer::nameAnswers() const
{
    QLocalSocket probe;
    probe.connectToServer(name_);
    bool const answered = probe.waitForConnected(kProbeTimeoutMs);
    probe.abort();
    return answered;
}

// ---- clients, on the Qt thread ----

void LocalSocketServer::onNewConnection()
{
    qCInfo(LocalSocketServerLog) << "New LocalSocket connection.";
    while (server_->hasPendingConnections()) {
        QLocalSocket* const connection = server_->nextPendingConnection();
        auto const peer = common::util::localPeerUserId(static_cast<int>(connection->socketDescriptor()));
        if (!peer || !common::util::isTrustedLocalUser(*peer)) {
            qCWarning(LocalSocketServerLog) << "LocalSocket connection refused, the peer runs as user"
                                            << (peer ? static_cast<qint64>(*peer) : -1);
            connection->abort();
            connection->deleteLater();
            continue;
        }
        addNewConnection(connection);
    }
}

void LocalSocketServer::addNewConnection(QLocalSocket* connection)
{
    connections_.push_back({connection, {}});
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] { onConnectionReadyRead(connection); });
    connect(connection, &QLocalSocket::disconnected, this, [this, connection] { onDisconnected(connection); });
    // Bytes that came with the connection.
    if (connection->bytesAvailable() > 0)
        onConnectionReadyRead(connection);
}

std::vector<LocalSocketServer::Connection>::iterator LocalSocketServer::findConnection(QLocalSocket* socket)
{
    return std::find_if(connections_.begin(), connections_.end(),
                        [socket](Connection const& entry) { return entry.socket == socket; });
}

void LocalSocketServer::onConnectionReadyRead(QLocalSocket* connection)
{
    auto const found = findConnection(connection);
    if (found == connections_.end())
        return;
    auto const result = found->reader.read(connection->readAll(), [this](QString const& text) { handler_.call(text); });
    if (result == localsocket::FrameReader::Result::Ok)
        return;
    qCCritical(LocalSocketServerLog) << "LocalSocket received a malformed frame"
                                     << (result == localsocket::FrameReader::Result::Oversized ? "(too long)"
                                                                                               : "(odd length)")
                                     << ", dropping the connection";
    connection->abort();
}

void LocalSocketServer::onDisconnected(QLocalSocket* connection)
{
    qCInfo(LocalSocketServerLog) << "LocalSocket disconnected.";
    auto const found = findConnection(connection);
    if (found != connections_.end())
        connections_.erase(found);
    else
        qCWarning(LocalSocketServerLog) << "Could not remove LocalSocket connection from connection list.";
    connection->disconnect(this);
    connection->close();
    connection->deleteLater();
}

void LocalSocketServer::internalWriteData(QString const& message)
{
    QByteArray const frame = localsocket::encodeFrame(message);
    for (auto const& connection : connections_) {
        QLocalSocket* const socket = connection.socket;
        if (socket->state() != QLocalSocket::ConnectedState) {
            qCCritical(LocalSocketServerLog) << "LocalSocket write failed because the LocalSocket is not in connected state";
            continue;
        }
        if (!socket->isOpen()) {
            qCCritical(LocalSocketServerLog) << "LocalSocket write failed because the LocalSocket is closed";
            continue;
        }
        if (socket->write(frame) == -1)
            qCCritical(LocalSocketServerLog) << "LocalSocket write error occured";
    }
}

