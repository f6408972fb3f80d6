#pragma once
// The platform's local socket server (qtplatform/ilocal_socket_server.h).
//
// Made on the owner's thread and moved, with its Qt server, to the Qt
// thread, where it listens, accepts, reads and writes. Each client has a
// frame reader of its own. The server follows the rules of every local
// server (qtplatform/local_server_rules.h) with its Limits. Logged to the Qt
// category "LocalSocketServer".

#include <memory>
#include <mutex>
#include <vector>

#include <QObject>
#include <QString>

#include "qtplatform/local_frames.h"
#include "qtplatform/local_server_rules.h"
#include "localsocket/message_handler.h"
#include "qtplatform/ilocal_socket_server.h"

class QLocalServer;
class QLocalSocket;
class QThread;

class LocalSocketServer final : public QObject, public ILocalSocketServer {
    Q_OBJECT

public:
    LocalSocketServer(QThread* qtThread, std::string const& name, localsocket::Limits limits);
    ~LocalSocketServer() override;

    void resetEventHandlers() override;
    void setMessageHandler(MessageHandler handler) override;
    void writeData(std::string const& message) override;

private:
    struct Connection {
        QLocalSocket* socket;
        localsocket::FrameReader reader;
        localsocket::StalledFrameTimer stalled;
    };

    // Qt thread.
    void internalListen();
    bool listen();
    void onNewConnection();
    void addNewConnection(QLocalSocket* connection);
    std::vector<Connection>::iterator findConnection(QLocalSocket* socket);
    void onConnectionReadyRead(QLocalSocket* connection);
    void onDisconnected(QLocalSocket* connection);
    void internalWriteData(QByteArray const& frame);

    localsocket::MessageHandlerHolder handler_;
    QLocalServer* server_; // a child; it owns the accepted connections
    std::vector<Connection> connections_;
    QString name_;
    localsocket::Limits limits_;
    localsocket::ConnectionsPerUser connectionsPerUser_;
    localsocket::KeepListening keepListening_;
};

// A server as the platform hands it out (qtplatform/iqt_platform.h).
ILocalSocketServer::Ptr makeLocalSocketServer(QThread* qtThread, std::string const& name,
                                              localsocket::Limits limits = {});
