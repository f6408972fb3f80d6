/*
 * Encodes and decodes MQTT version 5 packets as byte strings. The writers append big-endian
 * integers, variable-byte integers and two-byte length-prefixed strings to a std::string, and
 * `packet` puts the fixed header in front of a body. Reading goes through Reader, which moves a
 * position over a string_view and keeps a sticky ok flag that any short or bad read turns false,
 * so a decoder can read every field and check once; `whenWhole` then rejects a decode that failed
 * or left bytes over. PacketReader buffers bytes from the stream, cuts out one whole packet at a
 * time, and stays malformed until clear(). Topic checks validate names and filters and match a
 * topic against a filter level by level.
 */
#include "mqtt/mqtt_codec.h"

#include <algorithm>

namespace mqtt {

namespace {

// The wire form of a property's value, which decides how many bytes follow its identifier.
enum class PropertyType { Byte, TwoByteInteger, FourByteInteger, VariableByteInteger, Utf8String, BinaryData, Utf8Pair };

// An identifier not listed gives nullopt: writing then leaves the entry out, and reading treats
// the whole block as malformed.
std::optional<PropertyType> propertyType(std::uint8_t id)
{
    switch (id) {
    case 0x01: // payload format indicator
    case 0x17: // request problem information
    case 0x19: // request response information
    case 0x24: // maximum QoS
    case 0x25: // retain available
    case 0x28: // wildcard subscription available
    case 0x29: // subscription identifier available
    case 0x2A: // shared subscription available
        return PropertyType::Byte;
    case 0x13: // server keep alive
    case 0x21: // receive maximum
    case 0x22: // topic alias maximum
    case 0x23: // topic alias
        return PropertyType::TwoByteInteger;
    case 0x02: // message expiry interval
    case 0x11: // session expiry interval
    case 0x18: // will delay interval
    case 0x27: // maximum packet size
        return PropertyType::FourByteInteger;
    case 0x0B: // subscription identifier
        return PropertyType::VariableByteInteger;
    case 0x03: // content type
    case 0x08: // response topic
    case 0x12: // assigned client identifier
    case 0x15: // authentication method
    case 0x1A: // response information
    case 0x1C: // server reference
    case 0x1F: // reason string
        return PropertyType::Utf8String;
    case 0x09: // correlation data
    case 0x16: // authentication data
        return PropertyType::BinaryData;
    case 0x26: // user property
        return PropertyType::Utf8Pair;
    default:
        return std::nullopt;
    }
}

// ---- writing ----

void putByte(std::string& out, std::uint8_t value)
{
    out.push_back(static_cast<char>(value));
}

// Big-endian, so 0x1234 becomes the bytes 0x12 then 0x34.
void putTwoBytes(std::string& out, std::uint16_t value)
{
    putByte(out, static_cast<std::uint8_t>(value >> 8));
    putByte(out, static_cast<std::uint8_t>(value));
}

// The shifts 24, 16, 8 and 0 emit the most significant byte first, so 300 becomes 00 00 01 2C.
void putFourBytes(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        putByte(out, static_cast<std::uint8_t>(value >> shift));
}

// A string or binary data: two bytes of length, then the bytes. Longer
// input is cut; callers check lengths before they encode.
void putLengthPrefixed(std::string& out, std::string_view bytes)
{
    // For 70000 bytes the prefix is 65535 and only the first 65535 bytes follow, so the prefix
    // always matches what is appended.
    auto const length = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
    putTwoBytes(out, length);
    out.append(bytes.substr(0, length));
}

// Entries are written in stored order. Each value must hold the alternative its identifier's type
// expects, or std::get throws std::bad_variant_access. An empty set encodes as the single byte 0.
std::string encodeProperties(Properties const& properties)
{
    std::string body;
    for (auto const& [id, value] : properties.entries()) {
        auto const type = propertyType(id);
        if (!type)
            continue;
        putByte(body, id);
        switch (*type) {
        case PropertyType::Byte:
            // Byte and two-byte values are stored as uint32 and cut to width, so 0x1FF written as
            // a Byte becomes 0xFF.
            putByte(body, static_cast<std::uint8_t>(std::get<std::uint32_t>(value)));
            break;
        case PropertyType::TwoByteInteger:
            putTwoBytes(body, static_cast<std::uint16_t>(std::get<std::uint32_t>(value)));
            break;
        case PropertyType::FourByteInteger:
            putFourBytes(body, std::get<std::uint32_t>(value));
            break;
        case PropertyType::VariableByteInteger:
            body += encodeVariableByteInteger(std::get<std::uint32_t>(value));
            break;
        case PropertyType::Utf8String:
        case PropertyType::BinaryData:
            putLengthPrefixed(body, std::get<std::string>(value));
            break;
        case PropertyType::Utf8Pair: {
            auto const& [name, text] = std::get<std::pair<std::string, std::string>>(value);
            putLengthPrefixed(body, name);
            putLengthPrefixed(body, text);
            break;
        }
        }
    }
    // The length prefix counts only the entries, not itself.
    return encodeVariableByteInteger(static_cast<std::uint32_t>(body.size())) + body;
}

std::string packet(PacketType type, std::uint8_t flags, std::string const& body)
{
    std::string out;
    // The type goes in the high nibble and the flags, masked to four bits, in the low nibble; a
    // type value of 3 with flags 0x0B gives 0x3B.
    putByte(out, static_cast<std::uint8_t>((static_cast<std::uint8_t>(type) << 4) | (flags & 0x0F)));
    // The remaining length covers only the body.
    out += encodeVariableByteInteger(static_cast<std::uint32_t>(body.size()));
    out += body;
    return out;
}

// ---- reading ----

class Reader {
public:
    // Only a view is held, so the bytes must outlive the reader.
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return position_ == bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - position_; }

    // After a failure every read returns 0 or an empty string without moving, which lets decoders
    // read on and test ok() at the end.
    std::uint8_t byte()
    {
        if (!need(1))
            return 0;
        return static_cast<std::uint8_t>(bytes_[position_++]);
    }

    std::uint16_t twoBytes()
    {
        // The high byte is read in its own statement because the evaluation order of the operands
        // of | is unspecified, and the two reads must happen in order.
        std::uint16_t const high = byte();
        return static_cast<std::uint16_t>((high << 8) | byte());
    }

    std::uint32_t fourBytes()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | byte();
        return value;
    }

    // Seven bits per byte, least significant group first, with the high bit meaning another byte
    // follows; C8 01 gives 0x48 + (1 << 7) = 200.
    std::uint32_t variableByteInteger()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t const digit = byte();
            value |= static_cast<std::uint32_t>(digit & 0x7F) << (7 * i);
            if ((digit & 0x80) == 0)
                return value;
        }
        // All four bytes carried the continuation bit, and a fifth byte is not allowed.
        ok_ = false; // a fifth byte
        return 0;
    }

    std::string lengthPrefixed()
    {
        std::uint16_t const length = twoBytes();
        return take(length);
    }

    // With fewer than `length` bytes left the reader fails and does not advance.
    std::string take(std::size_t length)
    {
        if (!need(length))
            return {};
        std::string bytes(bytes_.substr(position_, length));
        position_ += length;
        return bytes;
    }

    // Everything left always fits, so this fails only if the reader had already failed.
    std::string rest() { return take(remaining()); }

    // The entries are parsed by an inner Reader over exactly the declared span, so an entry
    // running past the property length fails there instead of eating the fields that follow; the
    // outer position skips the whole span.
    Properties properties()
    {
        Properties properties;
        std::uint32_t const length = variableByteInteger();
        if (!ok_ || !need(length))
            return properties;
        Reader inner(bytes_.substr(position_, length));
        position_ += length;
        while (inner.ok() && !inner.atEnd()) {
            std::uint8_t const id = inner.byte();
            auto const type = propertyType(id);
            // The length of an unknown property cannot be known, so parsing cannot go on.
            if (!type) {
                ok_ = false;
                return properties;
            }
            switch (*type) {
            case PropertyType::Byte:
                properties.add(id, std::uint32_t{inner.byte()});
                break;
            case PropertyType::TwoByteInteger:
                properties.add(id, std::uint32_t{inner.twoBytes()});
                break;
            case PropertyType::FourByteInteger:
                properties.add(id, inner.fourBytes());
                break;
            case PropertyType::VariableByteInteger:
                properties.add(id, inner.variableByteInteger());
                break;
            case PropertyType::Utf8String:
            case PropertyType::BinaryData:
                properties.add(id, inner.lengthPrefixed());
                break;
            case PropertyType::Utf8Pair: {
                std::string name = inner.lengthPrefixed();
                std::string text = inner.lengthPrefixed();
                properties.add(id, std::make_pair(std::move(name), std::move(text)));
                break;
            }
            }
        }
        // A short read inside the block fails the outer reader as well.
        ok_ = ok_ && inner.ok();
        return properties;
    }

private:
    // Once failed, every later check fails too, even for a count of zero.
    bool need(std::size_t count)
    {
        if (ok_ && remaining() >= count)
            return true;
        ok_ = false;
        return false;
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

// A decode counts only if every read succeeded and the whole body was used; trailing bytes reject
// it.
template <class Fields>
std::optional<Fields> whenWhole(Reader const& reader, Fields fields)
{
    if (!reader.ok() || !reader.atEnd())
        return std::nullopt;
    return fields;
}

// Rejects NUL, invalid lead bytes, sequences cut off by the end, bad continuation bytes, overlong
// forms, code points above 0x10FFFF and surrogates.
bool isWellFormedUtf8WithoutNul(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto const lead = static_cast<unsigned char>(text[i]);
        if (lead == 0)
            return false;
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto const next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // The smallest code point for each length rejects overlong forms: C0 80 decodes to 0,
        // below 0x80 for a two-byte sequence, and fails.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Empty levels are kept: "a//b" gives "a", "", "b"; "/a" gives "", "a"; an empty text gives one
// empty level, so the result is never empty.
std::vector<std::string_view> levels(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

} // namespace

// ---- Properties ----

template <class T>
std::vector<T> Properties::all(PropertyId id) const
{
    // Every entry with this identifier whose value holds T, in stored order; entries holding
    // another alternative are passed over.
    std::vector<T> found;
    for (auto const& [key, value] : entries_)
        if (key == static_cast<std::uint8_t>(id))
            if (auto const* typed = std::get_if<T>(&value))
                found.push_back(*typed);
    return found;
}

// The first occurrence wins when an identifier repeats.
std::optional<std::uint32_t> Properties::number(PropertyId id) const
{
    auto const found = all<std::uint32_t>(id);
    return found.empty() ? std::nullopt : std::optional(found.front());
}

std::optional<std::string> Properties::bytes(PropertyId id) const
{
    auto found = all<std::string>(id);
    return found.empty() ? std::nullopt : std::optional(std::move(found.front()));
}

std::vector<std::uint32_t> Properties::numbers(PropertyId id) const
{
    return all<std::uint32_t>(id);
}

// ---- encoders ----

std::string encodeVariableByteInteger(std::uint32_t value)
{
    // Values above the cap are clamped, not refused. The do-while emits one byte even for 0, and
    // 200 becomes C8 01.
    value = std::min(value, kMaximumRemainingLength);
    std::string out;
    do {
        std::uint8_t digit = value & 0x7F;
        value >>= 7;
        if (value > 0)
            digit |= 0x80;
        putByte(out, digit);
    } while (value > 0);
    return out;
}

std::string encodeConnect(ConnectFields const& fields)
{
    std::string body;
    // Only the clean-start bit 0x02 can be set in the connect flags, so no will, user name or
    // password is ever sent.
    putLengthPrefixed(body, "MQTT");
    putByte(body, 5); // protocol version
    putByte(body, fields.cleanStart ? 0x02 : 0x00);
    putTwoBytes(body, fields.keepAliveSeconds);
    body += encodeProperties(fields.properties);
    putLengthPrefixed(body, fields.clientId);
    return packet(PacketType::Connect, 0, body);
}

std::string encodePublish(PublishFields const& fields)
{
    std::string body;
    putLengthPrefixed(body, fields.topic);
    // A packet identifier is present only for QoS 1 and 2.
    if (fields.qos > 0)
        putTwoBytes(body, fields.packetId);
    body += encodeProperties(fields.properties);
    body += fields.payload;
    // Duplicate is 0x08, QoS sits in bits 1 and 2, retain is 0x01; a retained QoS 1 message gets
    // 0x03.
    auto const flags = static_cast<std::uint8_t>((fields.duplicate ? 0x08 : 0) | ((fields.qos & 0x03) << 1) |
                                                 (fields.retain ? 0x01 : 0));
    return packet(PacketType::Publish, flags, body);
}

std::string encodeAcknowledgement(PacketType type, std::uint16_t packetId, std::uint8_t reasonCode)
{
    std::string body;
    putTwoBytes(body, packetId);
    // A success reason code is left out, so a success acknowledgement of packet 5 has the body 00
    // 05.
    if (reasonCode != kSuccess)
        putByte(body, reasonCode);
    // PUBREL needs the fixed-header flags 0x02; the other acknowledgements use 0.
    return packet(type, type == PacketType::Pubrel ? 0x02 : 0x00, body);
}

std::string encodeSubscribe(SubscribeFields const& fields)
{
    std::string body;
    putTwoBytes(body, fields.packetId);
    body += encodeProperties(fields.properties);
    putLengthPrefixed(body, fields.topicFilter);
    // One topic filter per SUBSCRIBE; the fixed-header flags 0x02 are required for this packet
    // type.
    putByte(body, fields.maximumQoS & 0x03); // no options beyond the QoS
    return packet(PacketType::Subscribe, 0x02, body);
}

std::string encodePingRequest()
{
    return packet(PacketType::Pingreq, 0, {});
}

std::string encodeDisconnect(std::uint8_t reasonCode)
{
    std::string body;
    // A success DISCONNECT has an empty body, making a two-byte packet.
    if (reasonCode != kSuccess)
        putByte(body, reasonCode);
    return packet(PacketType::Disconnect, 0, body);
}

// ---- decoders ----

std::optional<ConnackFields> decodeConnack(std::string_view body)
{
    Reader reader(body);
    ConnackFields fields;
    std::uint8_t const acknowledgeFlags = reader.byte();
    // Only bit 0 may be set in the acknowledge flags; any other bit rejects the packet.
    if ((acknowledgeFlags & 0xFE) != 0)
        return std::nullopt;
    fields.sessionPresent = (acknowledgeFlags & 0x01) != 0;
    fields.reasonCode = reader.byte();
    fields.properties = reader.properties();
    return whenWhole(reader, std::move(fields));
}

std::optional<PublishFields> decodePublish(std::uint8_t flags, std::string_view body)
{
    PublishFields fields;
    fields.qos = (flags >> 1) & 0x03;
    fields.retain = (flags & 0x01) != 0;
    fields.duplicate = (flags & 0x08) != 0;
    // QoS 3 is no level, and the duplicate flag is not allowed at QoS 0.
    if (fields.qos == 3 || (fields.qos == 0 && fields.duplicate))
        return std::nullopt;
    Reader reader(body);
    fields.topic = reader.lengthPrefixed();
    if (fields.qos > 0) {
        fields.packetId = reader.twoBytes();
        // A packet identifier of 0 is not allowed when QoS is above 0.
        if (reader.ok() && fields.packetId == 0)
            return std::nullopt;
    }
    fields.properties = reader.properties();
    // The payload is whatever follows the properties and may be empty.
    fields.payload = reader.rest();
    return whenWhole(reader, std::move(fields));
}

std::optional<AcknowledgementFields> decodeAcknowledgement(std::string_view body)
{
    Reader reader(body);
    AcknowledgementFields fields;
    fields.packetId = reader.twoBytes();
    // The reason code and properties are optional; a body of just the packet identifier leaves
    // both at their defaults.
    if (!reader.atEnd())
        fields.reasonCode = reader.byte();
    if (!reader.atEnd())
        fields.properties = reader.properties();
    return whenWhole(reader, std::move(fields));
}

std::optional<SubackFields> decodeSuback(std::string_view body)
{
    Reader reader(body);
    SubackFields fields;
    fields.packetId = reader.twoBytes();
    fields.properties = reader.properties();
    // Each byte left is one reason code, one per topic filter, and at least one is required.
    while (reader.ok() && !reader.atEnd())
        fields.reasonCodes.push_back(reader.byte());
    if (fields.reasonCodes.empty())
        return std::nullopt;
    return whenWhole(reader, std::move(fields));
}

std::optional<DisconnectFields> decodeDisconnect(std::string_view body)
{
    Reader reader(body);
    DisconnectFields fields;
    // An empty body keeps the default fields.
    if (!reader.atEnd())
        fields.reasonCode = reader.byte();
    if (!reader.atEnd())
        fields.properties = reader.properties();
    return whenWhole(reader, std::move(fields));
}

// ---- PacketReader ----

PacketReader::PacketReader(std::uint32_t maximumBodySize) : maximumBodySize_(maximumBodySize) {}

void PacketReader::append(std::string_view bytes)
{
    if (!malformed_)
        buffer_.append(bytes);
}

std::optional<Packet> PacketReader::next()
{
    // At least the first header byte and one length byte are needed before anything can be
    // decoded.
    if (malformed_ || buffer_.size() < 2)
        return std::nullopt;
    std::uint32_t length = 0;
    std::size_t position = 1;
    // A length still incomplete at the end of the buffer waits for more bytes without marking
    // anything; only a fifth length byte is malformed.
    for (int i = 0;; ++i) {
        if (i == 4) {
            malformed_ = true;
            return std::nullopt;
        }
        if (position >= buffer_.size())
            return std::nullopt;
        auto const digit = static_cast<std::uint8_t>(buffer_[position++]);
        length |= static_cast<std::uint32_t>(digit & 0x7F) << (7 * i);
        if ((digit & 0x80) == 0)
            break;
    }
    // An oversized body marks the stream malformed, after which append() drops all input and
    // next() returns nothing.
    if (length > maximumBodySize_) {
        malformed_ = true;
        return std::nullopt;
    }
    // The body has not fully arrived yet; the buffer stays as it is for a later call.
    if (buffer_.size() - position < length)
        return std::nullopt;
    auto const first = static_cast<std::uint8_t>(buffer_[0]);
    Packet packet{static_cast<PacketType>(first >> 4), static_cast<std::uint8_t>(first & 0x0F),
                  buffer_.substr(position, length)};
    // Only this packet is removed; bytes of the next packet stay for the following call.
    buffer_.erase(0, position + length);
    return packet;
}

void PacketReader::clear()
{
    buffer_.clear();
    // The only way out of the malformed state.
    malformed_ = false;
}

// ---- topics ----

bool isValidTopic(std::string_view text, bool filter)
{
    // Empty text, text longer than 65535 bytes and text that is not valid UTF-8 are refused for
    // names and filters alike.
    if (text.empty() || text.size() > 0xFFFF || !isWellFormedUtf8WithoutNul(text))
        return false;
    auto const parts = levels(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto const level = parts[i];
        // A wildcard is allowed only in a filter and only as a whole level: "+" anywhere, "#" only
        // last, so "a/b#" and "#/a" are rejected.
        bool const hasWildcard = level.find_first_of("+#") != std::string_view::npos;
        if (!hasWildcard)
            continue;
        if (!filter)
            return false;
        bool const singleLevel = level == "+";
        bool const multiLevel = level == "#" && i + 1 == parts.size();
        if (!singleLevel && !multiLevel)
            return false;
    }
    return true;
}

bool topicMatches(std::string_view filter, std::string_view topic)
{
    auto const filterLevels = levels(filter);
    auto const topicLevels = levels(topic);
    // Topics beginning with '$' are not matched by a filter whose first level is a wildcard; "#"
    // does not match "$x/y", but "$x/#" does.
    if (!topic.empty() && topic.front() == '$' && (filterLevels[0] == "+" || filterLevels[0] == "#"))
        return false;
    for (std::size_t i = 0; i < filterLevels.size(); ++i) {
        // "a/#" matches "a" too, because "#" is reached at index 1 before the topic's single level
        // runs out.
        if (filterLevels[i] == "#")
            return true; // also matches the parent level itself
        if (i >= topicLevels.size())
            return false;
        if (filterLevels[i] != "+" && filterLevels[i] != topicLevels[i])
            return false;
    }
    // Without "#" the level counts must agree: "a/+" matches "a/b" but neither "a" nor "a/b/c".
    return filterLevels.size() == topicLevels.size();
}

} // namespace mqtt
