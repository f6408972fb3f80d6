#pragma once
// One connected peer of an endpoint: the peer's name and its socket, which
// the session owns (as a Qt child). Used only on the Qt thread.
//
// The socket's disconnection is reported as errorOccurred(PeerClosedError),
// every other socket error as it comes; a frame that cannot be read (over
// the size limit, or broken) aborts the connection and is reported as
// errorOccurred(DatagramTooLargeError); a frame that has begun and gets no
// byte for the stalled-frame time-out (Limits) as
// errorOccurred(SocketTimeoutError). Frames are read with the platform's
// reader (qtplatform/local_frames.h); each message goes to the message
// handler, which may refuse it: the connection then ends, reported as
// errorOccurred(SocketResourceError).
//
// Once open to senders (sender_writes.h), other threads write to its socket
// too, until it ends: disconnect(), a failure, the peer's close or its
// destruction closes them out before the socket closes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "ipcqt/sender_writes.h"
#include "ipcqt/sockets.h"
#include "qtplatform/local_server_rules.h"
#include "qtplatform/local_frames.h"

namespace ipcqt {

class Session final : public QObject {
    Q_OBJECT

public:
    // `socket` is connected; its handshake has been dealt with. `reader`
    // holds what arrived behind the handshake.
    Session(QString peerName, QLocalSocket* socket, QObject* parent, Limits const& limits,
            localsocket::FrameReader reader = {});
    ~Session() override;

    QString const& peerName() const { return peerName_; }
    // The user a peer that connected to this endpoint's server runs as, as
    // the system told when it connected; none for a server this endpoint
    // connected to.
    std::optional<std::uint32_t> peerUser() const { return peerUser_; }
    void setPeerUser(std::uint32_t user) { peerUser_ = user; }

    // Takes every message read from now on; false refuses it, and the
    // connection ends.
    using MessageHandler = std::function<bool(std::string message)>;
    void setMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }

    // One message's frame, flushed at once.
    void sendMessage(QByteArray const& frame);
    // Lets senders write to the socket themselves from now on.
    void openToSenders(SenderWrites& writes);
    // The id senders know it by; SenderWrites::kAnySession when not open to them.
    std::uint64_t senderSession() const { return senderSession_; }
    // The socket has bytes of its own still to write.
    bool holdsBytes() const { return socket_->bytesToWrite() > 0; }
    // Closes the socket; its disconnection is then reported as usual.
    void disconnect();
    // Waits until the socket has nothing left to write or the time is up;
    // true when nothing is left.
    bool waitForWritesFlushed(std::chrono::milliseconds timeout);
    // Hands every complete message waiting to the handler, in order.
    void handleReadyRead();

Q_SIGNALS:
    void errorOccurred(QLocalSocket::LocalSocketError error);

private:
    // Ends the connection, reported once as `error`.
    void fail(QLocalSocket::LocalSocketError error);
    // No sender writes to the socket from now on.
    void closeToSenders();

    QString peerName_;
    QLocalSocket* socket_;
    localsocket::FrameReader reader_;
    localsocket::StalledFrameTimer stalled_;
    MessageHandler handler_;
    SenderWrites* writes_ = nullptr;
    std::string senderPeer_; // the peer's name as senders give it
    std::uint64_t senderSession_ = SenderWrites::kAnySession;
    std::optional<std::uint32_t> peerUser_;
};

} // namespace ipcqt
