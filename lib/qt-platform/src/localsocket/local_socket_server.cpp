/*
 * Serves local clients on the Qt thread. The constructor moves the object there and queues
 * internalListen, which wires newConnection and listens with the socket file mode 0660; from then
 * on keepListening_ listens again if the server stops after a failed accept. Each connection that
 * acceptTrustedConnections passes on gets an entry in connections_ with its own FrameReader and
 * StalledFrameTimer; readyRead feeds that reader and hands each complete text to the shared
 * handler. writeData frames a text on the owner's thread and queues it, and internalWriteData
 * sends that one frame to each listed connection. A disconnection removes the entry and schedules
 * the socket's deletion.
 */
#include "localsocket/local_socket_server.h"

#include <algorithm>
#include <utility>

#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

#include "qtplatform/local_server_rules.h"

namespace {

Q_LOGGING_CATEGORY(LocalSocketServerLog, "LocalSocketServer", QtDebugMsg)

// Who is served is decided by the peer check; the file keeps everyone else
// from connecting at all.
constexpr unsigned kSocketFileMode = 0660;

} // namespace

// keepListening_ is given listen() to call again and a reporter that logs a stop as critical and a
// recovery as info; it takes *server_, so server_ must already be built, which the member order in
// the header provides.
LocalSocketServer::LocalSocketServer(QThread* qtThread, std::string const& name, localsocket::Limits limits)
    : server_(new QLocalServer(this)),
      name_(QString::fromStdString(name)),
      limits_(limits),
      connectionsPerUser_(limits.maxConnectionsPerUser),
      keepListening_(*server_, [this] { return listen(); },
                     [](localsocket::KeepListening::Event event, QString const& detail) {
                         if (event == localsocket::KeepListening::Event::Stopped)
                             qCCritical(LocalSocketServerLog)
                                 << "LocalSocket server stopped listening after a failed accept:" << detail
                                 << "- listening again once it can";
                         else
                             qCInfo(LocalSocketServerLog) << "LocalSocket server is listening again.";
                     })
{
    // The listen is queued rather than made here, so it runs on qtThread once that thread's event
    // loop picks it up; if queuing fails, the server never listens and only the log says so.
    moveToThread(qtThread); // with the server
    if (!QMetaObject::invokeMethod(this, [this] { internalListen(); }, Qt::QueuedConnection))
        qCCritical(LocalSocketServerLog) << "failed to call internalListen";
}

LocalSocketServer::~LocalSocketServer()
{
    // Connections are cut from this object before the members go, because their destruction can
    // still emit signals.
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
    // The holder takes its lock, so the owner may reset or replace the handler while the Qt thread
    // is delivering texts.
    handler_.reset();
}

void LocalSocketServer::setMessageHandler(MessageHandler handler)
{
    handler_.set(std::move(handler));
}

void LocalSocketServer::writeData(std::string const& message)
{
    // The frame is built on the caller's thread, and frameFor is given the log category; when it
    // returns no frame, nothing is queued and no client receives anything.
    auto frame = localsocket::frameFor(message, LocalSocketServerLog());
    if (!frame)
        return;
    if (!QMetaObject::invokeMethod(
            this, [this, frame = std::move(*frame)] { internalWriteData(frame); }, Qt::QueuedConnection))
        qCCritical(LocalSocketServerLog) << "failed to call internalWriteData";
}

// ---- listening, on the Qt thread ----

void LocalSocketServer::internalListen()
{
    // The newConnection link is made once, before the first listen, so no connection is missed; a
    // later restart by keepListening_ calls listen() directly and does not link it again.
    connect(server_, &QLocalServer::newConnection, this, &LocalSocketServer::onNewConnection);
    // keepListening_ starts watching only after this first listen succeeds.
    if (listen())
        keepListening_.watch();
}

bool LocalSocketServer::listen()
{
    return localsocket::listenLocalServer(*server_, name_, kSocketFileMode, LocalSocketServerLog());
}

// ---- clients, on the Qt thread ----

void LocalSocketServer::onNewConnection()
{
    qCInfo(LocalSocketServerLog) << "New LocalSocket connection.";
    // acceptTrustedConnections takes the pending connections from server_, applies the per-user
    // count in connectionsPerUser_, and calls addNewConnection for each connection it passes on.
    localsocket::acceptTrustedConnections(*server_, connectionsPerUser_, LocalSocketServerLog(),
                                          [this](QLocalSocket* connection) { addNewConnection(connection); });
}

void LocalSocketServer::addNewConnection(QLocalSocket* connection)
{
    // The entry's stall timer aborts the connection when a frame stays half-read for
    // limits_.stalledFrameTimeout; the abort ends the connection, and onDisconnected then removes
    // the entry.
    connections_.push_back({connection, {}, {connection, limits_.stalledFrameTimeout, [connection] {
                                qCWarning(LocalSocketServerLog)
                                    << "LocalSocket frame incomplete for too long, dropping the connection";
                                connection->abort();
                            }}});
    // Both lambdas capture the raw socket and look the entry up again through findConnection,
    // because push_back can move the vector's elements and a stored reference would go stale.
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] { onConnectionReadyRead(connection); });
    connect(connection, &QLocalSocket::disconnected, this, [this, connection] { onDisconnected(connection); });
    // Bytes that came with the connection.
    if (connection->bytesAvailable() > 0)
        onConnectionReadyRead(connection);
}

std::vector<LocalSocketServer::Connection>::iterator LocalSocketServer::findConnection(QLocalSocket* socket)
{
    // A linear search by socket pointer; it returns end() for a socket whose entry has already
    // been erased.
    return std::find_if(connections_.begin(), connections_.end(),
                        [socket](Connection const& entry) { return entry.socket == socket; });
}

void LocalSocketServer::onConnectionReadyRead(QLocalSocket* connection)
{
    auto const found = findConnection(connection);
    // A read signal that arrives after the entry was erased is ignored.
    if (found == connections_.end())
        return;
    // readFrames passes each complete text to the handler; when it returns true, the stall timer
    // learns how much of a partial frame is left, so it can start or stop counting.
    if (localsocket::readFrames(*connection, found->reader,
                                [this](std::string text) { handler_.call(std::move(text)); }, LocalSocketServerLog()))
        found->stalled.afterRead(found->reader.pending());
}

void LocalSocketServer::onDisconnected(QLocalSocket* connection)
{
    qCInfo(LocalSocketServerLog) << "LocalSocket disconnected.";
    // The entry is erased first, so no later read or write touches this socket; a socket missing
    // from the list is only logged and is still closed.
    auto const found = findConnection(connection);
    if (found != connections_.end())
        connections_.erase(found);
    else
        qCWarning(LocalSocketServerLog) << "Could not remove LocalSocket connection from connection list.";
    connection->disconnect(this);
    connection->close();
    // deleteLater frees the socket once control is back in the event loop, because this code runs
    // inside that socket's own disconnected signal.
    connection->deleteLater();
}

void LocalSocketServer::internalWriteData(QByteArray const& frame)
{
    // The same frame goes to each listed connection. A connection that is not connected, or not
    // open, is skipped with a critical log while the others still receive the frame, and a write
    // that returns -1 is only logged.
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

