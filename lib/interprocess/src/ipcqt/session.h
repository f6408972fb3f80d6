#pragma once
// One connected peer of an endpoint: the peer's name and its socket, which
// the session owns (as a Qt child). Used only on the Qt thread.
//
// The socket's disconnection is reported as errorOccurred(PeerClosedError),
// every other socket error as it comes; a frame that cannot be read (over
// the size limit, or broken) aborts the connection and is reported as
// errorOccurred(DatagramTooLargeError). Frames are read with the platform's
// reader (qtplatform/local_frames.h).

#include <chrono>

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

    // One frame, flushed at once. The caller has checked localsocket::fitsFrame().
    void sendMessage(QString const& message);
    // Closes the socket; its disconnection is then reported as usual.
    void disconnect();
    // Waits until the socket has nothing left to write or the time is up;
    // true when nothing is left.
    bool waitForWritesFlushed(std::chrono::milliseconds timeout);
    // Emits messageReceived() for every complete frame waiting, in order.
    void handleReadyRead();

Q_SIGNALS:
    void messageReceived(QString message);
    void errorOccurred(QLocalSocket::LocalSocketError error);

private:
    QString peerName_;
    QLocalSocket* socket_;
    localsocket::FrameReader reader_;
};

} // namespace ipcqt
