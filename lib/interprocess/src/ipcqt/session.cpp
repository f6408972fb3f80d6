/*
 * Runs one established connection: it owns the socket, reads frames through its reader into the
 * message handler, and writes outgoing frames. Socket disconnection and errors each become one
 * errorOccurred signal, with closeToSenders called first so sender threads stop writing before the
 * socket ends. While open to senders, a write that leaves the socket's own buffer empty tells
 * SenderWrites the socket is drained. fail ends the connection on a refused message, a bad frame
 * or a stalled frame.
 */
#include "ipcqt/session.h"

#include "ipcqt/sockets.h"

namespace ipcqt {

Session::Session(QString peerName, QLocalSocket* socket, QObject* parent, Limits const& limits,
                 localsocket::FrameReader reader)
    : QObject(parent),
      peerName_(std::move(peerName)),
      socket_(socket),
      reader_(std::move(reader)),
      stalled_(this, limits.stalledFrameTimeout, [this] { fail(QLocalSocket::SocketTimeoutError); })
{
    // Reparented so the socket is destroyed with the session.
    socket_->setParent(this);
    enlargeSendBuffer(socket_);
    connect(socket_, &QLocalSocket::readyRead, this, &Session::handleReadyRead);
    connect(socket_, &QLocalSocket::disconnected, this, [this] {
        // Closed to senders before the signal so no other thread writes while listeners react.
        closeToSenders();
        Q_EMIT errorOccurred(QLocalSocket::PeerClosedError);
    });
    connect(socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        closeToSenders();
        // A closing peer is reported once, through disconnected.
        if (error != QLocalSocket::PeerClosedError)
            Q_EMIT errorOccurred(error);
    });
}

Session::~Session()
{
    closeToSenders();
}

void Session::sendMessage(QByteArray const& frame)
{
    writeFrame(socket_, frame);
}

void Session::openToSenders(SenderWrites& writes)
{
    // A socket that is not connected is not opened, and senderSession stays kAnySession.
    if (socket_->state() != QLocalSocket::ConnectedState)
        return;
    writes_ = &writes;
    senderPeer_ = utf8(peerName_);
    senderSession_ = writes.open(senderPeer_, static_cast<int>(socket_->socketDescriptor()), holdsBytes());
    connect(socket_, &QLocalSocket::bytesWritten, this, [this] {
        // drained is reported only once the socket's own buffer is empty, not after every partial
        // write.
        if (writes_ && !holdsBytes())
            writes_->drained(senderPeer_, senderSession_);
    });
}

void Session::closeToSenders()
{
    // Later calls do nothing, so the destructor, disconnect, fail and the signal handlers may all
    // call it.
    if (!writes_)
        return;
    writes_->close(senderPeer_, senderSession_);
    writes_ = nullptr;
    senderSession_ = SenderWrites::kAnySession;
}

void Session::disconnect()
{
    closeToSenders();
    socket_->close();
}

bool Session::waitForWritesFlushed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each pass waits at most the time left: with a 200 ms timeout and 150 ms spent, the next wait
    // is 50 ms.
    for (auto now = std::chrono::steady_clock::now(); now <= deadline; now = std::chrono::steady_clock::now()) {
        if (socket_->bytesToWrite() == 0)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // A socket that is gone never writes again.
        if (!socket_->waitForBytesWritten(static_cast<int>(left.count())) && socket_->state() != QLocalSocket::ConnectedState)
            break;
    }
    return socket_->bytesToWrite() == 0;
}

void Session::handleReadyRead()
{
    reader_.readFrom(*socket_);
    while (auto message = reader_.next()) {
        // With no handler set, messages are dropped; a handler returning false ends the connection
        // and no later message is delivered.
        if (handler_ && !handler_(std::move(*message))) {
            fail(QLocalSocket::SocketResourceError);
            return;
        }
    }
    // Nothing after a bad frame can be trusted: the connection ends here.
    if (reader_.error() != localsocket::FrameReader::Result::Ok)
        fail(QLocalSocket::DatagramTooLargeError);
    else
        stalled_.afterRead(reader_.pending());
}

void Session::fail(QLocalSocket::LocalSocketError error)
{
    // Reported once: the socket says nothing more.
    QObject::disconnect(socket_, nullptr, this, nullptr);
    // Reports nothing pending, so the stall timer has no partial frame left to time.
    stalled_.afterRead(0);
    closeToSenders();
    socket_->abort();
    Q_EMIT errorOccurred(error);
}

} // namespace ipcqt
