/*
 * Serves the log socket. It accepts connections the trust check passes, cuts their bytes into
 * frames and hands each frame, parsed as JSON, to a LogCollector. The owner connection is the
 * first one whose owner-application event comes from the parent process. The owner's disconnect,
 * the owner-wait timer or the application quitting ends the intake: pending connections and bytes
 * are drained, the server closes, and the collector flushes. Its flushFinished becomes finished.
 * The process's own log lines come in through logSink under a mutex and are parsed on the main
 * thread like client frames. Failed upload texts go back to the owner as frames.
 */
#include "local_socket_server.h"

#include <cstdlib>
#include <utility>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>

#include "common/application/application_type.h"
#include "common/util/application_paths.h"
#include "osapi/local_peer.h"
#include "qtplatform/local_server_rules.h"
#include "service-runtime/logging/log_socket_name.h"
#include "service-runtime/params/params.h"

namespace loggerprocess {

namespace {

Q_LOGGING_CATEGORY(LocalSocketServerLog, "LocalSocketServer", QtDebugMsg)

// Every process of the installation may connect, also the console user's;
// the peer check decides who is served.
constexpr unsigned kSocketFileMode = 0666;

constexpr char kSimulateCrashText[] = "LOGGERPROCESS: SIMULATE LOGGER PROCESS CRASH";

} // namespace

LocalSocketServer::LocalSocketServer(common::IParamsLayer& params, LogCollector::Options options, QObject* parent)
    : QObject(parent),
      params_(params),
      server_(new QLocalServer(this)),
      ownerTimer_(new QTimer(this)),
      ownerWait_(options.timings.ownerWait)
{
    collector_ = new LogCollector(params, std::move(options), this);
    simulateCrash_ = params_.hasValue("TestLoggerProcessSimulateCrash");
    // Only a positive parent id is kept; without one, any connection may become the owner.
    if (auto const parent = params_.tryGetValueAs<std::int32_t>("ParentProcessId"); parent && *parent > 0)
        parentProcessId_ = *parent;

    // The owner wait counts from construction, before the server listens.
    startLocalSocketConnectionCheckArrivedTimer();
    connect(collector_, &LogCollector::requestFailed, this, &LocalSocketServer::onFailedRequest);
    connect(collector_, &LogCollector::flushFinished, this, &LocalSocketServer::finished);

    connect(server_, &QLocalServer::newConnection, this, &LocalSocketServer::onNewConnection);
    auto const name = getSocketName();
    // The same listen call serves for the first listen and for KeepListening's later attempts
    // after a failed accept.
    auto const listen = [this, name] {
        return localsocket::listenLocalServer(*server_, name, kSocketFileMode, LocalSocketServerLog());
    };
    keepListening_ = std::make_unique<localsocket::KeepListening>(
        *server_, listen, [](localsocket::KeepListening::Event event, QString const& detail) {
            if (event == localsocket::KeepListening::Event::Stopped)
                qCCritical(LocalSocketServerLog) << "LocalSocket server stopped listening after a failed accept:"
                                                 << detail << "- listening again once it can";
            else
                qCInfo(LocalSocketServerLog) << "LocalSocket server is listening again.";
        });
    // The watch starts only after the first listen succeeds.
    if (listen())
        keepListening_->watch();

    if (simulateCrash_)
        qCInfo(LocalSocketServerLog) << "Checking incoming logs for simulate crash";
    // From here on, the process's own log lines reach logSink; sinkRegistered_ makes sure the
    // handler is cleared only once.
    common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(this);
    sinkRegistered_ = true;
}

LocalSocketServer::~LocalSocketServer()
{
    qCInfo(LocalSocketServerLog) << "Destroy LocalSocketServer.";
    if (sinkRegistered_)
        common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(nullptr);
    // Signals are cut before members go away, so a socket's late disconnected cannot call into
    // this object while it is being destroyed.
    for (auto const& connection : connections_)
        connection.socket->disconnect(this);
    server_->disconnect(this);
}

QString LocalSocketServer::getSocketName() const
{
    auto const name = QString::fromStdString(common::logSocketName(params_, common::util::getApplicationMainPath()));
    // The application type only changes the text of the log line.
    bool const unattended = params_.tryGetValueAs<int>("ApplicationType") ==
                            static_cast<int>(common::ApplicationType::Unattended);
    qCInfo(LocalSocketServerLog) << (unattended ? "Unattended LocalSocket name:" : "Attended LocalSocket name:")
                                 << name;
    qCInfo(LocalSocketServerLog) << "LocalSocket name:" << name;
    return name;
}

bool LocalSocketServer::isListening() const
{
    return server_->isListening();
}

void LocalSocketServer::startLocalSocketConnectionCheckArrivedTimer()
{
    ownerTimer_->setSingleShot(true);
    ownerTimer_->setTimerType(Qt::CoarseTimer);
    // If an owner was identified before the single shot fires, the timeout does nothing.
    connect(ownerTimer_, &QTimer::timeout, this, [this] {
        if (owner_)
            return;
        qCInfo(LocalSocketServerLog) << "No connection arrived after startup for" << ownerWait_.count()
                                     << "Ms, exit program";
        shutdown();
    });
    ownerTimer_->start(ownerWait_);
}

// ---- connections ----

void LocalSocketServer::onNewConnection()
{
    qCInfo(LocalSocketServerLog) << "New LocalSocket connection.";
    localsocket::acceptTrustedConnections(*server_, connectionsPerUser_, LocalSocketServerLog(),
                                          [this](QLocalSocket* socket) { addNewConnection(socket); });
}

void LocalSocketServer::addNewConnection(QLocalSocket* socket)
{
    // Each connection gets a frame reader and a stall watchdog that aborts the socket when a frame
    // stays incomplete longer than limits_.stalledFrameTimeout. It also gets the peer's process
    // id, read from the descriptor, and an owner-refused flag starting at false.
    connections_.push_back({socket,
                            {},
                            {socket, limits_.stalledFrameTimeout,
                             [socket] {
                                 qCWarning(LocalSocketServerLog)
                                     << "LocalSocket frame incomplete for too long, dropping the connection";
                                 socket->abort();
                             }},
                            common::util::localPeerProcessId(static_cast<int>(socket->socketDescriptor())),
                            false});
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onConnectionReadyRead(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    // Bytes that came with the connection.
    if (socket->bytesAvailable() > 0)
        onConnectionReadyRead(socket);
}

std::vector<LocalSocketServer::Connection>::iterator LocalSocketServer::findConnection(QLocalSocket* socket)
{
    return std::find_if(connections_.begin(), connections_.end(),
                        [socket](Connection const& connection) { return connection.socket == socket; });
}

void LocalSocketServer::onConnectionReadyRead(QLocalSocket* socket)
{
    auto const found = findConnection(socket);
    // A socket already removed from the list is ignored.
    if (found == connections_.end())
        return;
    if (!localsocket::readFrames(*socket, found->reader,
                                 [this, &found](std::string text) { onFrame(*found, text); }, LocalSocketServerLog()))
        return;
    // The frames may have ended the intake.
    if (auto const still = findConnection(socket); still != connections_.end())
        still->stalled.afterRead(still->reader.pending());
}

void LocalSocketServer::onFrame(Connection& connection, std::string const& text)
{
    // Crash simulation needs the TestLoggerProcessSimulateCrash parameter; the marker may appear
    // anywhere in the frame text.
    if (simulateCrash_ && text.find(kSimulateCrashText) != std::string::npos) {
        qCCritical(LocalSocketServerLog) << "Simulating a crash of the logger process";
        std::abort();
    }
    // fromRawData avoids copying the text; the parse finishes while the text is still alive.
    auto const document = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), static_cast<int>(text.size())));
    // Every frame goes to the collector, including one that did not parse.
    collector_->addLog(document);
    // The owner search stops once an owner is found, so later owner events on other connections
    // never replace it.
    if (!owner_ && document.isObject())
        identifyOwnerProcessLocalSocket(document.object(), connection);
}

void LocalSocketServer::identifyOwnerProcessLocalSocket(QJsonObject const& object, Connection& connection)
{
    auto const app = object.value("app");
    if (!app.isString() || !LogCollector::isOwnerApplication(app.toString()))
        return;
    // Only the service that started this logger can own it.
    if (parentProcessId_ && connection.peerProcessId != parentProcessId_) {
        // The refusal is logged once per connection. That connection's events are still collected.
        if (!connection.ownerRefused)
            qCWarning(LocalSocketServerLog) << "Events of" << app.toString() << "from process"
                                            << connection.peerProcessId.value_or(-1) << "and not from the parent process"
                                            << *parentProcessId_ << ", it is not the owner";
        connection.ownerRefused = true;
        return;
    }
    qCInfo(LocalSocketServerLog) << "Identified owner process LocalSocket. Owner Process:" << app.toString();
    owner_ = connection.socket;
}

void LocalSocketServer::onDisconnected(QLocalSocket* socket)
{
    qCInfo(LocalSocketServerLog) << "LocalSocket disconnected.";
    // The owner's entry is not erased here: shutdown's closeSocketServer clears every connection,
    // the owner's included.
    if (socket == owner_) {
        qCInfo(LocalSocketServerLog) << "Owner process died, time to quit.";
        shutdown();
        return;
    }
    auto const found = findConnection(socket);
    if (found != connections_.end())
        connections_.erase(found);
    else
        qCWarning(LocalSocketServerLog) << "Could not remove LocalSocket connection from connection list.";
    // Signals are cut before close, so close does not call onDisconnected again for the same
    // socket.
    socket->disconnect(this);
    socket->close();
    socket->deleteLater();
}

void LocalSocketServer::closeSocketServer()
{
    // What the clients sent before the end is still taken, also from those
    // whose connection still waits to be accepted (the server's own
    // newConnection handling takes each as it comes): as many as the system
    // lets wait, so that a peer that keeps connecting cannot hold the end.
    constexpr int kWaitingConnections = 50;
    // waitForNewConnection(0) polls without blocking; each connection it takes passes through
    // onNewConnection before the drain below.
    for (int taken = 0; taken < kWaitingConnections && server_->isListening() && server_->waitForNewConnection(0);
         ++taken) {
    }
    for (auto& connection : connections_) {
        QLocalSocket* const socket = connection.socket;
        // Bytes already buffered or arriving right now are read one last time before the socket
        // closes.
        if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(0))
            onConnectionReadyRead(socket);
    }
    // Closing reports disconnections; nothing of that comes back here.
    auto const connections = std::move(connections_);
    // The list is emptied before the sockets close, so any lookup made while closing finds
    // nothing.
    connections_.clear();
    for (auto const& connection : connections) {
        connection.socket->disconnect(this);
        connection.socket->close();
        connection.socket->deleteLater();
    }
    owner_ = nullptr;
    // Relisting is cancelled first, so KeepListening cannot reopen the server after close.
    keepListening_->cancel();
    server_->close();
}

// ---- the end ----

void LocalSocketServer::shutdown()
{
    // The owner's disconnect, the owner-wait timer and a quit may all end up here; only the first
    // call acts.
    if (shuttingDown_)
        return;
    shuttingDown_ = true;
    ownerTimer_->stop();
    closeSocketServer();
    // Failed requests during the final flush are no longer sent to the owner.
    disconnect(collector_, &LogCollector::requestFailed, nullptr, nullptr);
    // The flush sends what was logged so far; later lines stay in the log file.
    if (sinkRegistered_) {
        common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(nullptr);
        sinkRegistered_ = false;
    }
    // Lines queued before the sink was cleared still go into this flush.
    deliverOwnLines();
    // The collector's flushFinished then emits finished.
    collector_->flushAndExit();
}

void LocalSocketServer::onAboutToQuit()
{
    qCInfo(LocalSocketServerLog) << "Stopping application.";
    disconnect(collector_, &LogCollector::requestFailed, nullptr, nullptr);
    // If the collector has already finished, only the sink is cleared. Otherwise the intake stops
    // as in shutdown, but finishNow replaces flushAndExit.
    if (!collector_->finished()) {
        shuttingDown_ = true;
        ownerTimer_->stop();
        closeSocketServer();
        deliverOwnLines();
        collector_->finishNow();
    }
    if (sinkRegistered_) {
        common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(nullptr);
        sinkRegistered_ = false;
    }
}

void LocalSocketServer::onFailedRequest(QString const& text)
{
    qCInfo(LocalSocketServerLog) << "Broadcast failed request:" << text;
    // Without an open owner socket, the text is only logged.
    if (!owner_ || !owner_->isValid() || !owner_->isOpen())
        return;
    auto const frame = localsocket::frameFor(text.toStdString(), LocalSocketServerLog());
    // frameFor may refuse the text; nothing is sent then.
    if (!frame)
        return;
    if (owner_->write(*frame) == -1)
        qCCritical(LocalSocketServerLog) << "LocalSocket write error occured";
    else
        owner_->flush();
}

// ---- the process's own lines ----

void LocalSocketServer::logSink(spdlog::level::level_enum, std::string_view const& text)
{
    bool first = false;
    {
        std::lock_guard lock(ownLinesMutex_);
        // Only the line that finds the queue empty schedules a delivery. For example, three lines
        // logged before the main thread runs are handled by one deliverOwnLines call.
        first = ownLines_.empty();
        ownLines_.emplace_back(text);
    }
    if (first)
        QMetaObject::invokeMethod(this, [this] { deliverOwnLines(); }, Qt::QueuedConnection);
}

void LocalSocketServer::deliverOwnLines()
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(ownLinesMutex_);
        // The batch is swapped out under the lock and parsed without it. A line logged during
        // parsing finds the queue empty and schedules its own delivery.
        lines.swap(ownLines_);
    }
    for (auto const& line : lines) {
        QJsonParseError error{};
        auto const document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        // A line that is not valid JSON is logged and dropped; the others still reach the
        // collector.
        if (error.error != QJsonParseError::NoError) {
            qCCritical(LocalSocketServerLog) << "Json parsing error: " << error.errorString();
            qCDebug(LocalSocketServerLog) << "Original message: " << QString::fromStdString(line);
            continue;
        }
        collector_->addLog(document);
    }
}

} // namespace loggerprocess
