/*
 * Runs one MQTT 5 client session over a QAbstractSocket that the caller connects and hands in
 * through setTransport. connectToHost writes CONNECT, and onReadyRead feeds arriving bytes to the
 * PacketReader, passing each whole packet through handle to a handler per packet type. publish and
 * subscribe draw packet identifiers from one pool shared by outgoing_, waiting_,
 * pendingSubscribes_ and the acknowledgement handlers. A broker violation, a broker DISCONNECT, a
 * missed ping or a lost transport all end in endSession, which drops every piece of session state,
 * reports Disconnected and then retires each MqttSubscription.
 */
#include "mqtt/mqtt_session.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QAbstractSocket>

#include "qtcoreplatform/logging_categories.h"

using mqtt::PacketType;
using mqtt::PropertyId;

namespace {

// Reason codes at or above 0x80 mean failure in CONNACK, PUBREC and SUBACK, and the handlers below
// compare against this value.
constexpr std::uint8_t kFirstFailureReason = 0x80;
// Subscription identifiers count up from 1 and wrap back to 1 after this value, which is the
// largest a variable byte integer holds.
constexpr std::uint32_t kMaximumSubscriptionIdentifier = 268'435'455;

} // namespace

// ---- MqttSubscription ----

MqttSubscription::MqttSubscription(QString topicFilter, std::uint8_t qos, std::uint32_t identifier, QObject* parent)
    : QObject(parent), topicFilter_(std::move(topicFilter)), qos_(qos), identifier_(identifier)
{
}

// The reason code is stored even when the state is unchanged, so reasonCode() always gives the
// last one passed, while stateChanged fires only on a real change.
void MqttSubscription::setState(State state, std::uint8_t reasonCode)
{
    reasonCode_ = reasonCode;
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged(state);
}

// ---- MqttSession ----

MqttSession::MqttSession(QObject* parent) : QObject(parent)
{
    pingTimer_.setParent(this);
    connect(&pingTimer_, &QTimer::timeout, this, &MqttSession::onPingTimer);
}

MqttSession::~MqttSession() = default;

void MqttSession::setTransport(QAbstractSocket* transport)
{
    // This cuts every connection from the old transport to this session. The old transport is
    // neither closed nor deleted here.
    if (transport_)
        transport_->disconnect(this);
    transport_ = transport;
    if (!transport)
        return;
    connect(transport, &QAbstractSocket::readyRead, this, &MqttSession::onReadyRead);
    connect(transport, &QAbstractSocket::disconnected, this, &MqttSession::onTransportGone);
    // Both signals can fire for one loss. onTransportGone ignores the second because the session
    // is already Disconnected by then.
    connect(transport, &QAbstractSocket::errorOccurred, this, &MqttSession::onTransportGone);
}

void MqttSession::connectToHost()
{
    // The session never opens the socket itself. The caller must have connected it before calling
    // this.
    if (state_ != Disconnected || !transport_ || transport_->state() != QAbstractSocket::ConnectedState) {
        qCWarning(MqttClientLog) << "MQTT session cannot connect in state" << state_;
        return;
    }
    // These values are reset to the protocol defaults so limits a previous broker set do not carry
    // over. handleConnack overwrites them from the new CONNACK.
    reader_.clear();
    connackReasonCode_.reset();
    closing_ = false;
    maximumQoS_ = 2;
    maximumPacketSize_ = mqtt::kMaximumRemainingLength;
    receiveMaximum_ = 0xFFFF;
    subscriptionIdentifiers_ = true;
    setError(NoError);

    // The keep-alive is rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2. It is
    // then clamped to 65535 because the CONNECT field has two bytes.
    auto const seconds = (keepAlive_.count() + 999) / 1000;
    mqtt::ConnectFields fields{.clientId = clientId_.toStdString(),
                               .keepAliveSeconds = static_cast<std::uint16_t>(std::min<long long>(seconds, 0xFFFF)),
                               .cleanStart = true};
    // This tells the broker the largest packet this client accepts.
    fields.properties.add(PropertyId::MaximumPacketSize, kMaximumIncomingPacketSize);
    // The state becomes Connecting before CONNECT is written, so handle accepts a CONNACK however
    // soon it arrives.
    setState(Connecting);
    send(mqtt::encodeConnect(fields));
}

void MqttSession::disconnectFromHost()
{
    // closing_ turns repeated calls into no-ops. It also stops publish, subscribe and packet
    // handling from this point on.
    if (state_ == Disconnected || closing_)
        return;
    closing_ = true;
    pingTimer_.stop();
    // DISCONNECT is written before the transport closes. The state stays until onTransportGone
    // ends the session, and it reports NoError because closing_ is set.
    send(mqtt::encodeDisconnect(mqtt::kSuccess));
    // The session ends when the transport has closed.
    if (transport_)
        transport_->disconnectFromHost();
}

qint32 MqttSession::publish(QString const& topic, std::string const& payload, std::uint8_t qos,
                            std::string const& correlationData)
{
    // A refusal stores its reason code and text in refusal_ and returns -1. A success returns the
    // packet identifier, which stays 0 for QoS 0.
    auto const refuse = [this](std::uint8_t reasonCode, std::string reason) {
        refusal_ = {reasonCode, std::move(reason)};
        return -1;
    };
    if (state_ != Connected || closing_)
        return refuse(mqtt::kUnspecifiedError, "the session is not connected");
    if (qos > maximumQoS_)
        return refuse(mqtt::kQoSNotSupported, "QoS " + std::to_string(qos) + " is above the broker's maximum QoS " +
                                                  std::to_string(maximumQoS_));
    // Correlation data is a binary property with a two-byte length prefix.
    if (correlationData.size() > 0xFFFF)
        return refuse(mqtt::kUnspecifiedError, "the correlation data is longer than 65535 bytes");
    mqtt::PublishFields fields{.topic = topic.toStdString(), .payload = payload, .qos = qos};
    if (!mqtt::isValidTopic(fields.topic, false))
        return refuse(mqtt::kTopicNameInvalid, "the topic name is not valid");
    // The identifier is only recorded in a map once the message is sent or queued. An early return
    // after this point therefore leaves it free to use again.
    if (qos > 0) {
        auto const id = allocatePacketId();
        if (!id)
            return refuse(mqtt::kQuotaExceeded, "65535 messages are in flight or waiting for room");
        fields.packetId = *id;
    }
    if (!correlationData.empty())
        fields.properties.add(PropertyId::CorrelationData, correlationData);
    std::string bytes = mqtt::encodePublish(fields);
    // The check uses the whole encoded packet, fixed header included.
    if (bytes.size() > maximumPacketSize_)
        return refuse(mqtt::kPacketTooLarge, "the packet of " + std::to_string(bytes.size()) +
                                                 " bytes is above the broker's maximum packet size of " +
                                                 std::to_string(maximumPacketSize_) + " bytes");
    // Example: with a receive maximum of 2 and two QoS 1 or 2 messages in outgoing_, a third is
    // queued with its bytes already encoded. waitingIds_ reserves its identifier, and the caller
    // gets that identifier at once. QoS 0 messages are never queued.
    if (qos > 0 && outgoing_.size() >= receiveMaximum_) {
        // The broker takes at most its receive maximum in flight: the message
        // waits until an acknowledgement makes room.
        waitingIds_.insert(fields.packetId);
        waiting_.push_back({fields.packetId, qos, std::move(bytes)});
        return fields.packetId;
    }
    if (qos > 0)
        outgoing_.emplace(fields.packetId, Outgoing{qos});
    send(bytes);
    return fields.packetId;
}

void MqttSession::sendWaiting()
{
    // Queued messages leave in the order they came, and only while there is room under the receive
    // maximum.
    while (!waiting_.empty() && outgoing_.size() < receiveMaximum_ && !closing_) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        // The identifier moves from waitingIds_ to outgoing_, so it stays reserved the whole time.
        waitingIds_.erase(next.packetId);
        outgoing_.emplace(next.packetId, Outgoing{next.qos});
        send(next.bytes);
    }
}

MqttSubscription* MqttSession::subscribe(QString const& topicFilter, std::uint8_t qos)
{
    // Unlike publish, a refused subscribe sets no refusal_ and returns only nullptr.
    if (state_ != Connected || closing_ || qos > 2)
        return nullptr;
    // The same filter text returns the existing object without a new SUBSCRIBE, even when the
    // requested QoS differs.
    if (auto const found = subscriptions_.find(topicFilter); found != subscriptions_.end())
        return found->second;
    mqtt::SubscribeFields fields{.topicFilter = topicFilter.toStdString(), .maximumQoS = qos};
    if (!mqtt::isValidTopic(fields.topicFilter, true))
        return nullptr;
    auto const id = allocatePacketId();
    if (!id)
        return nullptr;
    fields.packetId = *id;
    std::uint32_t identifier = 0;
    if (subscriptionIdentifiers_) {
        // The identifier wraps from 268435455 back to 1, because 268435455 % 268435455 + 1 = 1. It
        // stays 0 when the broker disallows identifiers, and handlePublish then matches by filter
        // instead.
        lastSubscriptionIdentifier_ = lastSubscriptionIdentifier_ % kMaximumSubscriptionIdentifier + 1;
        identifier = lastSubscriptionIdentifier_;
        fields.properties.add(PropertyId::SubscriptionIdentifier, identifier);
    }
    std::string const bytes = mqtt::encodeSubscribe(fields);
    // The packet identifier is not yet in pendingSubscribes_, so this refusal leaves it free.
    if (bytes.size() > maximumPacketSize_)
        return nullptr;
    // The session parents the subscription. It lives until a refused SUBACK or endSession
    // schedules its deletion.
    auto* subscription = new MqttSubscription(topicFilter, qos, identifier, this);
    subscriptions_.emplace(topicFilter, subscription);
    pendingSubscribes_.emplace(*id, subscription);
    send(bytes);
    return subscription;
}

// ---- reading ----

void MqttSession::onReadyRead()
{
    if (!transport_)
        return;
    // All bytes are read first, so the socket buffer drains even when the session has ended and
    // they are discarded.
    QByteArray const bytes = transport_->readAll();
    if (state_ == Disconnected)
        return; // nothing is owed to a session that ended
    reader_.append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // The loop checks again after each packet because a handler may end or close the session.
    // Bytes left in reader_ are cleared by the next connectToHost.
    while (state_ != Disconnected && !closing_) {
        auto packet = reader_.next();
        if (!packet)
            break;
        handle(*packet);
    }
    // This is checked after the loop, and violation does nothing when the session has already
    // ended.
    if (reader_.malformed())
        violation(mqtt::kMalformedPacket, "a packet's length is malformed or too large");
}

void MqttSession::handle(mqtt::Packet const& packet)
{
    bool const connected = state_ == Connected;
    switch (packet.type) {
    case PacketType::Connack:
        // CONNACK is accepted only while Connecting, so a second CONNACK counts as a violation.
        if (state_ != Connecting || packet.flags != 0)
            return violation(mqtt::kProtocolError, "unexpected CONNACK");
        return handleConnack(packet.body);
    case PacketType::Publish:
        if (!connected)
            return violation(mqtt::kProtocolError, "PUBLISH before CONNACK");
        return handlePublish(packet.flags, packet.body);
    case PacketType::Puback:
    case PacketType::Pubrec:
    case PacketType::Pubcomp:
    case PacketType::Pubrel:
        // The standard fixes the header flags at 0x02 for PUBREL and 0 for PUBACK, PUBREC and
        // PUBCOMP.
        if (!connected || packet.flags != (packet.type == PacketType::Pubrel ? 0x02 : 0x00))
            return violation(mqtt::kMalformedPacket, "malformed acknowledgement");
        return handleAcknowledgement(packet.type, packet.body);
    case PacketType::Suback:
        if (!connected || packet.flags != 0)
            return violation(mqtt::kMalformedPacket, "malformed SUBACK");
        return handleSuback(packet.body);
    case PacketType::Pingresp:
        if (!connected || packet.flags != 0 || !packet.body.empty())
            return violation(mqtt::kMalformedPacket, "malformed PINGRESP");
        pingOutstanding_ = false;
        return;
    // DISCONNECT is handled in any state, and its flags are not checked.
    case PacketType::Disconnect:
        return handleDisconnect(packet.body);
    default:
        return violation(mqtt::kProtocolError, "a packet a broker does not send");
    }
}

void MqttSession::handleConnack(std::string_view body)
{
    auto const connack = mqtt::decodeConnack(body);
    if (!connack)
        return violation(mqtt::kMalformedPacket, "malformed CONNACK");
    connackReasonCode_ = connack->reasonCode;
    // On a refusal the transport is aborted without a DISCONNECT. connackReasonCode_ keeps the
    // broker's reason for the caller.
    if (connack->reasonCode >= kFirstFailureReason) {
        qCDebug(MqttClientLog) << "MQTT broker refused the connection with reason" << connack->reasonCode;
        return endSession(ConnectionRefused, Close::Abort);
    }
    auto const& properties = connack->properties;
    // An absent property compares unequal to 0, so only a receive maximum that is present and zero
    // trips this check.
    if (properties.number(PropertyId::ReceiveMaximum) == 0u)
        return violation(mqtt::kProtocolError, "receive maximum of zero");
    // A missing maximum QoS means 2, and any larger value is clamped to 2.
    maximumQoS_ = static_cast<std::uint8_t>(std::min<std::uint32_t>(properties.number(PropertyId::MaximumQoS).value_or(2), 2));
    maximumPacketSize_ = properties.number(PropertyId::MaximumPacketSize).value_or(mqtt::kMaximumRemainingLength);
    receiveMaximum_ = static_cast<std::uint16_t>(properties.number(PropertyId::ReceiveMaximum).value_or(0xFFFF));
    subscriptionIdentifiers_ = properties.number(PropertyId::SubscriptionIdentifierAvailable).value_or(1) != 0;
    // The server keep-alive overrides the client's interval, and 0 leaves the timer off. A ping
    // that goes unanswered is found one interval later in onPingTimer.
    std::chrono::milliseconds interval = keepAlive_;
    if (auto const serverKeepAlive = properties.number(PropertyId::ServerKeepAlive))
        interval = std::chrono::seconds(*serverKeepAlive);
    pingOutstanding_ = false;
    if (interval.count() > 0)
        pingTimer_.start(interval);

    setState(Connected);
    Q_EMIT connected();
    // The state is checked again because a handler of connected() may already have ended the
    // session.
    if (connack->sessionPresent && state_ == Connected)
        Q_EMIT brokerSessionRestored();
}

void MqttSession::handlePublish(std::uint8_t flags, std::string_view body)
{
    auto const publish = mqtt::decodePublish(flags, body);
    if (!publish)
        return violation(mqtt::kMalformedPacket, "malformed PUBLISH");
    // A topic alias or a topic name that is not valid counts as a protocol violation.
    if (publish->properties.number(PropertyId::TopicAlias) || !mqtt::isValidTopic(publish->topic, false))
        return violation(mqtt::kProtocolError, "PUBLISH with an invalid topic or a topic alias");

    // A QoS 2 message is handed on once, however often it is sent again
    // before its release.
    bool const repeated = publish->qos == 2 && !incomingExactlyOnce_.insert(publish->packetId).second;
    if (!repeated) {
        MqttMessage const message{QString::fromStdString(publish->topic), publish->payload, publish->packetId,
                                  publish->qos};
        auto const named = publish->properties.numbers(PropertyId::SubscriptionIdentifier);
        // Receivers are collected first and held as QPointers because a handler in deliver may end
        // the session, which empties subscriptions_, or delete a subscription.
        std::vector<QPointer<MqttSubscription>> receivers;
        for (auto const& [filter, subscription] : subscriptions_) {
            // When the PUBLISH names subscription identifiers, only the subscriptions listed
            // receive it. Otherwise every filter that matches the topic receives it, so with "a/+"
            // and "a/#" both subscribed, "a/b" goes to each.
            bool const addressed = named.empty()
                                       ? mqtt::topicMatches(filter.toStdString(), publish->topic)
                                       : std::find(named.begin(), named.end(), subscription->identifier()) != named.end();
            if (addressed)
                receivers.emplace_back(subscription);
        }
        for (auto const& receiver : receivers)
            if (receiver && state_ == Connected)
                receiver->deliver(message);
    }
    // A repeated QoS 2 message is still answered with PUBREC, although it is not delivered again.
    if (state_ != Connected || closing_)
        return;
    if (publish->qos == 1)
        send(mqtt::encodeAcknowledgement(PacketType::Puback, publish->packetId, mqtt::kSuccess));
    else if (publish->qos == 2)
        send(mqtt::encodeAcknowledgement(PacketType::Pubrec, publish->packetId, mqtt::kSuccess));
}

void MqttSession::handleAcknowledgement(PacketType type, std::string_view body)
{
    auto const acknowledgement = mqtt::decodeAcknowledgement(body);
    if (!acknowledgement)
        return violation(mqtt::kMalformedPacket, "malformed acknowledgement");
    auto const id = acknowledgement->packetId;
    auto const reason = acknowledgement->reasonCode;

    if (type == PacketType::Pubrel) {
        // PUBREL releases the identifier. An unknown one is answered with PUBCOMP carrying Packet
        // Identifier Not Found.
        bool const known = incomingExactlyOnce_.erase(id) > 0;
        send(mqtt::encodeAcknowledgement(PacketType::Pubcomp, id, known ? mqtt::kSuccess : mqtt::kPacketIdentifierNotFound));
        return;
    }

    auto const found = outgoing_.find(id);
    // A PUBREC for an unknown identifier gets PUBREL with Packet Identifier Not Found. A PUBREC
    // for a QoS 1 message or an already released one is dropped without an answer.
    if (type == PacketType::Pubrec && (found == outgoing_.end() || found->second.qos != 2 || found->second.released)) {
        if (found == outgoing_.end())
            send(mqtt::encodeAcknowledgement(PacketType::Pubrel, id, mqtt::kPacketIdentifierNotFound));
        return;
    }
    if (found == outgoing_.end())
        return; // an acknowledgement of nothing in flight is ignored
    auto& outgoing = found->second;
    MessageStatus status;
    switch (type) {
    case PacketType::Puback:
        if (outgoing.qos != 1)
            return;
        outgoing_.erase(found);
        status = Acknowledged;
        break;
    case PacketType::Pubrec:
        // A failing PUBREC ends the exchange without PUBREL. The message is still reported as
        // Received, together with the failure reason.
        if (reason >= kFirstFailureReason) {
            outgoing_.erase(found);
        } else {
            outgoing.released = true;
            send(mqtt::encodeAcknowledgement(PacketType::Pubrel, id, mqtt::kSuccess));
        }
        status = Received;
        break;
    default: // PUBCOMP
        // A PUBCOMP counts only once PUBREL has been sent for that identifier.
        if (!outgoing.released)
            return;
        outgoing_.erase(found);
        status = Completed;
        break;
    }
    // Room is freed only by the erases above. A QoS 2 message that has been released keeps its
    // slot until PUBCOMP, so the sendWaiting call below then sends nothing new.
    Q_EMIT messageStatusChanged(id, status, reason);
    sendWaiting();
}

void MqttSession::handleSuback(std::string_view body)
{
    auto const suback = mqtt::decodeSuback(body);
    if (!suback)
        return violation(mqtt::kMalformedPacket, "malformed SUBACK");
    auto const found = pendingSubscribes_.find(suback->packetId);
    if (found == pendingSubscribes_.end())
        return;
    // The pointer is copied before the erase, because the subscription may already have been
    // deleted.
    QPointer<MqttSubscription> const subscription = found->second;
    pendingSubscribes_.erase(found);
    // Each SUBSCRIBE carries one filter, so only the first reason code is read.
    auto const reason = suback->reasonCodes.front();
    if (!subscription)
        return;
    // A reason below 0x80 is the QoS the broker granted.
    if (reason < kFirstFailureReason)
        return subscription->setState(MqttSubscription::Subscribed, reason);
    // A refused filter is forgotten: subscribing again asks the broker again.
    subscriptions_.erase(subscription->topicFilter());
    subscription->setState(MqttSubscription::Error, reason);
    subscription->deleteLater();
}

void MqttSession::handleDisconnect(std::string_view body)
{
    auto const disconnect = mqtt::decodeDisconnect(body);
    qCDebug(MqttClientLog) << "MQTT broker ended the session with reason"
                           << (disconnect ? disconnect->reasonCode : mqtt::kMalformedPacket);
    // No DISCONNECT is sent back, and the transport is closed gracefully.
    endSession(DisconnectedByServer, Close::Graceful);
}

void MqttSession::onPingTimer()
{
    if (state_ != Connected || closing_)
        return;
    // If the previous ping has no PINGRESP by the next tick, the session is aborted.
    if (pingOutstanding_) {
        qCWarning(MqttClientLog) << "MQTT broker did not answer the keep-alive ping";
        return endSession(KeepAliveTimeout, Close::Abort);
    }
    pingOutstanding_ = true;
    send(mqtt::encodePingRequest());
}

void MqttSession::onTransportGone()
{
    if (state_ == Disconnected)
        return;
    // The transport has already gone, so it is not closed again. The error is NoError only when
    // disconnectFromHost started the close.
    endSession(closing_ ? NoError : TransportInvalid, Close::None);
}

void MqttSession::violation(std::uint8_t reasonCode, char const* what)
{
    if (state_ == Disconnected)
        return;
    qCWarning(MqttClientLog) << "MQTT protocol violation by the broker:" << what;
    // DISCONNECT carries the reason code to the broker before the transport is closed.
    send(mqtt::encodeDisconnect(reasonCode));
    endSession(ProtocolViolation, Close::Graceful);
}

// ---- helpers ----

void MqttSession::send(std::string const& bytes)
{
    if (transport_)
        transport_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::optional<std::uint16_t> MqttSession::allocatePacketId()
{
    for (int tries = 0; tries < 0xFFFF; ++tries) {
        // The counter runs 1 to 65535 and never 0: 65535 % 65535 + 1 = 1. Checking at most 65535
        // candidates covers every identifier once before giving up.
        lastPacketId_ = static_cast<std::uint16_t>(lastPacketId_ % 0xFFFF + 1); // 1 to 65535
        if (!outgoing_.contains(lastPacketId_) && !pendingSubscribes_.contains(lastPacketId_) &&
            !waitingIds_.contains(lastPacketId_))
            return lastPacketId_;
    }
    return std::nullopt;
}

void MqttSession::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged(state);
}

void MqttSession::setError(Error error)
{
    if (error_ == error)
        return;
    error_ = error;
    Q_EMIT errorChanged(error);
}

void MqttSession::endSession(Error error, Close close)
{
    if (state_ == Disconnected)
        return;
    pingTimer_.stop();
    pingOutstanding_ = false;
    // State, the error and Disconnected are all set before the transport is touched, so any signal
    // it raises at once finds a finished session.
    closing_ = true;
    outgoing_.clear();
    waiting_.clear();
    waitingIds_.clear();
    pendingSubscribes_.clear();
    incomingExactlyOnce_.clear();
    // The map is taken out first, so handlers of stateChanged already see no subscriptions. The
    // subscriptions are told only after the transport has been closed.
    auto const subscriptions = std::exchange(subscriptions_, {});
    // NoError leaves the previous error in place. Only connectToHost resets it.
    if (error != NoError)
        setError(error);
    setState(Disconnected);

    // Closing the transport may signal its end at once; the session has
    // ended already.
    if (transport_ && close == Close::Abort)
        transport_->abort();
    else if (transport_ && close == Close::Graceful)
        transport_->disconnectFromHost();

    for (auto const& [filter, subscription] : subscriptions) {
        // The subscription's own reason code is passed back in, so the last reason survives the
        // change to Unsubscribed.
        subscription->setState(MqttSubscription::Unsubscribed, subscription->reasonCode());
        subscription->deleteLater();
    }
    // disconnected() fires last, after every subscription has been told.
    Q_EMIT disconnected();
}
