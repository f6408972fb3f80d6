#pragma once
// One MQTT 5 session over a connected socket (for the platform's client, a
// TLS socket whose handshake is done): CONNECT and CONNACK, publishing with
// QoS 0 to 2 and its acknowledgements, subscriptions and the messages they
// receive, keep-alive pings and DISCONNECT.
//
// The session starts clean every time and lasts as long as the link: when
// the socket closes, fails, or the broker ends the session, the session is
// Disconnected, its subscriptions are Unsubscribed and what was in flight
// is forgotten. It never reconnects by itself. It does not own the socket,
// and lives, like it, on one thread.
//
// Limits the broker announces in its CONNACK are kept: a publish beyond its
// maximum QoS or its maximum packet size is refused, saying which limit it
// met (refusal()); a QoS 1 or 2 publish beyond its receive maximum (messages
// in flight) waits, in order, until an acknowledgement makes room. Where the broker offers subscription identifiers, a
// received message goes to the subscriptions the broker names; otherwise to
// every subscription whose filter matches its topic.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "mqtt/mqtt_codec.h"

class QAbstractSocket;

// A message received on a subscription.
struct MqttMessage {
    QString topic;
    std::string payload; // bytes, unchanged
    std::uint16_t id = 0; // 0 for QoS 0
    std::uint8_t qos = 0;
};

class MqttSubscription final : public QObject {
    Q_OBJECT

public:
    enum State {
        Unsubscribed,        // the link ended
        SubscriptionPending, // SUBSCRIBE sent
        Subscribed,          // granted; the reason code is the granted QoS
        Error,               // refused; the reason code says why
    };
    Q_ENUM(State)

    MqttSubscription(QString topicFilter, std::uint8_t qos, std::uint32_t identifier, QObject* parent);

    QString const& topicFilter() const { return topicFilter_; }
    std::uint8_t qos() const { return qos_; }
    State state() const { return state_; }
    // The broker's SUBACK reason code; 0 until it answered.
    std::uint8_t reasonCode() const { return reasonCode_; }
    // The subscription identifier sent with SUBSCRIBE; 0 when none was.
    std::uint32_t identifier() const { return identifier_; }

    void setState(State state, std::uint8_t reasonCode);
    void deliver(MqttMessage const& message) { Q_EMIT messageReceived(message); }

Q_SIGNALS:
    void stateChanged(MqttSubscription::State state);
    void messageReceived(MqttMessage const& message);

private:
    QString const topicFilter_;
    std::uint8_t const qos_;
    std::uint32_t const identifier_;
    State state_ = SubscriptionPending;
    std::uint8_t reasonCode_ = 0;
};

class MqttSession final : public QObject {
    Q_OBJECT

public:
    enum State {
        Disconnected,
        Connecting, // CONNECT sent, no CONNACK yet
        Connected,
    };
    Q_ENUM(State)

    enum Error {
        NoError,
        TransportInvalid,     // the socket closed or failed
        ProtocolViolation,    // the broker sent what MQTT 5 does not allow
        ConnectionRefused,    // the CONNACK carried a failure (connackReasonCode())
        KeepAliveTimeout,     // a ping went unanswered
        DisconnectedByServer, // the broker sent DISCONNECT
    };
    Q_ENUM(Error)

    // What the broker's first acknowledgement of an outgoing message was.
    enum MessageStatus {
        Acknowledged, // PUBACK (QoS 1)
        Received,     // PUBREC (QoS 2)
        Completed,    // PUBCOMP (QoS 2)
    };
    Q_ENUM(MessageStatus)

    // The largest packet this client takes from a broker, announced in
    // CONNECT; a larger one ends the session as malformed.
    static constexpr std::uint32_t kMaximumIncomingPacketSize = 16 * 1024 * 1024;

    explicit MqttSession(QObject* parent = nullptr);
    ~MqttSession() override;

    void setClientId(QString clientId) { clientId_ = std::move(clientId); }
    // Ping interval; CONNECT announces it in whole seconds, rounded up. A
    // broker's Server Keep Alive replaces it; zero sends no pings.
    void setKeepAlive(std::chrono::milliseconds interval) { keepAlive_ = interval; }
    // The socket the next connectToHost() speaks over. Not owned; the
    // session stops using it when it is destroyed.
    void setTransport(QAbstractSocket* transport);

    // Sends CONNECT over the transport; from Disconnected only.
    void connectToHost();
    // Sends DISCONNECT and closes the transport, which then ends the
    // session; from Connecting or Connected only.
    void disconnectFromHost();

    State state() const { return state_; }
    Error error() const { return error_; }
    // The reason code of the broker's CONNACK on this link; nullopt before
    // one arrived.
    std::optional<std::uint8_t> connackReasonCode() const { return connackReasonCode_; }

    // The message's id (1 to 65535; 0 for QoS 0), or -1 when the session
    // refuses it: not Connected, an invalid topic name, a QoS above 2 or the
    // broker's maximum, a packet above the broker's maximum size, or every
    // packet id taken. A message beyond the receive maximum keeps its id and
    // goes out when there is room.
    qint32 publish(QString const& topic, std::string const& payload, std::uint8_t qos,
                   std::string const& correlationData);
    // Why the last publish was refused: an MQTT reason code and a text that
    // names the limit.
    struct Refusal {
        std::uint8_t reasonCode = 0;
        std::string reason;
    };
    Refusal const& refusal() const { return refusal_; }
    // The subscription of this filter: the one made before on this link, or
    // a new one, pending until the broker answers. Null when not Connected,
    // for an invalid filter or QoS, or when no packet id is free. The
    // subscription is the session's child.
    MqttSubscription* subscribe(QString const& topicFilter, std::uint8_t qos);

Q_SIGNALS:
    void stateChanged(MqttSession::State state);
    void errorChanged(MqttSession::Error error);
    void connected();
    // The broker kept a session for this client id (CONNACK's Session
    // Present); emitted after connected().
    void brokerSessionRestored();
    void disconnected();
    // The broker's first acknowledgement of a QoS 1 or 2 message.
    void messageStatusChanged(qint32 id, MqttSession::MessageStatus status, std::uint8_t reasonCode);

private:
    struct Outgoing {
        std::uint8_t qos;
        bool released = false; // QoS 2: PUBREL sent
    };

    void onReadyRead();
    void onTransportGone();
    void handle(mqtt::Packet const& packet);
    void handleConnack(std::string_view body);
    void handlePublish(std::uint8_t flags, std::string_view body);
    void handleAcknowledgement(mqtt::PacketType type, std::string_view body);
    void handleSuback(std::string_view body);
    void handleDisconnect(std::string_view body);
    void onPingTimer();
    // Ends the session on a broker that broke the protocol: DISCONNECT with
    // `reasonCode`, then the transport closes.
    void violation(std::uint8_t reasonCode, char const* what);
    void send(std::string const& bytes);
    // Sends the waiting publishes while the receive maximum leaves room.
    void sendWaiting();
    std::optional<std::uint16_t> allocatePacketId();
    void setState(State state);
    void setError(Error error);
    enum class Close { None, Graceful, Abort };
    // Disconnected, with `error`, and the transport closed as `close` says.
    void endSession(Error error, Close close);

    QString clientId_;
    std::chrono::milliseconds keepAlive_{30000};
    QPointer<QAbstractSocket> transport_;
    mqtt::PacketReader reader_{kMaximumIncomingPacketSize};
    State state_ = Disconnected;
    bool closing_ = false; // DISCONNECT sent or the link is ending: nothing more goes out
    Error error_ = NoError;
    std::optional<std::uint8_t> connackReasonCode_;

    // What the broker allows on this link.
    std::uint8_t maximumQoS_ = 2;
    std::uint32_t maximumPacketSize_ = mqtt::kMaximumRemainingLength;
    std::uint16_t receiveMaximum_ = 0xFFFF;
    bool subscriptionIdentifiers_ = true;

    std::uint16_t lastPacketId_ = 0;
    std::map<std::uint16_t, Outgoing> outgoing_;                 // QoS 1 and 2 messages in flight
    struct Waiting {
        std::uint16_t packetId;
        std::uint8_t qos;
        std::string bytes;
    };
    std::deque<Waiting> waiting_;        // beyond the receive maximum, oldest first
    std::set<std::uint16_t> waitingIds_; // their packet ids
    Refusal refusal_;
    std::map<std::uint16_t, MqttSubscription*> pendingSubscribes_; // SUBSCRIBE awaiting SUBACK
    std::set<std::uint16_t> incomingExactlyOnce_;                // QoS 2 messages awaiting PUBREL
    std::map<QString, MqttSubscription*> subscriptions_;
    std::uint32_t lastSubscriptionIdentifier_ = 0;

    QTimer pingTimer_;
    bool pingOutstanding_ = false;
};
