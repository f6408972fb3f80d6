#include "qtplatform/local_server_rules.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

#include "osapi/local_peer.h"

namespace localsocket {

namespace {

// How long a probe waits for a server that may be under the name.
constexpr int kProbeTimeoutMs = 1000;

// The socket file's path, as the network library forms it from a name.
QString socketPath(QString const& name)
{
    return name.startsWith('/') ? name : QDir::cleanPath(QDir::tempPath()) + '/' + name;
}

// Others may not replace the socket file: its folder is not writable by
// them, or it is sticky, so that only the owner may remove it.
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

bool nameAnswers(QString const& name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    bool const answered = probe.waitForConnected(kProbeTimeoutMs);
    probe.abort();
    return answered;
}

bool listen(QLocalServer& server, QString const& name, unsigned fileMode, QLoggingCategory const& category)
{
    // Without socket options the network library binds in place and reports
    // a name in use, instead of renaming its socket over the other one.
    server.setSocketOptions(QLocalServer::NoOptions);
    if (!server.listen(name))
        return false;
    if (::chmod(QFile::encodeName(server.fullServerName()).constData(), static_cast<mode_t>(fileMode)) != 0)
        qCWarning(category) << "Could not set the mode of the LocalSocket server's socket file"
                            << server.fullServerName();
    return true;
}

} // namespace

bool listenLocalServer(QLocalServer& server, QString const& name, unsigned fileMode, QLoggingCategory const& category)
{
    QString const path = socketPath(name);
    if (!folderIsSafe(path)) {
        qCCritical(category) << "LocalSocket server not listening: others may write to the folder of" << path;
        return false;
    }
    if (listen(server, name, fileMode, category)) {
        qCInfo(category) << "LocalSocket server is listening: " << name;
        return true;
    }
    qCCritical(category) << "Failed to start LocalSocket server listening, error:" << server.errorString();
    if (server.serverError() != QAbstractSocket::AddressInUseError)
        return false;
    // The name is taken: by a server that still runs, or by a socket file
    // that an earlier run left behind.
    if (nameAnswers(name)) {
        qCCritical(category) << "LocalSocket server not listening: a running server answers under" << path;
        return false;
    }
    if (isSocketFile(path))
        QFile::remove(path);
    if (listen(server, name, fileMode, category)) {
        qCInfo(category) << "Successfully removed used LocalSocket server, LocalSocket server is listening";
        return true;
    }
    qCCritical(category) << "Failed to start LocalSocket server listening for the second time, error:"
                         << server.errorString();
    return false;
}

void acceptTrustedConnections(QLocalServer& server, QLoggingCategory const& category,
                              std::function<void(QLocalSocket* connection)> const& onConnection)
{
    while (server.hasPendingConnections()) {
        QLocalSocket* const connection = server.nextPendingConnection();
        auto const peer = common::util::localPeerUserId(static_cast<int>(connection->socketDescriptor()));
        if (!peer || !common::util::isTrustedLocalUser(*peer)) {
            qCWarning(category) << "LocalSocket connection refused, the peer runs as user"
                                << (peer ? static_cast<qint64>(*peer) : -1);
            connection->abort();
            connection->deleteLater();
            continue;
        }
        onConnection(connection);
    }
}

} // namespace localsocket
