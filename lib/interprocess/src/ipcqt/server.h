#pragma once
// The listening side of an endpoint. Used only on the Qt thread.
//
// The socket file may be used by every local user (a root service serves
// the console user's processes); who may actually talk is decided per
// connection by the peer check, before anything is read. A connection
// becomes a session once its first frame, the peer's endpoint name, has
// arrived; bytes behind the name stay for the session. A connection that
// closes or fails before that is dropped without a word; one that has not
// sent its name within the handshake time-out is closed, and so is one whose
// name and user the admission refuses (interprocess::PeerAdmission). Each peer user may
// hold a bounded number of connections (Limits). When the process runs out
// of descriptors the network library stops listening; the server listens
// again as soon as it can.

#include <cstdint>
#include <string>

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "common/logging/ilogger.h"
#include "interprocess/iipc_controller.h"
#include "ipcqt/sockets.h"
#include "osapi/local_peer.h"
#include "qtplatform/local_server_rules.h"
#include "qtplatform/local_frames.h"

class QTimer;

namespace ipcqt {

class Session;

class Server final : public QObject {
    Q_OBJECT

public:
    Server(std::string const& loggerName, common::util::LocalPeerCheck peerCheck, Limits limits, QObject* parent,
           interprocess::PeerAdmission admission = {});

    // Listens at `path`. A socket file left by a server that is gone is
    // replaced; a server that answers there is not displaced. True when this
    // server listens (also when it already did).
    bool start(QString const& path);
    // Stops listening; sessions stay open.
    void stop();
    // Whether the admission takes `peerName` of `user` now.
    bool admits(std::string const& peerName, std::uint32_t user) const;

Q_SIGNALS:
    // The session is a Qt child of this server.
    void newConnection(ipcqt::Session* session);

private:
    // A connection on its way to a session.
    struct Handshake {
        localsocket::FrameReader reader;
        QTimer* timer; // a child of the socket
        uid_t user;    // the peer's, as the system told when it connected
    };

    bool listen(QString const& path);
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket, Handshake& handshake);
    // Drops a connection before its handshake.
    void drop(QLocalSocket* socket);

    common::FmtLogger logger_;
    common::util::LocalPeerCheck peerCheck_;
    interprocess::PeerAdmission admission_;
    Limits limits_;
    QLocalServer* server_;
    localsocket::ConnectionsPerUser connectionsPerUser_;
    localsocket::KeepListening keepListening_;
    QString path_; // where the server listens, or last listened
};

} // namespace ipcqt
