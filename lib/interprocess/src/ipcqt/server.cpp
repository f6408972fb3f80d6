#include "ipcqt/server.h"

#include <memory>

#include <QFileInfo>

#include "ipcqt/session.h"
#include "ipcqt/sockets.h"

namespace ipcqt {

namespace {

// Whether a server answers at `path`.
bool someoneListens(QString const& path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    const bool answered = probe.waitForConnected(1000);
    probe.abort();
    return answered;
}

} // namespace

Server::Server(std::string const& loggerName, common::util::LocalPeerCheck peerCheck, QObject* parent)
    : QObject(parent), logger_(loggerName), peerCheck_(std::move(peerCheck)), server_(new QLocalServer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption
                              | QLocalServer::OtherAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &Server::onNewConnection);
}

bool Server::start(QString const& path)
{
    if (server_->isListening())
        return true;
    // With its access options set, the listening socket replaces whatever is
    // at the path, so a live server is looked for first.
    if (QFileInfo::exists(path)) {
        if (someoneListens(path)) {
            logger_.warning("Another server listens at {}", utf8(path));
            return false;
        }
        QLocalServer::removeServer(path);
    }
    if (!server_->listen(path) && server_->serverError() == QAbstractSocket::AddressInUseError
        && QLocalServer::removeServer(path))
        server_->listen(path);
    return server_->isListening();
}

void Server::stop()
{
    server_->close();
}

void Server::onNewConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerCheck_(static_cast<int>(socket->socketDescriptor()))) {
            const auto user = common::util::localPeerUserId(static_cast<int>(socket->socketDescriptor()));
            logger_.warning("Refused a connection from user {}", user ? std::to_string(*user) : "<unknown>");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The bytes behind the handshake stay in the reader for the session.
        auto reader = std::make_shared<localsocket::FrameReader>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] { onReadyRead(socket, *reader); });
        connect(socket, &QLocalSocket::disconnected, this, [socket] { socket->deleteLater(); });
        connect(socket, &QLocalSocket::errorOccurred, this, [socket](QLocalSocket::LocalSocketError error) {
            if (error != QLocalSocket::PeerClosedError)
                socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket, *reader);
    }
}

void Server::onReadyRead(QLocalSocket* socket, localsocket::FrameReader& reader)
{
    reader.readFrom(*socket);
    const auto name = reader.next();
    if (reader.error() != localsocket::FrameReader::Result::Ok) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!name)
        return;
    // From here the session handles the socket, and the bytes behind the name.
    localsocket::FrameReader rest = std::move(reader);
    QObject::disconnect(socket, nullptr, this, nullptr);
    Q_EMIT newConnection(new Session(QString::fromStdString(*name), socket, this, std::move(rest)));
}

} // namespace ipcqt
