#pragma once
// The MQTT 5 packets a client sends and receives, as bytes.
//
// Encoders build whole packets (fixed header included) from their fields.
// Decoders take the body of one packet, as PacketReader cut it from the
// stream, and return nullopt when it is malformed; they never throw. Byte
// buffers are std::string; text fields are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mqtt {

enum class PacketType : std::uint8_t {
    Connect = 1,
    Connack = 2,
    Publish = 3,
    Puback = 4,
    Pubrec = 5,
    Pubrel = 6,
    Pubcomp = 7,
    Subscribe = 8,
    Suback = 9,
    Unsubscribe = 10,
    Unsuback = 11,
    Pingreq = 12,
    Pingresp = 13,
    Disconnect = 14,
    Auth = 15,
};

// The property identifiers this client writes or reads by name.
enum class PropertyId : std::uint8_t {
    CorrelationData = 0x09,
    SubscriptionIdentifier = 0x0B,
    AssignedClientIdentifier = 0x12,
    ServerKeepAlive = 0x13,
    ReasonString = 0x1F,
    ReceiveMaximum = 0x21,
    TopicAlias = 0x23,
    MaximumQoS = 0x24,
    MaximumPacketSize = 0x27,
    SubscriptionIdentifierAvailable = 0x29,
};

// Reason codes the client itself writes, or reports for a publish it refuses.
inline constexpr std::uint8_t kSuccess = 0x00;
inline constexpr std::uint8_t kMalformedPacket = 0x81;
inline constexpr std::uint8_t kProtocolError = 0x82;
inline constexpr std::uint8_t kUnspecifiedError = 0x80;
inline constexpr std::uint8_t kTopicNameInvalid = 0x90;
inline constexpr std::uint8_t kPacketIdentifierNotFound = 0x92;
inline constexpr std::uint8_t kPacketTooLarge = 0x95;
inline constexpr std::uint8_t kQuotaExceeded = 0x97;
inline constexpr std::uint8_t kQoSNotSupported = 0x9B;

// The largest Remaining Length the variable byte integer can carry.
inline constexpr std::uint32_t kMaximumRemainingLength = 268'435'455;

// A packet's properties in the order they came. Every identifier of the
// standard decodes (an unknown one makes the packet malformed); integers of
// one, two or four bytes and variable byte integers become numbers, strings
// and binary data bytes, user properties name/value pairs.
class Properties {
public:
    using Value = std::variant<std::uint32_t, std::string, std::pair<std::string, std::string>>;

    void add(PropertyId id, Value value) { add(static_cast<std::uint8_t>(id), std::move(value)); }
    void add(std::uint8_t id, Value value) { entries_.emplace_back(id, std::move(value)); }

    // The first number or bytes of that identifier.
    std::optional<std::uint32_t> number(PropertyId id) const;
    std::optional<std::string> bytes(PropertyId id) const;
    // Every number of that identifier (a PUBLISH may carry several
    // subscription identifiers).
    std::vector<std::uint32_t> numbers(PropertyId id) const;

    bool empty() const { return entries_.empty(); }
    std::vector<std::pair<std::uint8_t, Value>> const& entries() const { return entries_; }

private:
    template <class T>
    std::vector<T> all(PropertyId id) const;

    std::vector<std::pair<std::uint8_t, Value>> entries_;
};

// The variable byte integer of `value` (at most kMaximumRemainingLength).
std::string encodeVariableByteInteger(std::uint32_t value);

struct ConnectFields {
    std::string clientId{};
    std::uint16_t keepAliveSeconds = 0;
    bool cleanStart = true;
    Properties properties{};
};

struct PublishFields {
    std::string topic{};
    std::string payload{};
    std::uint8_t qos = 0;
    bool retain = false;
    bool duplicate = false;
    std::uint16_t packetId = 0; // QoS 1 and 2 only
    Properties properties{};
};

struct SubscribeFields {
    std::uint16_t packetId = 0;
    std::string topicFilter{};
    std::uint8_t maximumQoS = 0;
    Properties properties{};
};

std::string encodeConnect(ConnectFields const& fields);
std::string encodePublish(PublishFields const& fields);
// PUBACK, PUBREC, PUBREL or PUBCOMP; the short form when the reason is
// Success.
std::string encodeAcknowledgement(PacketType type, std::uint16_t packetId, std::uint8_t reasonCode);
std::string encodeSubscribe(SubscribeFields const& fields);
std::string encodePingRequest();
std::string encodeDisconnect(std::uint8_t reasonCode);

struct ConnackFields {
    bool sessionPresent = false;
    std::uint8_t reasonCode = 0;
    Properties properties{};
};

// PUBACK, PUBREC, PUBREL, PUBCOMP.
struct AcknowledgementFields {
    std::uint16_t packetId = 0;
    std::uint8_t reasonCode = 0;
    Properties properties{};
};

struct SubackFields {
    std::uint16_t packetId = 0;
    Properties properties{};
    std::vector<std::uint8_t> reasonCodes{};
};

struct DisconnectFields {
    std::uint8_t reasonCode = 0;
    Properties properties{};
};

std::optional<ConnackFields> decodeConnack(std::string_view body);
// `flags` is the low half of the fixed header's first byte.
std::optional<PublishFields> decodePublish(std::uint8_t flags, std::string_view body);
std::optional<AcknowledgementFields> decodeAcknowledgement(std::string_view body);
std::optional<SubackFields> decodeSuback(std::string_view body);
std::optional<DisconnectFields> decodeDisconnect(std::string_view body);

// One packet cut from the stream.
struct Packet {
    PacketType type{};
    std::uint8_t flags = 0;
    std::string body{};
};

// Cuts packets from a byte stream that arrives in pieces of any size.
class PacketReader {
public:
    // Packets whose Remaining Length exceeds `maximumBodySize` make the
    // stream malformed.
    explicit PacketReader(std::uint32_t maximumBodySize = kMaximumRemainingLength);

    void append(std::string_view bytes);
    // The next whole packet; nullopt when more bytes are needed or the
    // stream is malformed.
    std::optional<Packet> next();
    // A Remaining Length longer than four bytes, or above the maximum; the
    // stream cannot be read on.
    bool malformed() const { return malformed_; }
    void clear();

private:
    std::uint32_t maximumBodySize_;
    std::string buffer_;
    bool malformed_ = false;
};

// Whether `text` may stand as a topic name (publish) or, with `filter`, as
// a topic filter (subscribe): non-empty well-formed UTF-8 without U+0000,
// at most 65535 bytes, and wildcards only as a filter allows them ("+" alone
// in its level, "#" alone in the last level; none in a name).
bool isValidTopic(std::string_view text, bool filter);
// Whether the topic filter `filter` matches the topic name `topic`; a name
// beginning with "$" is not matched by a wildcard in the first level.
bool topicMatches(std::string_view filter, std::string_view topic);

} // namespace mqtt
