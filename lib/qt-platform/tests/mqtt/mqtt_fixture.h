#pragma once
// MQTT clients of the platform with callbacks that record what reached the
// owner, as lines like "connect NoError", "disconnect Success",
// "error ConnectionError", "proxy 127.0.0.1:3128" and, for results,
// "<label> true SubscriptionQoSLevel1"; and the broker parameters of the
// test PKI's client certificate.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brokers.h"
#include "mqtt/mqtt_client.h"
#include "qtplatform/imqtt_client.h"
#include "qtplatform/proxy_authenticator.h"
#include "sockets_fixture.h"

// Lines recorded from any thread.
class MqttEvents {
public:
    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }

    std::vector<std::string> all() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::size_t count(std::string const& line) const
    {
        auto const lines = all();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // Waits until `line` has been recorded.
    bool waitFor(std::string const& line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return fixtures::eventually([&] { return count(line) > 0; }, timeout);
    }

    // Waits until `count` lines have been recorded.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return fixtures::eventually([&] { return all().size() >= count; }, timeout);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class MqttTest : public SocketsTest {
protected:
    static std::string name(IMqttClient::ErrorCode code)
    {
        switch (code) {
        case IMqttClient::NoError:
            return "NoError";
        case IMqttClient::ConnectionError:
            return "ConnectionError";
        case IMqttClient::ProxyConnectionFailed:
            return "ProxyConnectionFailed";
        case IMqttClient::ConnectPending:
            return "ConnectPending";
        case IMqttClient::AlreadyConnected:
            return "AlreadyConnected";
        case IMqttClient::InvokeFailed:
            return "InvokeFailed";
        case IMqttClient::ConnectTimeout:
            return "ConnectTimeout";
        case IMqttClient::SslHandshakeFailed:
            return "SslHandshakeFailed";
        }
        return std::to_string(static_cast<int>(code));
    }

    // A client as the platform hands it out.
    std::shared_ptr<IMqttClient> newClient()
    {
        auto client = platform->createMqttClient();
        watch(*client);
        return client;
    }

    // A client with its waits shortened, released the way the platform's are.
    std::shared_ptr<IMqttClient> newClient(MqttClient::Timing timing)
    {
        auto proxies = std::static_pointer_cast<ProxyAuthenticator>(platform->getProxyAuthenticator());
        std::shared_ptr<IMqttClient> client(new MqttClient(qtThread(), std::move(proxies), timing),
                                            [](IMqttClient* released) { released->requestDelete(); });
        watch(*client);
        return client;
    }

    // Every callback records into `events`; the connect callback also keeps
    // the texts and the thread of its last call.
    void watch(IMqttClient& client)
    {
        client.setConnectCallback([this](IMqttClient::ErrorCode code, std::string const& socketError,
                                         std::string const& errorText) {
            {
                std::lock_guard lock(textsMutex);
                lastSocketError = socketError;
                lastErrorText = errorText;
                lastConnectThread = std::this_thread::get_id();
            }
            events.add("connect " + name(code));
        });
        client.setDisconnectCallback(
            [this](IMqttClient::ReasonCode reason) { events.add("disconnect " + toString(reason)); });
        client.setErrorCallback([this](IMqttClient::ErrorCode code) { events.add("error " + name(code)); });
        client.setProxyAuthenticationRequiredHandler([this](std::string host, std::uint16_t port) {
            events.add("proxy " + host + ":" + std::to_string(port));
        });
    }

    // A result callback that records "<label> <success> <reason>".
    IMqttClient::ResultCallback result(std::string label)
    {
        return [this, label](bool success, IMqttClient::ReasonCode reason) {
            events.add(label + (success ? " true " : " false ") + toString(reason));
        };
    }

    // A message callback that records "<label> <topic> <payload>" and keeps
    // the payloads.
    IMqttClient::MsgCallback messages(std::string label)
    {
        return [this, label](std::string const& topic, std::string const& payload) {
            {
                std::lock_guard lock(textsMutex);
                payloads.push_back(payload);
            }
            events.add(label + " " + topic + " " + payload);
        };
    }

    // The broker at `port` of 127.0.0.1, with the test PKI's client identity.
    IMqttClient::ConnectionParameters brokerAt(std::uint16_t port) const
    {
        return {.host = "127.0.0.1",
                .port = port,
                .certificate = pki().client.certificatePem,
                .privateKey = pki().client.privateKeyPem};
    }

    // Connects and waits for the outcome; true when it was NoError.
    bool connect(IMqttClient& client, std::uint16_t port)
    {
        client.setConnectionParameters(brokerAt(port));
        if (client.connectToServer("helmora-test") != IMqttClient::NoError)
            return false;
        return fixtures::eventually([&] {
            auto const lines = events.all();
            return std::any_of(lines.begin(), lines.end(), [](auto const& line) { return line.starts_with("connect "); });
        }) && events.count("connect NoError") > 0;
    }

    // Lets the Qt thread work for a while, to show that nothing more comes.
    static void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(300))
    {
        std::this_thread::sleep_for(duration);
    }

    MqttEvents events;
    std::mutex textsMutex;
    std::string lastSocketError;
    std::string lastErrorText;
    std::thread::id lastConnectThread;
    std::vector<std::string> payloads;
};
