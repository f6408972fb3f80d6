#pragma once
// A process's named interprocess endpoint on the Qt thread: it can serve
// named clients and connect to named servers, keeps one session per peer
// name, and holds messages for a peer that is not connected until it
// connects. Driven by ProxyController; used only on the Qt thread.
//
// Handshake: the connecting side sends one frame with its own endpoint name
// as soon as the connection is up; every later frame is one message. Every
// peer, server or client, passes the peer check first (root, this process's
// user or the console user by default). Waiting messages are bounded per
// peer: beyond kMaxPendingMessages or kMaxPendingBytes the oldest go, with
// one warning. Peers are held to Limits (server.h, session.h). A server may
// take each peer only as its admission allows (server.h). Once a session is
// up and what waited for it is written, senders write to it from their own
// threads (sender_writes.h); what they post comes through sendMessage().

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <QHash>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "common/logging/ilogger.h"
#include "interprocess/iipc_controller.h"
#include "ipcqt/sender_writes.h"
#include "ipcqt/sockets.h"
#include "osapi/local_peer.h"

namespace ipcqt {

class Server;
class Session;

class Controller final : public QObject {
    Q_OBJECT

public:
    // `writes` outlives this object.
    Controller(QString const& name, QObject* parent, SenderWrites& writes,
               common::util::LocalPeerCheck peerCheck = common::util::isTrustedLocalPeer, Limits limits = {},
               interprocess::PeerAdmission admission = {});
    ~Controller() override;

    // Logs "Starting server at <path>"; true when the server listens.
    bool startServer(QString const& socketPath);
    // No time-out and no retry: a failure is reported as disconnected(peerName).
    void connectToServer(QString const& peerName, QString const& socketPath);
    // What a sender posted (SenderWrites::send): a message's frame
    // (localsocket::encodeFrame) for the peer's session, or for the peer to
    // get once connected; or the rest of a frame for the one session
    // `session`, dropped when that has ended.
    void sendMessage(QString const& peerName, QByteArray const& bytes,
                     std::uint64_t session = SenderWrites::kAnySession);
    // Takes every message received (UTF-8), in order; set before the first
    // connection. A handler that answers false refuses the message, and the
    // peer's session ends (too much waits for the owner).
    using MessageHandler = std::function<bool(QString const& peerName, std::string message)>;
    void setMessageHandler(MessageHandler handler);
    // Closes the peer's session; its waiting messages stay.
    void disconnectApplication(QString const& peerName);
    // Closes every session of a peer that connected to the server and that
    // the admission refuses now (interprocess::IIpcController).
    void reviewAdmissions();
    // Stops listening, closes every session and waits up to 5 s for each
    // session's writes.
    void disconnectAndStop();

Q_SIGNALS:
    void sessionEstablished(QString peerName);
    // Once per session, and once per failed connection attempt.
    void disconnected(QString peerName);

private:
    struct Pending {
        std::deque<QByteArray> messages; // as frames
        std::size_t bytes = 0;           // of their texts
        bool dropping = false; // the warning about dropped messages was logged
    };

    void onConnected(QString const& peerName, QLocalSocket* socket);
    void onConnectError(QString const& peerName, QLocalSocket* socket, QLocalSocket::LocalSocketError error);
    void sessionEstablishedImpl(Session* session);
    void onSessionError(Session* session, QLocalSocket::LocalSocketError error);
    void keepPending(QString const& peerName, QByteArray const& frame);

    common::FmtLogger logger_;
    QString name_;
    SenderWrites& writes_;
    Server* server_; // a child
    QHash<QString, Session*> sessions_;
    QHash<QString, Pending> pending_;
    common::util::LocalPeerCheck peerCheck_;
    Limits limits_;
    MessageHandler messageHandler_;
    // The session being established, and the first error it reported on the
    // way: the owner hears of its loss only after it heard of the session.
    Session* establishing_ = nullptr;
    std::optional<QLocalSocket::LocalSocketError> establishingError_;
};

} // namespace ipcqt
