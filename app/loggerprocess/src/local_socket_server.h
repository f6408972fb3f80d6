#pragma once
// The logger process's intake: the server end of the log socket.
//
// It listens under the log socket's name (service-runtime/logging/log_socket_name.h,
// taken for the folder that holds the application bundle), accepts the
// processes of its installation, and hands every JSON log event they send
// (one frame each, qtplatform/local_frames.h) to the collector. The socket
// file is open to everyone; each connection's peer must be root, this
// process's user or the console user (osapi/local_peer.h), or it is
// closed at once.
//
// The owner is the connection whose event first names an owner application
// ("app" one of "Service", "Attended", "SecondaryService", "Unattended",
// "CustomerAttendedApp") and, when "ParentProcessId" is given, comes from
// that process. The owner hears each failure report of the collector, one
// frame each. When the owner's connection ends, when SIGTERM asks
// (shutdown()), or when no owner has come within the owner wait, the server
// closes every connection, stops listening and lets the collector flush; it
// emits finished() once the flush is over.
//
// The process's own log lines arrive through logSink(), from any thread; they
// are handed to the collector on the server's thread, in order, and never
// while the collector is busy with another event. Lines go to the Qt category
// "LocalSocketServer".

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>

#include "common/logging/ilog_manager.h"
#include "log_collector.h"
#include "qtplatform/local_frames.h"
#include "qtplatform/local_server_rules.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace common {
class IParamsLayer;
}

namespace loggerprocess {

class LocalSocketServer final : public QObject, public common::CustomLogSinkHandler {
    Q_OBJECT

public:
    // What the parameters say, and where the collector keeps its files.
    LocalSocketServer(common::IParamsLayer& params, LogCollector::Options options, QObject* parent = nullptr);
    ~LocalSocketServer() override;

    // The log socket's path for these parameters (logged).
    QString getSocketName() const;
    bool isListening() const;

    // Stops the intake and flushes (see above); a second call does nothing.
    void shutdown();

    // A line of this process's log (its JSON event), from any thread.
    void logSink(spdlog::level::level_enum level, std::string_view const& text) override;

    LogCollector& collector() { return *collector_; }

Q_SIGNALS:
    // The flush is over: the process may end.
    void finished();

public Q_SLOTS:
    // Connected to QCoreApplication::aboutToQuit: what is not flushed yet is
    // cached now.
    void onAboutToQuit();

private:
    struct Connection {
        QLocalSocket* socket;
        localsocket::FrameReader reader;
        localsocket::StalledFrameTimer stalled;
        std::optional<std::int32_t> peerProcessId;
        // It named an owner application without being the parent (said once).
        bool ownerRefused;
    };

    void startLocalSocketConnectionCheckArrivedTimer();
    void onNewConnection();
    void addNewConnection(QLocalSocket* socket);
    std::vector<Connection>::iterator findConnection(QLocalSocket* socket);
    void onConnectionReadyRead(QLocalSocket* socket);
    void onFrame(Connection& connection, std::string const& text);
    void identifyOwnerProcessLocalSocket(QJsonObject const& object, Connection& connection);
    void onDisconnected(QLocalSocket* socket);
    void closeSocketServer();
    void onFailedRequest(QString const& text);
    // Hands the collected own lines to the collector.
    void deliverOwnLines();

    common::IParamsLayer& params_;
    QLocalServer* server_;
    localsocket::Limits limits_;
    localsocket::ConnectionsPerUser connectionsPerUser_{limits_.maxConnectionsPerUser};
    std::unique_ptr<localsocket::KeepListening> keepListening_;
    std::vector<Connection> connections_;
    LogCollector* collector_;
    QLocalSocket* owner_ = nullptr;
    std::optional<std::int32_t> parentProcessId_;
    bool simulateCrash_;
    bool shuttingDown_ = false;
    bool sinkRegistered_ = false;
    QTimer* ownerTimer_;
    std::chrono::milliseconds ownerWait_;

    std::mutex ownLinesMutex_;
    std::vector<std::string> ownLines_; // under ownLinesMutex_
};

} // namespace loggerprocess
