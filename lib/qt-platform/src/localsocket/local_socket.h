#pragma once
// The platform's local socket client (qtplatform/ilocal_socket.h).
//
// Made on the owner's thread and moved, with its Qt socket and its
// reconnect timer, to the Qt thread, where everything that touches the
// socket runs; the owner's calls are posted there. The reconnect timer runs
// whenever the socket is not connected. A frame from the server that stops
// half-way for the stalled-frame time-out drops the connection. Logged to
// the Qt category "LocalSocket".
//
// After a connection is lost, or an attempt fails, the next attempt comes at
// once, then each after a pause that doubles up to the reconnect interval,
// whatever asks for it (a write does too): a server that takes connections
// and drops them at once (one that refuses this user) must not make every
// log line a new attempt. A connection that held for the interval starts the
// count again. Only the first loss of a run of them is logged.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "qtplatform/local_frames.h"
#include "qtplatform/local_server_rules.h"
#include "localsocket/message_handler.h"
#include "qtplatform/ilocal_socket.h"
#include "common/util/retry_pause.h"

class QThread;
class QTimer;

// How long a client waits between attempts to reach its server.
inline constexpr std::chrono::milliseconds kLocalSocketReconnectInterval{3000};

class LocalSocket final : public QObject, public ILocalSocket {
    Q_OBJECT

public:
    LocalSocket(QThread* qtThread, std::chrono::milliseconds reconnectInterval,
                std::chrono::milliseconds stalledFrameTimeout);
    ~LocalSocket() override;

    void connectSocket(std::string const& name) override;
    void disconnectSocket() override;
    void writeData(std::string const& message) override;
    void resetEventHandlers() override;
    void setMessageHandler(MessageHandler handler) override;
    void flush() override;

private:

    // Qt thread.
    void internalConnect();
    void internalWrite(QByteArray const& frame);
    void onLocalSocketConnected();
    void onLocalSocketDisconnected();
    void onLocalSocketErrorOccurred(QLocalSocket::LocalSocketError error);
    // A connection ended or an attempt failed: the next waits its pause.
    void noteLoss();
    void onConnectionReadyRead();
    void keepPending(QByteArray frame);
    void sendFrame(QByteArray const& frame);
    // True when the quiet period that `timer` measures allows a line now
    // (and then starts the next one).
    static bool logDue(QElapsedTimer& timer);
    QString name() const;

    QLocalSocket* socket_;           // a child
    QTimer* reconnectTimer_;         // a child
    mutable std::mutex nameMutex_;
    QString name_;                   // under nameMutex_
    std::deque<QByteArray> pendingMessages_; // as frames
    std::size_t pendingBytes_ = 0;           // of their texts
    bool droppingPending_ = false;   // the warning about dropped texts was logged
    // Connection failures and refused servers are logged apart: a failure
    // logged a moment ago must not hide a server of an untrusted user.
    QElapsedTimer errorLogTimer_;
    QElapsedTimer refusalLogTimer_;
    // The pacing of attempts: how long the connection held, since when the
    // last one ended or failed, and the pause the next waits for.
    common::util::RetryPause retry_;
    QElapsedTimer connectedFor_;
    QElapsedTimer sinceLoss_;
    std::chrono::milliseconds nextPause_{0};
    std::chrono::milliseconds steadyAfter_;
    localsocket::FrameReader reader_;
    localsocket::StalledFrameTimer stalled_; // its timer is a child
    localsocket::MessageHandlerHolder handler_;
};

// A client as the platform hands it out (qtplatform/iqt_platform.h), trying
// to reach its server every `reconnectInterval`, and dropping a connection
// whose frame stops half-way for `stalledFrameTimeout`.
ILocalSocket::Ptr makeLocalSocket(QThread* qtThread, std::chrono::milliseconds reconnectInterval,
                                  std::chrono::milliseconds stalledFrameTimeout =
                                      localsocket::Limits{}.stalledFrameTimeout);
