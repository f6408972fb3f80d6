// The MQTT 5 codec against byte sequences worked out from the protocol's
// packet layouts, and its stream reader on packets cut at every byte.

#include <gtest/gtest.h>

#include "mqtt/mqtt_codec.h"

using namespace mqtt;
using namespace std::string_literals;

namespace {

// Builds a byte string from integers. Each value in 0..255 becomes one char with that byte value,
// so protocol bytes such as 0x00 and 0xFF can be written inline without escapes.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

} // namespace

TEST(MqttCodecTest, VariableByteIntegersUseOneToFourBytes)
{
    struct Case {
        std::uint32_t value;
        std::string encoded;
    };
    // Each pair of cases straddles a change in encoded length: a byte carries seven value bits,
    // and every byte but the last has its high bit set. For 128 the low seven bits are 0, written
    // as 0x80 with the continuation bit, then 128/128 = 1 is written as 0x01. 268'435'455 is the
    // largest value four bytes hold.
    Case const cases[] = {
        {0, bytes({0x00})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {16'383, bytes({0xFF, 0x7F})},
        {16'384, bytes({0x80, 0x80, 0x01})},
        {2'097'151, bytes({0xFF, 0xFF, 0x7F})},
        {2'097'152, bytes({0x80, 0x80, 0x80, 0x01})},
        {268'435'455, bytes({0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(encodeVariableByteInteger(c.value), c.encoded);
        if (c.value > 2'097'152)
            continue; // not read back: a body that large only costs time
        // Read back as a packet's Remaining Length.
        PacketReader reader;
        // 0x30 is a PUBLISH header with no flags. The reader only frames packets, so a body of
        // `value` filler bytes checks that it reads the encoded length and then takes exactly that
        // many bytes.
        reader.append(bytes({0x30}) + c.encoded + std::string(c.value, 'x'));
        auto const packet = reader.next();
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->body.size(), c.value);
    }
}

TEST(MqttCodecTest, ClientPacketsHaveTheProtocolsLayout)
{
    ConnectFields connect{.clientId = "dev", .keepAliveSeconds = 30};
    connect.properties.add(PropertyId::MaximumPacketSize, 0x01000000u);
    // Remaining Length 0x15 counts the 21 bytes after it: the protocol name (6), version 5,
    // connect flags 0x02, keep-alive 0x001E = 30, and property length 5, which covers the 0x27 id
    // and its four-byte value. Then comes the client id with its two-byte length.
    EXPECT_EQ(encodeConnect(connect),
              bytes({0x10, 0x15, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x05, 0x02, 0x00, 0x1E, 0x05, 0x27, 0x01, 0x00, 0x00,
                     0x00, 0x00, 0x03, 'd', 'e', 'v'}));

    // A QoS 1 publish: the payload's bytes (a zero byte and 0xFF among them)
    // go out unchanged, correlation data as binary data.
    PublishFields publish{.topic = "a/b", .payload = bytes({0x00, 0xFF, 'z'}), .qos = 1, .packetId = 0x1234};
    publish.properties.add(PropertyId::CorrelationData, bytes({0xC0, 0x01}));
    // 0x32 puts QoS 1 in the header flags. Its length 0x10 = 16 counts the topic (5), the packet
    // id (2), and property length 5, which covers id 0x09 with a two-byte length and two bytes.
    // Last come the three payload bytes, which carry no length prefix of their own.
    EXPECT_EQ(encodePublish(publish), bytes({0x32, 0x10, 0x00, 0x03, 'a', '/', 'b', 0x12, 0x34, 0x05, 0x09, 0x00,
                                             0x02, 0xC0, 0x01, 0x00, 0xFF, 'z'}));
    // QoS 0: no packet id, no properties.
    EXPECT_EQ(encodePublish({.topic = "t", .payload = "p"}), bytes({0x30, 0x05, 0x00, 0x01, 't', 0x00, 'p'}));

    SubscribeFields subscribe{.packetId = 7, .topicFilter = "s/+", .maximumQoS = 1};
    subscribe.properties.add(PropertyId::SubscriptionIdentifier, 200u);
    // The header's low nibble 0x2 is the flag value the protocol fixes for SUBSCRIBE. Subscription
    // identifier 200 is a variable byte integer: 200 = 72 + 128, giving 0xC8 and then 0x01. The
    // trailing 0x01 is the options byte carrying the maximum QoS.
    EXPECT_EQ(encodeSubscribe(subscribe),
              bytes({0x82, 0x0C, 0x00, 0x07, 0x03, 0x0B, 0xC8, 0x01, 0x00, 0x03, 's', '/', '+', 0x01}));

    // Acknowledgements: the short form for Success, PUBREL with its flags.
    EXPECT_EQ(encodeAcknowledgement(PacketType::Puback, 5, kSuccess), bytes({0x40, 0x02, 0x00, 0x05}));
    // A reason other than Success forces the long form: the packet id, then the reason byte, for a
    // Remaining Length of 3. PUBREL's header also carries the fixed flags 0x2, hence 0x62 rather
    // than 0x60.
    EXPECT_EQ(encodeAcknowledgement(PacketType::Pubrel, 5, kPacketIdentifierNotFound),
              bytes({0x62, 0x03, 0x00, 0x05, 0x92}));
    EXPECT_EQ(encodePingRequest(), bytes({0xC0, 0x00}));
    EXPECT_EQ(encodeDisconnect(kSuccess), bytes({0xE0, 0x00}));
    // As with acknowledgements, Success is encoded with an empty body, while any other reason is
    // written as a single byte.
    EXPECT_EQ(encodeDisconnect(kMalformedPacket), bytes({0xE0, 0x01, 0x81}));
}

TEST(MqttCodecTest, BrokerPacketsAreRead)
{
    // CONNACK: session present, success, receive maximum 20, a user
    // property and a reason string.
    auto const connack = decodeConnack(bytes({0x01, 0x00, 0x0E, 0x21, 0x00, 0x14, 0x26, 0x00, 0x01, 'k', 0x00, 0x01,
                                              'v', 0x1F, 0x00, 0x01, 'r'}));
    ASSERT_TRUE(connack.has_value());
    EXPECT_TRUE(connack->sessionPresent);
    EXPECT_EQ(connack->reasonCode, 0);
    // Property length 0x0E = 14 covers three properties. The receive maximum is id 0x21 with two
    // bytes 0x0014 = 20. The user property is id 0x26, with its key and value each
    // length-prefixed. The reason string is id 0x1F.
    EXPECT_EQ(connack->properties.number(PropertyId::ReceiveMaximum), 20u);
    EXPECT_EQ(connack->properties.bytes(PropertyId::ReasonString), "r");
    // Three entries: the user property is kept in the list even though neither number() nor
    // bytes() reads it here.
    EXPECT_EQ(connack->properties.entries().size(), 3u);

    // PUBLISH QoS 1 naming two subscriptions, with a binary payload.
    auto const publish = decodePublish(0x02, bytes({0x00, 0x01, 't', 0x00, 0x09, 0x04, 0x0B, 0x01, 0x0B, 0x02, 0x00,
                                                    0xFF}));
    // Flags 0x02 select QoS 1, so the two bytes after the topic are read as packet id 9. Property
    // length 4 covers two subscription identifiers (id 0x0B), which numbers() returns in their
    // order.
    ASSERT_TRUE(publish.has_value());
    EXPECT_EQ(publish->topic, "t");
    EXPECT_EQ(publish->qos, 1);
    EXPECT_EQ(publish->packetId, 9);
    EXPECT_EQ(publish->properties.numbers(PropertyId::SubscriptionIdentifier), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(publish->payload, bytes({0x00, 0xFF}));

    // Acknowledgements in their short and long forms.
    auto const shortForm = decodeAcknowledgement(bytes({0x00, 0x05}));
    ASSERT_TRUE(shortForm.has_value());
    EXPECT_EQ(shortForm->packetId, 5);
    EXPECT_EQ(shortForm->reasonCode, 0);
    // After the id come a reason byte and a property length of zero. The short form, with only the
    // id, decodes to reason 0.
    auto const longForm = decodeAcknowledgement(bytes({0x00, 0x05, 0x87, 0x00}));
    ASSERT_TRUE(longForm.has_value());
    EXPECT_EQ(longForm->reasonCode, 0x87);

    // The SUBACK body holds the id, a property length of 0, then one reason code per filter. Here
    // 0x87 is kept as given rather than failing the decode.
    auto const suback = decodeSuback(bytes({0x00, 0x07, 0x00, 0x87}));
    ASSERT_TRUE(suback.has_value());
    EXPECT_EQ(suback->packetId, 7);
    EXPECT_EQ(suback->reasonCodes, std::vector<std::uint8_t>{0x87});

    auto const disconnect = decodeDisconnect(bytes({0x8B}));
    ASSERT_TRUE(disconnect.has_value());
    EXPECT_EQ(disconnect->reasonCode, 0x8B);
    // An empty DISCONNECT body decodes to reason code 0, the counterpart of the empty body
    // encodeDisconnect writes for Success.
    EXPECT_EQ(decodeDisconnect({})->reasonCode, 0);
}

TEST(MqttCodecTest, MalformedPacketsAreRefusedWithoutThrowing)
{
    struct Case {
        char const* name;
        bool decoded;
    };
    // Each decode runs as the table is built, so a throw would end the whole test. Flags 0x02 in
    // CONNACK lie outside the one allowed bit. PUBLISH flags 0x06 set both QoS bits (3), and 0x08
    // is the duplicate flag with QoS 0. In the five-byte case, subscription identifier 0x0B gets a
    // variable integer longer than four bytes. In the last case, the user property's value length
    // has only one of its two bytes.
    Case const cases[] = {
        {"CONNACK cut short", decodeConnack(bytes({0x00})).has_value()},
        {"CONNACK with reserved flags", decodeConnack(bytes({0x02, 0x00, 0x00})).has_value()},
        {"CONNACK with an unknown property", decodeConnack(bytes({0x00, 0x00, 0x02, 0x7F, 0x00})).has_value()},
        {"CONNACK with properties longer than the packet", decodeConnack(bytes({0x00, 0x00, 0x05, 0x21})).has_value()},
        {"CONNACK with bytes after it", decodeConnack(bytes({0x00, 0x00, 0x00, 0x00})).has_value()},
        {"PUBLISH with QoS 3", decodePublish(0x06, bytes({0x00, 0x01, 't', 0x00, 0x01, 0x00})).has_value()},
        {"PUBLISH QoS 1 with packet id 0", decodePublish(0x02, bytes({0x00, 0x01, 't', 0x00, 0x00, 0x00})).has_value()},
        {"PUBLISH QoS 0 marked duplicate", decodePublish(0x08, bytes({0x00, 0x01, 't', 0x00})).has_value()},
        {"PUBLISH with a topic longer than the packet", decodePublish(0x00, bytes({0x00, 0x09, 't'})).has_value()},
        {"PUBLISH with a five-byte variable integer",
         decodePublish(0x00, bytes({0x00, 0x01, 't', 0x06, 0x0B, 0x80, 0x80, 0x80, 0x80, 0x01})).has_value()},
        {"acknowledgement without an id", decodeAcknowledgement(bytes({0x00})).has_value()},
        {"SUBACK without a reason code", decodeSuback(bytes({0x00, 0x07, 0x00})).has_value()},
        {"user property cut in half",
         decodeDisconnect(bytes({0x00, 0x05, 0x26, 0x00, 0x01, 'k', 0x00})).has_value()},
    };
    for (auto const& c : cases)
        EXPECT_FALSE(c.decoded) << c.name;
}

TEST(MqttCodecTest, TheReaderReassemblesPacketsSplitAnywhere)
{
    // This CONNACK body is flags, reason and an empty property list. The 300-byte payload makes
    // the PUBLISH body 304 bytes, above 127, so its Remaining Length takes two bytes (0xB0 0x02)
    // and a split can fall between them.
    std::string const stream = bytes({0x20, 0x03, 0x00, 0x00, 0x00}) + // CONNACK
                               encodePublish({.topic = "t", .payload = std::string(300, 'p')}) + // two length bytes
                               bytes({0xD0, 0x00});                                              // PINGRESP
    // Piece sizes of 1 and 2 cut inside headers and length fields, and 7 cuts mid-body. The whole
    // stream in one append checks that several packets in one buffer each come out of next().
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        PacketReader reader;
        std::vector<Packet> packets;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.append(std::string_view(stream).substr(at, piece));
            // next() is drained after every append, so a packet completed by one piece is taken
            // before the following piece arrives.
            while (auto packet = reader.next())
                packets.push_back(*packet);
        }
        ASSERT_EQ(packets.size(), 3u);
        EXPECT_EQ(packets[0].type, PacketType::Connack);
        EXPECT_EQ(packets[1].type, PacketType::Publish);
        // A Packet keeps the header's flags apart from its body, and decodePublish takes the two
        // separately.
        EXPECT_EQ(decodePublish(packets[1].flags, packets[1].body)->payload, std::string(300, 'p'));
        EXPECT_EQ(packets[2].type, PacketType::Pingresp);
        EXPECT_TRUE(packets[2].body.empty());
        EXPECT_FALSE(reader.malformed());
    }
}

TEST(MqttCodecTest, TheReaderStopsAtAMalformedOrOversizedLength)
{
    PacketReader fiveBytes;
    // All four 0x80 bytes set the continuation bit, so a fifth length byte follows. The reader
    // marks the stream malformed instead of waiting for more.
    fiveBytes.append(bytes({0x30, 0x80, 0x80, 0x80, 0x80, 0x01}));
    EXPECT_FALSE(fiveBytes.next().has_value());
    EXPECT_TRUE(fiveBytes.malformed());

    // Refused as soon as the length is known, before its body arrives.
    PacketReader limited(100);
    // 0x65 = 101 exceeds the limit of 100 given to the constructor. No body bytes follow, so the
    // refusal rests on the length alone.
    limited.append(bytes({0x30, 0x65}));
    EXPECT_FALSE(limited.next().has_value());
    EXPECT_TRUE(limited.malformed());
    // After clear() the reader accepts input again, as the PINGRESP that follows shows.
    limited.clear();
    limited.append(bytes({0xD0, 0x00}));
    EXPECT_TRUE(limited.next().has_value());
}

TEST(MqttCodecTest, TopicNamesAndFilters)
{
    struct Case {
        std::string text;
        bool name;
        bool filter;
    };
    // A name allows no wildcards. A filter allows '+' only as a whole level and '#' only as the
    // whole last level. Empty text, a NUL byte and malformed UTF-8 are refused for both. 65535
    // bytes is the most a two-byte length prefix can state, so 65536 fails.
    Case const cases[] = {
        {"a/b", true, true},
        {"/", true, true},
        {"a//b", true, true},
        {"a/+/c", false, true},
        {"+", false, true},
        {"a/#", false, true},
        {"#", false, true},
        {"a/#/c", false, false},
        {"a/b#", false, false},
        {"a+/b", false, false},
        {"", false, false},
        {"with\0nul"s, false, false},
        {"caf\xC3\xA9", true, true},
        {"bad\xC3", false, false},     // cut sequence
        {"bad\xC0\xAF", false, false}, // overlong
        {"bad\xED\xA0\x80", false, false}, // a surrogate
        {std::string(65535, 'a'), true, true},
        {std::string(65536, 'a'), false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(isValidTopic(c.text, false), c.name);
        EXPECT_EQ(isValidTopic(c.text, true), c.filter);
    }
}

TEST(MqttCodecTest, FiltersMatchTopics)
{
    struct Case {
        char const* filter;
        char const* topic;
        bool matches;
    };
    // '+' matches exactly one level, even an empty one, as in "a/" against "a/+". '#' also matches
    // the parent level, as in "a" against "a/#". A filter starting with a wildcard never matches a
    // topic that begins with '$', so "$SYS/x" needs a filter that names "$SYS" literally.
    Case const cases[] = {
        {"a/b", "a/b", true},         {"a/b", "a/c", false},      {"a/+", "a/b", true},
        {"a/+", "a/b/c", false},      {"a/+", "a", false},        {"a/+", "a/", true},
        {"a/#", "a/b/c", true},       {"a/#", "a", true},         {"#", "a/b", true},
        {"+/+", "/b", true},          {"#", "$SYS/x", false},     {"+/x", "$SYS/x", false},
        {"$SYS/#", "$SYS/x", true},   {"a/b", "a/b/c", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(topicMatches(c.filter, c.topic), c.matches) << c.filter << " vs " << c.topic;
}
