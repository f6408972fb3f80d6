/*
 * Accepts local-socket connections for an endpoint and turns each admitted one into a Session.
 * start records the path and listens, replacing a stale socket file but refusing when another
 * server answers there; keepListening_ calls listen again after accepting stops. onNewConnection
 * screens each pending socket by peer check and per-user count, then arms a handshake timer while
 * onReadyRead waits for the first frame, the peer's name. Once the admission takes that name, the
 * timer is deleted, the server's connections on the socket are cut and the reader moves into a new
 * Session; drop ends a connection at any earlier point.
 */
#include "ipcqt/server.h"

#include <memory>
#include <utility>

#include <QFileInfo>
#include <QTimer>

#include "ipcqt/session.h"
#include "ipcqt/sockets.h"

namespace ipcqt {

namespace {

// Whether a server answers at `path`.
bool someoneListens(QString const& path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    // Blocks the Qt thread for up to 1000 ms; false covers both a refused connect and one not
    // completed in time.
    const bool answered = probe.waitForConnected(1000);
    probe.abort();
    return answered;
}

} // namespace

// keepListening_ takes *server_, so server_ must be declared, and thus built, before it.
Server::Server(std::string const& loggerName, common::util::LocalPeerCheck peerCheck, Limits limits, QObject* parent,
               interprocess::PeerAdmission admission)
    : QObject(parent),
      logger_(loggerName),
      peerCheck_(std::move(peerCheck)),
      admission_(std::move(admission)),
      limits_(limits),
      server_(new QLocalServer(this)),
      connectionsPerUser_(limits.maxConnectionsPerUser),
      keepListening_(
          *server_, [this] { return listen(path_); },
          [this](localsocket::KeepListening::Event event, QString const& detail) {
              // Stopped means a failed accept paused listening; any other event is logged as
              // listening resumed.
              if (event == localsocket::KeepListening::Event::Stopped)
                  logger_.error("Stopped listening at {} after a failed accept ({}); listening again as soon as "
                                "descriptors are free",
                                utf8(path_), utf8(detail));
              else
                  logger_.info("Listening again at {}", utf8(path_));
          })
{
    // Lets every local user connect; who is actually served is decided per connection in
    // onNewConnection.
    server_->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption
                              | QLocalServer::OtherAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &Server::onNewConnection);
}

bool Server::start(QString const& path)
{
    // A second start while listening does nothing and keeps the first path.
    if (server_->isListening())
        return true;
    // Stored before listening so the retry callback and the log lines use it even if this attempt
    // fails.
    path_ = path;
    if (!listen(path))
        return false;
    // The watcher starts only after a successful first listen, so a failed start leaves no retry
    // running.
    keepListening_.watch();
    return true;
}

bool Server::listen(QString const& path)
{
    // With its access options set, the listening socket replaces whatever is
    // at the path, so a live server is looked for first.
    if (QFileInfo::exists(path)) {
        // Probing before removal keeps this server from deleting the socket file of one that still
        // runs.
        if (someoneListens(path)) {
            logger_.warning("Another server listens at {}", utf8(path));
            return false;
        }
        QLocalServer::removeServer(path);
    }
    // An AddressInUse failure gets one more removal and a single retry; other errors are not
    // retried.
    if (!server_->listen(path) && server_->serverError() == QAbstractSocket::AddressInUseError
        && QLocalServer::removeServer(path))
        server_->listen(path);
    return server_->isListening();
}

void Server::stop()
{
    // Cancelled before closing so the watcher does not start listening again.
    keepListening_.cancel();
    server_->close();
}

void Server::onNewConnection()
{
    // One newConnection signal may stand for several pending sockets; all are handled here.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        const int descriptor = static_cast<int>(socket->socketDescriptor());
        // Decided on the raw descriptor, before any byte is read.
        if (!peerCheck_(descriptor)) {
            // Looked up again only for the log line; an unknown user prints as <unknown>.
            const auto user = common::util::localPeerUserId(descriptor);
            logger_.warning("Refused a connection from user {}", user ? std::to_string(*user) : "<unknown>");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The peer check knows the user.
        const uid_t user = common::util::localPeerUserId(descriptor).value_or(static_cast<uid_t>(-1));
        bool firstRefusal = false;
        // The warning is logged only when admit reports a first refusal, not for every refused
        // socket.
        if (!connectionsPerUser_.admit(socket, user, firstRefusal)) {
            if (firstRefusal)
                logger_.warning("User {} holds {} connections; refusing more until one closes", user,
                                limits_.maxConnectionsPerUser);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The bytes behind the handshake stay in the reader for the session.
        // The timer goes with the socket, or when the session takes over.
        auto handshake = std::make_shared<Handshake>(Handshake{{}, new QTimer(socket), user});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, handshake] { onReadyRead(socket, *handshake); });
        connect(socket, &QLocalSocket::disconnected, this, [socket] { socket->deleteLater(); });
        connect(socket, &QLocalSocket::errorOccurred, this, [socket](QLocalSocket::LocalSocketError error) {
            // A peer close is left to the disconnected handler.
            if (error != QLocalSocket::PeerClosedError)
                socket->deleteLater();
        });
        handshake->timer->setSingleShot(true);
        connect(handshake->timer, &QTimer::timeout, this, [this, socket] {
            logger_.info("Closed a connection that sent no name within {} ms", limits_.handshakeTimeout.count());
            drop(socket);
        });
        // If no whole name frame arrives within handshakeTimeout, the timeout drops the socket.
        handshake->timer->start(limits_.handshakeTimeout);
        // Bytes may have arrived before readyRead was connected; they are read now instead of
        // waiting for another signal.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket, *handshake);
    }
}

void Server::onReadyRead(QLocalSocket* socket, Handshake& handshake)
{
    localsocket::FrameReader& reader = handshake.reader;
    reader.readFrom(*socket);
    // The reader keeps partial frames between calls; next gives nothing until the whole first
    // frame is in.
    const auto name = reader.next();
    // A broken or oversized frame ends the connection before any name is checked.
    if (reader.error() != localsocket::FrameReader::Result::Ok) {
        drop(socket);
        return;
    }
    // Name not complete yet: keep waiting while the timer runs.
    if (!name)
        return;
    if (!admits(*name, handshake.user)) {
        logger_.warning("Refused {} of user {}", common::util::escapedForLog(*name), handshake.user);
        drop(socket);
        return;
    }
    // From here the session handles the socket, and the bytes behind the name.
    delete std::exchange(handshake.timer, nullptr);
    // Moved out so frames already read behind the name reach the session in order.
    localsocket::FrameReader rest = std::move(reader);
    // Cuts this server's handlers on the socket so only the Session reacts to it from now on.
    QObject::disconnect(socket, nullptr, this, nullptr);
    // The Session is a Qt child of this server and reparents the socket to itself.
    auto* session = new Session(QString::fromStdString(*name), socket, this, limits_, std::move(rest));
    session->setPeerUser(handshake.user);
    Q_EMIT newConnection(session);
}

bool Server::admits(std::string const& peerName, std::uint32_t user) const
{
    // With no admission set, every name and user is taken.
    return !admission_ || admission_(peerName, user);
}

void Server::drop(QLocalSocket* socket)
{
    // Disconnected first so this server's socket handlers do not run during the abort.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

} // namespace ipcqt
