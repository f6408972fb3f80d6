#pragma once
// One connected peer of an endpoint: the peer's name and its socket, which
// the session owns (as a Qt child). Used only on the Qt thread.
//
// The socket's disconnection is reported as errorOccurred(PeerClosedError),
// every other socket error as it comes; a frame that cannot be read (over
// the size limit, or broken) aborts the connection and is reported as
// errorOccurred(DatagramTooLargeError). Frames are read with the platform's
// reader (qtplatform/local_frames.h); each message goes to the message
// handler.

#include <chrono>
#include <functional>
#include <string>

#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "qtplatform/local_frames.h"

namespace ipcqt {

class Session final : public QObject {
    Q_OBJECT

public:
    // `socket` is connected; its handshake has been dealt with. `reader`
    // holds what arrived behind the handshake.
    Session(QString peerName, QLocalSocket* socket, QObject* parent, localsocket::FrameReader reader = {});

    QString const& peerName() const { return peerName_; }

    // Takes every message read from now on.
    void setMessageHandler(std::function<void(std::string message)> handler) { handler_ = std::move(handler); }

    // One message's frame, flushed at once.
    void sendMessage(QByteArray const& frame);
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
    QString peerName_;
    QLocalSocket* socket_;
    localsocket::FrameReader reader_;
    std::function<void(std::string message)> handler_;
};

} // namespace ipcqt
