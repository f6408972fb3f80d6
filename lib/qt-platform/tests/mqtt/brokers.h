#pragma once
// The brokers the MQTT client's tests talk to, on 127.0.0.1:
//  - MosquittoBroker, the real broker, as a child process with a generated
//    configuration: a TLS listener that requires a client certificate of the
//    test CA, and an access list that refuses subscribing and publishing to
//    the topics under "refused/";
//  - FakeBroker, a TLS server of our own on a thread of its own that answers
//    each packet it receives as its script says.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/test_ca.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "mqtt/mqtt_codec.h"

class QObject;
class QThread;

class MosquittoBroker {
public:
    // The one client the access list knows: the common name of the test
    // PKI's client certificate. The topics under kRefusedPrefix are refused
    // to it.
    static constexpr char kClientName[] = "helmora-device";
    static constexpr char kRefusedPrefix[] = "refused/";

    // Starts the broker with the test CA's server certificate and, after
    // its own, the global settings `settings` (lines of its configuration
    // file); started() tells whether it listens.
    explicit MosquittoBroker(backend::TestPki const& pki, std::string const& settings = {});
    ~MosquittoBroker(); // stops it

    bool started() const { return process_ != nullptr; }
    std::uint16_t port() const { return port_; }
    // Ends the broker at once, as a crash would (SIGKILL).
    void kill();
    // What the broker logged.
    std::string log() const;

private:
    bool startOnFreePort();

    fixtures::TempDir folder_;
    std::string globalSettings_;
    std::string listenerSettings_;
    std::unique_ptr<fixtures::ChildProcess> process_;
    std::uint16_t port_ = 0;
};

class FakeBroker {
public:
    // The bytes to answer `packet` with (nothing: an empty string). Runs on
    // the broker's thread.
    using Script = std::function<std::string(mqtt::Packet const& packet)>;

    FakeBroker(backend::ServerCertificate const& certificate, Script script);
    ~FakeBroker();
    FakeBroker(FakeBroker const&) = delete;
    FakeBroker& operator=(FakeBroker const&) = delete;

    std::uint16_t port() const { return port_; }
    // The packets received so far, from every connection, in order.
    std::vector<mqtt::PacketType> received() const;
    std::size_t count(mqtt::PacketType type) const;
    // Connections that finished their TLS handshake.
    std::size_t connections() const;
    // Closes every client connection at once.
    void dropConnections();

    // Answers: a CONNACK with `reasonCode`; a PUBACK for a received PUBLISH.
    static std::string connack(std::uint8_t reasonCode, bool sessionPresent = false);
    static std::string pubackFor(mqtt::Packet const& publish);

    // What the broker's thread and the test share.
    struct State;

private:
    // Runs `work` on the broker's thread and waits for it.
    void onBrokerThread(std::function<void()> const& work);

    std::shared_ptr<State> state_;
    std::unique_ptr<QThread> thread_;
    QObject* anchor_ = nullptr; // lives on the broker's thread
    std::uint16_t port_ = 0;
};
