/*
 * Gives the MQTT tests two brokers. One is a real broker program started as a child process, with
 * a TLS listener that requires client certificates on a free local port, and an access plug-in
 * configured from a file this code writes. The other is a fake broker that runs a Qt TCP server on
 * a thread of its own: it encrypts each accepted connection, splits the incoming bytes into MQTT
 * packets, records each packet's type and writes back whatever the test's script returns. The
 * recorded types and the connection count sit in a `State` shared with the connections under one
 * mutex, so the test thread can read them while the broker thread works. Setup, shutdown and
 * dropping connections run on the broker thread, and each such call blocks until the work is done.
 */
#include "brokers.h"

#include <csignal>
#include <filesystem>

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Returns an empty string when none of the known paths exists; `startOnFreePort` then fails
// without starting anything.
std::string findMosquitto()
{
    for (char const* candidate : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"})
        if (std::filesystem::exists(candidate))
            return candidate;
    return {};
}

// When no known path holds the plug-in, the bare file name is passed on and the broker resolves it
// itself.
std::string findAccessPlugin()
{
    for (char const* candidate : {"/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so",
                                  "/usr/lib/aarch64-linux-gnu/mosquitto_dynamic_security.so",
                                  "/usr/lib/mosquitto_dynamic_security.so"})
        if (std::filesystem::exists(candidate))
            return candidate;
    return "mosquitto_dynamic_security.so";
}

// A port nobody listens on right now.
std::uint16_t freePort()
{
    // Listening on port 0 lets the system pick a free port. The probe closes when this returns, so
    // another program may take the port before the broker binds it, and the constructor tries
    // again if that happens.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

// ---- MosquittoBroker ----

MosquittoBroker::MosquittoBroker(backend::TestPki const& pki, std::string const& settings)
{
    // The broker's access list of its own file format lets every
    // subscription through and filters at delivery; its access plug-in
    // refuses subscriptions.
    fixtures::writeFile(folder_ / "access.json", std::string(R"({
  "defaultACLAccess": {"publishClientSend": true, "publishClientReceive": true, "subscribe": true, "unsubscribe": true},
  "clients": [{"username": ")") + kClientName + R"(", "roles": [{"rolename": "device"}]}],
  "groups": [],
  "roles": [{"rolename": "device", "acls": [
    {"acltype": "subscribePattern", "topic": ")" + kRefusedPrefix + R"(#", "priority": 0, "allow": false},
    {"acltype": "publishClientSend", "topic": ")" + kRefusedPrefix + R"(#", "priority": 0, "allow": false}
  ]}]
})");
    // Joins the settings one per line, each ending in a newline.
    auto const lines = [](std::initializer_list<std::string> list) {
        std::string text;
        for (auto const& line : list)
            text += line + "\n";
        return text;
    };
    // The caller's extra settings are appended, with a newline added when they lack one, so the
    // `listener` line that follows starts on a line of its own.
    globalSettings_ = lines({
        "per_listener_settings false",
        "allow_anonymous false",
        "persistence false",
        // A file: the broker's standard output is buffered.
        "log_dest file " + (folder_ / "broker.log").string(),
        "log_type all",
        // Started by root, the broker would switch to a user of its own, who
        // cannot read the test's files.
        "user root",
        "plugin " + findAccessPlugin(),
        "plugin_opt_config_file " + (folder_ / "access.json").string(),
    }) + (settings.empty() || settings.ends_with('\n') ? settings : settings + "\n");
    // These lines go after the `listener` line when the file is written, so they apply to that
    // listener.
    listenerSettings_ = lines({
        // The client's certificate is its identity: its common name is its
        // user name.
        "require_certificate true",
        "use_identity_as_username true",
        "cafile " + pki.caFile.string(),
        "certfile " + pki.server.certificateFile.string(),
        "keyfile " + pki.server.privateKeyFile.string(),
    });
    // A failed start resets `process_`, so the loop tries a fresh port; it stops after the first
    // success or after five attempts.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt)
        if (!startOnFreePort())
            process_.reset();
}

// Picks a port, writes the configuration, starts the broker and waits until its log says it is
// running. It returns false if the program or a port is missing, if the broker exits first, or if
// 20 s pass.
bool MosquittoBroker::startOnFreePort()
{
    std::string const program = findMosquitto();
    port_ = freePort();
    if (program.empty() || port_ == 0)
        return false;
    // The TLS settings follow the listener they apply to.
    fixtures::writeFile(folder_ / "mosquitto.conf", globalSettings_ + "listener " + std::to_string(port_) +
                                                         " 127.0.0.1\n" + listenerSettings_);
    // Removing the old output and log keeps `log()` from finding " running" left over from an
    // earlier attempt.
    std::filesystem::remove(folder_ / "output");
    std::filesystem::remove(folder_ / "broker.log");
    process_ = std::make_unique<fixtures::ChildProcess>(
        std::vector<std::string>{program, "-c", (folder_ / "mosquitto.conf").string()}, folder_ / "output");
    bool exited = false;
    bool const running = fixtures::eventually(
        [&] {
            // A wait of zero only checks whether the process has exited; an exit ends the polling
            // at once, and `exited` turns the result into a failure.
            if (process_->wait(0ms)) {
                exited = true;
                return true;
            }
            return log().find(" running") != std::string::npos;
        },
        20s);
    return running && !exited;
}

MosquittoBroker::~MosquittoBroker()
{
    // SIGTERM is sent only to a broker that is still running, and the wait is bounded at 10 s.
    if (process_ && fixtures::isRunning(process_->pid())) {
        ::kill(process_->pid(), SIGTERM);
        process_->wait(10s);
    }
}

// SIGKILL stops the broker without a clean shutdown; the wait makes sure it is gone before this
// returns.
void MosquittoBroker::kill()
{
    if (!process_)
        return;
    ::kill(process_->pid(), SIGKILL);
    process_->wait(10s);
}

// Joins the captured output and the broker's own log file. The error_code overload of `exists`
// keeps a missing folder from throwing.
std::string MosquittoBroker::log() const
{
    std::string text;
    std::error_code error;
    for (char const* file : {"output", "broker.log"})
        if (std::filesystem::exists(folder_ / file, error))
            text += fixtures::readFile(folder_ / file);
    return text;
}

// ---- FakeBroker ----

struct FakeBroker::State {
    // The script maps each parsed packet to the bytes sent back; an empty answer sends nothing.
    Script script;
    QSslCertificate certificate;
    QSslKey key;
    // Guards `received` and `connections`, which the broker thread writes and the test thread
    // reads.
    mutable std::mutex mutex;
    std::vector<mqtt::PacketType> received;
    std::size_t connections = 0;
};

namespace {

// Hands every accepted connection to TLS, then to the script.
class ScriptedTlsServer final : public QTcpServer {
public:
    // The shared state outlives both the server and the sockets, since each connection's lambdas
    // hold a copy of the pointer.
    explicit ScriptedTlsServer(std::shared_ptr<FakeBroker::State> state, QObject* parent)
        : QTcpServer(parent), state_(std::move(state))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::shared_ptr<FakeBroker::State> state_;
};

} // namespace

// Each socket is a child of the server, which is a child of `anchor_`, so deleting the anchor or
// searching its children reaches every connection. A connection counts only once its TLS handshake
// completes, and each one has its own `PacketReader` so that partial packets from different
// clients are never mixed.
void ScriptedTlsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    // If the descriptor cannot be taken over, the socket is deleted and the connection is ignored.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(state_->certificate);
    socket->setPrivateKey(state_->key);
    // The server does not check the client's certificate, so any test client can connect.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    auto reader = std::make_shared<mqtt::PacketReader>();
    auto state = state_;
    QObject::connect(socket, &QSslSocket::encrypted, socket, [state] {
        std::lock_guard lock(state->mutex);
        ++state->connections;
    });
    QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, reader, state] {
        QByteArray const bytes = socket->readAll();
        reader->append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        // One read can hold several packets, or only part of one; `next` returns each complete
        // packet and keeps the rest for the next read.
        while (auto packet = reader->next()) {
            {
                // The lock covers only the record, so the script runs without holding the mutex.
                std::lock_guard lock(state->mutex);
                state->received.push_back(packet->type);
            }
            if (std::string const answer = state->script(*packet); !answer.empty())
                socket->write(answer.data(), static_cast<qint64>(answer.size()));
        }
    });
    // `deleteLater` frees the socket on its own thread once the connection has closed.
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

// The anchor is moved to the thread before the thread starts, so every object later created under
// it lives and runs on the broker thread.
FakeBroker::FakeBroker(backend::ServerCertificate const& certificate, Script script)
    : state_(std::make_shared<State>()), thread_(std::make_unique<QThread>()), anchor_(new QObject)
{
    state_->script = std::move(script);
    state_->certificate = QSslCertificate(QByteArray::fromStdString(certificate.certificatePem), QSsl::Pem);
    // The key is read as an elliptic-curve key in PEM form.
    state_->key = QSslKey(QByteArray::fromStdString(certificate.privateKeyPem), QSsl::Ec, QSsl::Pem);
    anchor_->moveToThread(thread_.get());
    thread_->start();
    // This call blocks, so `port_` is set when it returns; it stays 0 if listening failed, and the
    // check below reports that.
    onBrokerThread([this] {
        auto* server = new ScriptedTlsServer(state_, anchor_);
        if (server->listen(QHostAddress::LocalHost, 0))
            port_ = server->serverPort();
    });
    EXPECT_NE(port_, 0) << "the fake broker does not listen";
}

// The anchor is deleted on its own thread together with the server and every socket, before the
// thread is stopped and joined.
FakeBroker::~FakeBroker()
{
    onBrokerThread([this] { delete anchor_; });
    thread_->quit();
    thread_->wait();
}

void FakeBroker::onBrokerThread(std::function<void()> const& work)
{
    // Blocks until `work` has run on the broker thread; calling it from that thread itself would
    // deadlock.
    QMetaObject::invokeMethod(anchor_, work, Qt::BlockingQueuedConnection);
}

std::vector<mqtt::PacketType> FakeBroker::received() const
{
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

// Counts over a copy taken under the lock, so the count is not affected by packets that arrive
// meanwhile.
std::size_t FakeBroker::count(mqtt::PacketType type) const
{
    auto const all = received();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), type));
}

std::size_t FakeBroker::connections() const
{
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

// `abort` closes each connection at once, dropping any data not yet sent.
void FakeBroker::dropConnections()
{
    onBrokerThread([this] {
        for (auto* socket : anchor_->findChildren<QSslSocket*>())
            socket->abort();
    });
}

std::string FakeBroker::connack(std::uint8_t reasonCode, bool sessionPresent)
{
    // In MQTT 5 terms: the CONNACK packet type, a remaining length of 3, the session-present flag,
    // the reason code and a property length of zero.
    return std::string{0x20, 0x03, static_cast<char>(sessionPresent ? 1 : 0), static_cast<char>(reasonCode), 0x00};
}

std::string FakeBroker::pubackFor(mqtt::Packet const& publish)
{
    auto const fields = mqtt::decodePublish(publish.flags, publish.body);
    // Returns an empty answer when the packet does not decode as a PUBLISH, so the script then
    // sends nothing.
    return fields ? mqtt::encodeAcknowledgement(mqtt::PacketType::Puback, fields->packetId, mqtt::kSuccess) : "";
}
