/*
 * Runs local-socket IPC sessions keyed by peer name, either accepting them through Server or
 * opening them with connectToServer. Both ways end in sessionEstablishedImpl, which replaces any
 * older session of that peer, sends the frames queued while the peer was absent, opens the session
 * to senders and emits sessionEstablished. Received text goes to the handler from
 * setMessageHandler. A session error ends that session once and emits disconnected. sendMessage
 * writes to the peer's current session or, when there is none and the frame is bound to no
 * session, keeps it in a bounded per-peer queue.
 */
#include "ipcqt/controller.h"

#include <chrono>
#include <utility>

#include "ipcqt/server.h"
#include "ipcqt/session.h"
#include "qtplatform/local_frames.h"

namespace ipcqt {

namespace {
// How long disconnectAndStop waits for each session's writes to drain before it logs a flush
// timeout.
constexpr std::chrono::milliseconds kFlushTimeout{5000};
} // namespace

Controller::Controller(QString const& name, QObject* parent, SenderWrites& writes,
                       common::util::LocalPeerCheck peerCheck, Limits limits, interprocess::PeerAdmission admission)
    : QObject(parent),
      logger_("IpcController." + utf8(name)),
      name_(name),
      writes_(writes),
      server_(new Server("IpcController." + utf8(name), peerCheck, limits, this, std::move(admission))),
      peerCheck_(std::move(peerCheck)),
      limits_(limits)
{
    // Accepted connections arrive as ready Sessions and take the same setup path as the ones this
    // controller opens.
    connect(server_, &Server::newConnection, this, [this](Session* session) {
        logger_.info("{}: Connected", loggable(session->peerName()));
        sessionEstablishedImpl(session);
    });
}

Controller::~Controller()
{
    // The sessions and sockets go with this object as its children; nothing
    // they do on the way may reach it any more.
    for (QObject* child : children())
        QObject::disconnect(child, nullptr, this, nullptr);
}

bool Controller::startServer(QString const& socketPath)
{
    logger_.info("Starting server at {}", utf8(socketPath));
    return server_->start(socketPath);
}

// The outcome arrives later through onConnected or onConnectError. The socket is a child of this
// controller, so it goes with the controller if neither runs.
void Controller::connectToServer(QString const& peerName, QString const& socketPath)
{
    logger_.info("Connecting to {} at {}", loggable(peerName), utf8(socketPath));
    auto* socket = new QLocalSocket(this);
    connect(socket, &QLocalSocket::connected, this, [this, peerName, socket] { onConnected(peerName, socket); });
    connect(socket, &QLocalSocket::errorOccurred, this, [this, peerName, socket](QLocalSocket::LocalSocketError error) {
        onConnectError(peerName, socket, error);
    });
    socket->connectToServer(socketPath, QIODevice::ReadWrite);
}

void Controller::onConnected(QString const& peerName, QLocalSocket* socket)
{
    // Both lambda connections are cut first, so a later error on this socket can no longer run
    // onConnectError as well.
    QObject::disconnect(socket, nullptr, this, nullptr);
    // The server's process must pass the same peer check that was handed to Server for incoming
    // clients. Otherwise the socket is aborted and the peer is reported as disconnected.
    if (!peerCheck_(static_cast<int>(socket->socketDescriptor()))) {
        const auto user = common::util::localPeerUserId(static_cast<int>(socket->socketDescriptor()));
        logger_.warning("{}: Refused the server at {}: user {}", loggable(peerName), utf8(socket->fullServerName()),
                        user ? std::to_string(*user) : "<unknown>");
        socket->abort();
        socket->deleteLater();
        Q_EMIT disconnected(peerName);
        return;
    }
    const QString serverName = socket->fullServerName();
    logger_.info("{}: Connected at {}", loggable(peerName), utf8(serverName));
    // This controller's own name is the first frame, ahead of any message. If encoding fails, an
    // empty array is passed instead.
    writeFrame(socket, localsocket::encodeFrame(utf8(name_)).value_or(QByteArray()));
    if (socket->state() != QLocalSocket::ConnectedState) {
        // The server closed before the name reached it, and the socket said so
        // while nobody listened: no session, and what waits for the peer stays.
        logger_.info("{}: Couldn't connect to {}: {}", loggable(peerName), utf8(serverName), errorName(socket->error()));
        socket->deleteLater();
        Q_EMIT disconnected(peerName);
        return;
    }
    sessionEstablishedImpl(new Session(peerName, socket, this, limits_));
}

// Only connect attempts end here, because onConnected cuts these connections once it runs.
void Controller::onConnectError(QString const& peerName, QLocalSocket* socket, QLocalSocket::LocalSocketError error)
{
    QObject::disconnect(socket, nullptr, this, nullptr);
    logger_.info("{}: Couldn't connect to {}: {}", loggable(peerName), utf8(socket->fullServerName()), errorName(error));
    Q_EMIT disconnected(peerName);
    socket->deleteLater();
}

void Controller::sessionEstablishedImpl(Session* session)
{
    const QString peerName = session->peerName();
    // The peer name is read again for each message. With no handler set, every message counts as
    // handled (true).
    session->setMessageHandler([this, session](std::string message) {
        // Escaping a whole message costs as much as carrying it: only for a trace that is written.
        if (logger_.isEnabled(common::LogLevel::trace))
            logger_.trace("{}: Received: {}", loggable(session->peerName()), common::util::escapedForLog(message));
        return !messageHandler_ || messageHandler_(session->peerName(), std::move(message));
    });
    connect(session, &Session::errorOccurred, this,
            [this, session](QLocalSocket::LocalSocketError error) { onSessionError(session, error); });

    // A new session for the same peer replaces the old one. The old one's connections are cut
    // before it is deleted, so its teardown cannot report a disconnect of the peer's new session.
    if (Session* previous = sessions_.value(peerName)) {
        logger_.warning("{}: Discarding existing session", loggable(peerName));
        QObject::disconnect(previous, nullptr, this, nullptr);
        delete previous;
    }
    sessions_.insert(peerName, session);

    // Writing can find the peer gone already; that loss is reported at the end.
    establishing_ = session;
    // take removes the queue, so each waiting frame goes out once. The waiting frames are sent
    // before openToSenders, so they come before anything written through the open session.
    const Pending waiting = pending_.take(peerName);
    logger_.debug("{}: Send {} pending messages", loggable(peerName), waiting.messages.size());
    for (QByteArray const& frame : waiting.messages) {
        logger_.trace("{}: Send message: {}", loggable(peerName), localsocket::FrameText{frame});
        session->sendMessage(frame);
    }
    session->openToSenders(writes_);

    // Listeners learn of the session before the frames that came behind the handshake are read.
    Q_EMIT sessionEstablished(peerName);
    // Frames that came behind the handshake.
    session->handleReadyRead();
    establishing_ = nullptr;
    // exchange clears the stored error for the next setup. At most one error from the setup is
    // reported, after the session is fully in place.
    if (const auto error = std::exchange(establishingError_, std::nullopt))
        onSessionError(session, *error);
}

void Controller::onSessionError(Session* session, QLocalSocket::LocalSocketError error)
{
    if (session == establishing_) {
        if (!establishingError_)
            establishingError_ = error;
        return;
    }
    // One report per session: a socket error is followed by its disconnection.
    QObject::disconnect(session, nullptr, this, nullptr);
    const QString peerName = session->peerName();
    logger_.info("{}: Disconnected: {}", loggable(peerName), errorName(error));
    // The map entry is removed only while it is still this session, so a session that was already
    // replaced cannot remove its successor.
    if (sessions_.value(peerName) == session)
        sessions_.remove(peerName);
    Q_EMIT disconnected(peerName);
    // The session is deleted later, because this can run inside one of the session's own signals.
    session->deleteLater();
}

void Controller::sendMessage(QString const& peerName, QByteArray const& bytes, std::uint64_t session)
{
    Session* current = sessions_.value(peerName);
    // A frame bound to a session id goes only to that session. If the peer is absent or has
    // reconnected since, the frame is dropped, not queued.
    if (session != SenderWrites::kAnySession) {
        // Nothing of a frame begun on one session may reach another.
        if (current && current->senderSession() == session)
            current->sendMessage(bytes);
    } else if (!current) {
        logger_.trace("{}: Pending message: {}", loggable(peerName), localsocket::FrameText{bytes});
        keepPending(peerName, bytes);
    } else {
        logger_.trace("{}: Send message: {}", loggable(peerName), localsocket::FrameText{bytes});
        current->sendMessage(bytes);
    }
    // The write may have ended the session.
    current = sessions_.value(peerName);
    // Tells writes_ whether the peer's current session still holds unsent bytes; the answer is
    // false when there is no session.
    writes_.posted(utf8(peerName), current && current->holdsBytes());
}

void Controller::setMessageHandler(MessageHandler handler)
{
    messageHandler_ = std::move(handler);
}

void Controller::keepPending(QString const& peerName, QByteArray const& frame)
{
    Pending& waiting = pending_[peerName];
    waiting.messages.push_back(frame);
    waiting.bytes += localsocket::textBytes(frame);
    // The queue is bounded both by count and by bytes, and the oldest frames go first. The warning
    // is logged once per queue, because dropping stays set until the queue is taken.
    while (waiting.messages.size() > kMaxPendingMessages || waiting.bytes > kMaxPendingBytes) {
        if (!waiting.dropping) {
            logger_.warning("{}: Too many pending messages; dropping the oldest", loggable(peerName));
            waiting.dropping = true;
        }
        waiting.bytes -= localsocket::textBytes(waiting.messages.front());
        waiting.messages.pop_front();
    }
}

void Controller::disconnectApplication(QString const& peerName)
{
    // The session leaves the map before it disconnects, so its own error handling finds no entry
    // of it to remove.
    Session* session = sessions_.take(peerName);
    if (!session) {
        logger_.debug("{}: Not connected", loggable(peerName));
        return;
    }
    logger_.info("{}: Disconnecting...", loggable(peerName));
    session->disconnect();
}

void Controller::reviewAdmissions()
{
    // A copy: closing a session takes it out of the map.
    const auto sessions = sessions_;
    for (Session* session : sessions) {
        const auto user = session->peerUser();
        // Sessions whose peer user is unknown stay open. The others close when the server no
        // longer admits that user under the session's name.
        if (!user || server_->admits(utf8(session->peerName()), *user))
            continue;
        logger_.warning("{}: Closing the session of user {}: no longer admitted", loggable(session->peerName()), *user);
        disconnectApplication(session->peerName());
    }
}

void Controller::disconnectAndStop()
{
    logger_.info("Stop listening for connections");
    // Listening stops first, so no session can arrive while the existing ones close.
    server_->stop();

    const auto sessions = sessions_.values();
    // The map is emptied before the disconnects, so their error handling removes no entries.
    sessions_.clear();
    for (Session* session : sessions) {
        logger_.info("{}: Disconnecting...", loggable(session->peerName()));
        session->disconnect();
    }
    // Flushing starts only after every session was told to disconnect. Each session is waited on
    // for up to kFlushTimeout, so the whole wait grows with the number of sessions.
    for (Session* session : sessions) {
        if (!session->waitForWritesFlushed(kFlushTimeout))
            logger_.warning("{}: Flush timeout", loggable(session->peerName()));
    }
}

} // namespace ipcqt
