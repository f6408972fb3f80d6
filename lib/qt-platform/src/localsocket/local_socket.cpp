/*
 * Keeps a client connection to a named local server, living on a given Qt thread. Calls from the
 * owner may come from any thread: each is queued onto the object's thread with invokeMethod, and
 * only the name is shared, behind nameMutex_. While unconnected, a repeating timer calls
 * internalConnect, which first waits out a pause taken from retry_ after each loss. Frames written
 * while away are kept within count and byte limits and go out first once connected to a server
 * whose user is trusted. Incoming bytes pass through reader_ to the message handler, and stalled_
 * aborts a connection whose frame stays incomplete.
 */
#include "localsocket/local_socket.h"

#include <utility>

#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include "osapi/local_peer.h"

namespace {

// Messages at debug level and above are on by default for this category.
Q_LOGGING_CATEGORY(LocalSocketLog, "LocalSocket", QtDebugMsg)

// Connection failures, and apart from them refused servers, are logged at
// most this often.
constexpr qint64 kErrorLogQuietMs = 180000;

} // namespace

// reconnectInterval sets the reconnect timer's period, the longest pause given to retry_, and how
// long a connection must last to reset retry_.
LocalSocket::LocalSocket(QThread* qtThread, std::chrono::milliseconds reconnectInterval,
                         std::chrono::milliseconds stalledFrameTimeout)
    : socket_(new QLocalSocket(this)),
      reconnectTimer_(new QTimer(this)),
      retry_(std::chrono::milliseconds(100), reconnectInterval),
      steadyAfter_(reconnectInterval),
      stalled_(this, stalledFrameTimeout, [this] {
          // Runs on the object's thread once a frame has stayed incomplete for stalledFrameTimeout
          // since its last bytes.
          qCCritical(LocalSocketLog) << "LocalSocket frame from" << name()
                                     << "incomplete for too long, dropping the connection";
          socket_->abort();
      })
{
    reconnectTimer_->setInterval(static_cast<int>(reconnectInterval.count()));
    connect(socket_, &QLocalSocket::connected, this, &LocalSocket::onLocalSocketConnected);
    connect(socket_, &QLocalSocket::disconnected, this, &LocalSocket::onLocalSocketDisconnected);
    connect(socket_, &QLocalSocket::errorOccurred, this, &LocalSocket::onLocalSocketErrorOccurred);
    connect(socket_, &QLocalSocket::readyRead, this, &LocalSocket::onConnectionReadyRead);
    connect(reconnectTimer_, &QTimer::timeout, this, &LocalSocket::internalConnect);
    // The socket and timers move with it; the timer is started by a queued call because a QTimer
    // must be started from its own thread.
    moveToThread(qtThread); // with its children
    if (!QMetaObject::invokeMethod(this, [this] { reconnectTimer_->start(); }, Qt::QueuedConnection))
        qCCritical(LocalSocketLog) << "failed to start reconnect LocalSocket timer";
}

LocalSocket::~LocalSocket()
{
    // Whatever the socket signals while it goes must not reach a
    // half-destroyed object.
    socket_->disconnect(this);
}

// ---- the owner's operations, any thread ----

void LocalSocket::connectSocket(std::string const& name)
{
    {
        // name_ is set here from the owner's thread and read on the object's thread, hence the
        // lock.
        std::lock_guard lock(nameMutex_);
        name_ = QString::fromStdString(name);
    }
    if (!QMetaObject::invokeMethod(this, [this] { internalConnect(); }, Qt::QueuedConnection))
        qCCritical(LocalSocketLog) << "failed to call internalConnect";
}

void LocalSocket::disconnectSocket()
{
    if (!QMetaObject::invokeMethod(this, [this] { socket_->disconnectFromServer(); }, Qt::QueuedConnection))
        qCCritical(LocalSocketLog) << "failed to call internalDisconnect";
}

void LocalSocket::writeData(std::string const& message)
{
    // The frame is built on the caller's thread; a text too long for a frame is dropped there, and
    // frameFor logs it.
    auto frame = localsocket::frameFor(message, LocalSocketLog());
    if (!frame)
        return;
    if (!QMetaObject::invokeMethod(
            this, [this, frame = std::move(*frame)] { internalWrite(frame); }, Qt::QueuedConnection))
        qCCritical(LocalSocketLog) << "failed to call internalWrite";
}

void LocalSocket::flush()
{
    if (!QMetaObject::invokeMethod(this, [this] { socket_->flush(); }, Qt::QueuedConnection))
        qCCritical(LocalSocketLog) << "failed to call flush";
}

void LocalSocket::resetEventHandlers()
{
    handler_.reset();
}

void LocalSocket::setMessageHandler(MessageHandler handler)
{
    handler_.set(std::move(handler));
}

// ---- the connection, on the Qt thread ----

void LocalSocket::internalConnect()
{
    QString const server = name();
    // Nothing to do while a connection is up or in progress, or before a name is set.
    if (socket_->state() != QLocalSocket::UnconnectedState || server.isEmpty())
        return;
    // The reconnect timer tries again once the pause is over.
    if (sinceLoss_.isValid() && sinceLoss_.elapsed() < nextPause_.count())
        return;
    socket_->connectToServer(server, QIODevice::ReadWrite);
}

void LocalSocket::noteLoss()
{
    // A connection that lasted at least steadyAfter_ resets retry_; a short one leaves it as it
    // is.
    if (connectedFor_.isValid() && connectedFor_.elapsed() >= steadyAfter_.count())
        retry_.reset();
    connectedFor_.invalidate();
    // internalConnect measures this pause against sinceLoss_.
    nextPause_ = retry_.next();
    sinceLoss_.restart();
}

void LocalSocket::internalWrite(QByteArray const& frame)
{
    // While away, the frame is kept and a connection attempt is started; it goes out with the
    // other pending frames on connection.
    if (socket_->state() != QLocalSocket::ConnectedState) {
        keepPending(frame);
        internalConnect();
        return;
    }
    if (socket_->isOpen())
        sendFrame(frame);
    else
        keepPending(frame);
}

// Drops the oldest frames until both limits hold. The warning comes once per absence, since
// droppingPending_ is cleared only on connection.
void LocalSocket::keepPending(QByteArray frame)
{
    pendingBytes_ += localsocket::textBytes(frame);
    pendingMessages_.push_back(std::move(frame));
    while (pendingMessages_.size() > localsocket::kMaxPendingMessages ||
           pendingBytes_ > localsocket::kMaxPendingBytes) {
        pendingBytes_ -= localsocket::textBytes(pendingMessages_.front());
        pendingMessages_.pop_front();
        if (!droppingPending_) {
            droppingPending_ = true;
            qCWarning(LocalSocketLog) << "LocalSocket buffer full while" << name()
                                      << "is away, dropping the oldest messages";
        }
    }
}

void LocalSocket::sendFrame(QByteArray const& frame)
{
    if (socket_->write(frame) == -1)
        qCCritical(LocalSocketLog) << "LocalSocket write error occurred";
}

void LocalSocket::onLocalSocketConnected()
{
    auto const peer = common::util::localPeerUserId(static_cast<int>(socket_->socketDescriptor()));
    // A server whose user cannot be read or is not trusted gets no frames: the connection is
    // aborted before anything pending is sent. The warning is throttled by its own timer.
    if (!peer || !common::util::isTrustedLocalUser(*peer)) {
        if (logDue(refusalLogTimer_))
            qCWarning(LocalSocketLog) << "LocalSocket server" << name() << "refused, it runs as user"
                                      << (peer ? static_cast<qint64>(*peer) : -1);
        socket_->abort();
        return;
    }
    // In a run of connections that end at once, only the first is told.
    if (retry_.failures() <= 1)
        qCInfo(LocalSocketLog) << "Connected LocalSocket: " << name() << ", number of buffered messages:"
                               << pendingMessages_.size() << ", sending them now";
    // connectedFor_ measures this connection for noteLoss; the reconnect timer is not needed while
    // connected.
    connectedFor_.start();
    reconnectTimer_->stop();
    // Drops any partial frame left from the previous connection.
    reader_.clear();
    // Written now, before any write that is still queued: the order stays.
    while (!pendingMessages_.empty()) {
        sendFrame(pendingMessages_.front());
        pendingMessages_.pop_front();
    }
    pendingBytes_ = 0;
    droppingPending_ = false;
}

void LocalSocket::onLocalSocketDisconnected()
{
    noteLoss();
    // Only the first loss of a run is logged.
    if (retry_.failures() == 1)
        qCInfo(LocalSocketLog) << "Disconnected LocalSocket: " << name();
    // A pending count of 0 stops the stall timer.
    stalled_.afterRead(0);
    reconnectTimer_->start();
}

void LocalSocket::onLocalSocketErrorOccurred(QLocalSocket::LocalSocketError error)
{
    // An attempt that failed; the end of a connection is counted when it
    // reports its disconnection.
    if (!connectedFor_.isValid() && socket_->state() == QLocalSocket::UnconnectedState)
        noteLoss();
    // All errors share one window: an error a minute after a logged one stays silent.
    if (!logDue(errorLogTimer_))
        return;
    qCInfo(LocalSocketLog) << "LocalSocket anomaly occurred: " << error << "-" << socket_->errorString();
    qCDebug(LocalSocketLog) << "LocalSocket name:" << name();
}

bool LocalSocket::logDue(QElapsedTimer& timer)
{
    // A timer that was never started means nothing has been logged yet; each true result restarts
    // the window.
    if (timer.isValid() && timer.elapsed() < kErrorLogQuietMs)
        return false;
    timer.restart();
    return true;
}

void LocalSocket::onConnectionReadyRead()
{
    // When readFrames aborts on a malformed frame it returns false and the stall timer is left
    // alone. Otherwise the stall timer restarts while part of a frame waits and stops when none
    // does.
    if (localsocket::readFrames(*socket_, reader_, [this](std::string text) { handler_.call(std::move(text)); },
                                LocalSocketLog(), name()))
        stalled_.afterRead(reader_.pending());
}


QString LocalSocket::name() const
{
    // Returns a copy taken under the lock.
    std::lock_guard lock(nameMutex_);
    return name_;
}
