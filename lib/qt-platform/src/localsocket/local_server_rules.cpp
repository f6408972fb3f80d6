#include "qtplatform/local_server_rules.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "osapi/files.h"
#include "osapi/local_peer.h"

namespace localsocket {

namespace {

// How long a probe waits for a server that may be under the name.
constexpr int kProbeTimeoutMs = 1000;

// The socket file's path, as the network library forms it from a name.
QString socketPath(QString const& name)
{
    return name.startsWith('/') ? name : QDir::cleanPath(QDir::tempPath()) + '/' + name;
}

// Others may not replace the socket file: its folder is not writable by
// them, or it is sticky, so that only the owner may remove it.
bool folderIsSafe(QString const& path)
{
    struct stat folder {};
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) != 0)
        return true; // listening will fail and say why
    return !(folder.st_mode & S_IWOTH) || (folder.st_mode & S_ISVTX);
}

bool isSocketFile(QString const& path)
{
    struct stat file {};
    return ::lstat(QFile::encodeName(path).constData(), &file) == 0 && S_ISSOCK(file.st_mode);
}

bool nameAnswers(QString const& name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    bool const answered = probe.waitForConnected(kProbeTimeoutMs);
    probe.abort();
    return answered;
}

// As many connections wait to be accepted as the network library's own
// listen lets wait.
constexpr int kListenBacklog = 50;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Listens with `server` at `path`. The socket is bound and its file given
// `fileMode` before it listens, so nobody connects while the file still has
// the mode of the process's umask. Binding in place reports a name in use
// instead of replacing the other socket file.
std::error_code listen(QLocalServer& server, QString const& path, unsigned fileMode, QLoggingCategory const& category)
{
    QByteArray const file = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(file.size()) >= sizeof(address.sun_path))
        return std::make_error_code(std::errc::filename_too_long);
    std::memcpy(address.sun_path, file.constData(), static_cast<std::size_t>(file.size()));

    osapi::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return lastError();
    if (::bind(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
        return lastError();
    if (::chmod(file.constData(), static_cast<mode_t>(fileMode)) != 0)
        qCWarning(category) << "Could not set the mode of the LocalSocket server's socket file" << path;
    std::error_code error;
    if (::listen(socket.get(), kListenBacklog) != 0)
        error = lastError();
    else if (!server.listen(socket.get())) // it listens already
        error = std::make_error_code(std::errc::invalid_argument);
    if (error) {
        ::unlink(file.constData());
        return error;
    }
    // The server holds the socket now, and removes its file when it closes.
    socket.release();
    return {};
}

} // namespace

bool listenLocalServer(QLocalServer& server, QString const& name, unsigned fileMode, QLoggingCategory const& category)
{
    QString const path = socketPath(name);
    if (!folderIsSafe(path)) {
        qCCritical(category) << "LocalSocket server not listening: others may write to the folder of" << path;
        return false;
    }
    std::error_code error = listen(server, path, fileMode, category);
    if (!error) {
        qCInfo(category) << "LocalSocket server is listening: " << name;
        return true;
    }
    qCCritical(category) << "Failed to start LocalSocket server listening, error:"
                         << QString::fromStdString(error.message());
    if (error != std::errc::address_in_use)
        return false;
    // The name is taken: by a server that still runs, or by a socket file
    // that an earlier run left behind.
    if (nameAnswers(name)) {
        qCCritical(category) << "LocalSocket server not listening: a running server answers under" << path;
        return false;
    }
    if (isSocketFile(path))
        QFile::remove(path);
    error = listen(server, path, fileMode, category);
    if (!error) {
        qCInfo(category) << "Successfully removed used LocalSocket server, LocalSocket server is listening";
        return true;
    }
    qCCritical(category) << "Failed to start LocalSocket server listening for the second time, error:"
                         << QString::fromStdString(error.message());
    return false;
}

void acceptTrustedConnections(QLocalServer& server, ConnectionsPerUser& perUser, QLoggingCategory const& category,
                              std::function<void(QLocalSocket* connection)> const& onConnection)
{
    while (server.hasPendingConnections()) {
        QLocalSocket* const connection = server.nextPendingConnection();
        auto const peer = common::util::localPeerUserId(static_cast<int>(connection->socketDescriptor()));
        if (!peer || !common::util::isTrustedLocalUser(*peer)) {
            const long long user = peer ? static_cast<long long>(*peer) : -1;
            if (perUser.firstUntrustedRefusal(user))
                qCWarning(category) << "LocalSocket connection refused, the peer runs as user" << user
                                    << "(its further tries are not logged)";
            connection->abort();
            connection->deleteLater();
            continue;
        }
        bool firstRefusal = false;
        if (!perUser.admit(connection, *peer, firstRefusal)) {
            if (firstRefusal)
                qCWarning(category) << "LocalSocket connections refused until one closes: user" << *peer << "holds"
                                    << perUser.limit();
            connection->abort();
            connection->deleteLater();
            continue;
        }
        onConnection(connection);
    }
}

bool ConnectionsPerUser::firstUntrustedRefusal(long long user)
{
    return std::exchange(lastUntrusted_, user) != user;
}

bool ConnectionsPerUser::admit(QLocalSocket* connection, uid_t user, bool& firstRefusal)
{
    if (lastUntrusted_ == static_cast<long long>(user))
        lastUntrusted_.reset();
    Count& count = (*counts_)[user];
    if (count.open >= limit_) {
        firstRefusal = !std::exchange(count.refusing, true);
        return false;
    }
    firstRefusal = false;
    count.refusing = false;
    ++count.open;
    QObject::connect(connection, &QObject::destroyed, [counts = counts_, user] {
        auto const found = counts->find(user);
        if (found != counts->end() && --found->second.open == 0 && !found->second.refusing)
            counts->erase(found);
    });
    return true;
}

StalledFrameTimer::StalledFrameTimer(QObject* owner, std::chrono::milliseconds timeout, std::function<void()> onStalled)
    : timer_(new QTimer(owner))
{
    timer_->setSingleShot(true);
    timer_->setInterval(timeout);
    QObject::connect(timer_, &QTimer::timeout, owner, std::move(onStalled));
}

void StalledFrameTimer::afterRead(std::size_t pending)
{
    if (pending > 0)
        timer_->start(); // bytes came: the time begins again
    else
        timer_->stop();
}

struct KeepListening::State {
    QLocalServer* server = nullptr;
    std::function<bool()> listen;
    Report report;
    QPointer<QTimer> retry;             // a child of the server
    std::chrono::milliseconds pause{0}; // before the next attempt
    QMetaObject::Connection watched;
};

namespace {

constexpr std::chrono::milliseconds kFirstListenPause{10};
constexpr std::chrono::milliseconds kLongestListenPause{1000};

void watchNotifier(std::shared_ptr<KeepListening::State> const& state);

void listenAgain(std::shared_ptr<KeepListening::State> const& state)
{
    if (state->listen()) {
        state->pause = std::chrono::milliseconds(0);
        state->report(KeepListening::Event::ListeningAgain, QString());
        watchNotifier(state);
        return;
    }
    state->pause = std::clamp(state->pause * 2, kFirstListenPause, kLongestListenPause);
    state->retry->start(state->pause);
}

// The only sign of the stop: the notifier of the listening socket goes.
void watchNotifier(std::shared_ptr<KeepListening::State> const& state)
{
    QLocalServer* const server = state->server;
    QObject::disconnect(state->watched);
    // That of an earlier socket may still wait for its deletion.
    for (auto* notifier : server->findChildren<QSocketNotifier*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (notifier->socket() != server->socketDescriptor())
            continue;
        state->watched = QObject::connect(
            notifier, &QObject::destroyed, server,
            [weak = std::weak_ptr(state)] {
                auto const state = weak.lock();
                // Closed on purpose: the server says it no longer listens.
                // (After the failed accept it still says it does, and has no
                // descriptor to ask for.)
                if (!state || !state->server->isListening())
                    return;
                state->report(KeepListening::Event::Stopped, state->server->errorString());
                state->server->close();
                listenAgain(state);
            },
            Qt::QueuedConnection);
        return;
    }
}

} // namespace

KeepListening::KeepListening(QLocalServer& server, std::function<bool()> listen, Report report)
    : state_(std::make_shared<State>())
{
    state_->server = &server;
    state_->listen = std::move(listen);
    state_->report = std::move(report);
    state_->retry = new QTimer(&server);
    state_->retry->setSingleShot(true);
    QObject::connect(state_->retry, &QTimer::timeout, &server, [weak = std::weak_ptr(state_)] {
        if (auto const state = weak.lock())
            listenAgain(state);
    });
}

KeepListening::~KeepListening()
{
    QObject::disconnect(state_->watched);
    delete state_->retry; // unless it went with the server
}

void KeepListening::watch()
{
    watchNotifier(state_);
}

void KeepListening::cancel()
{
    QObject::disconnect(state_->watched);
    if (state_->retry)
        state_->retry->stop();
    state_->pause = std::chrono::milliseconds(0);
}

} // namespace localsocket
