/*
 * Encodes and decodes what the library and the peer exchange: binary messages on the connection
 * and JSON signalling texts. The writers append little-endian fields straight onto a caller's byte
 * vector. MessageReader keeps one buffer with an unread window [begin_, end_); the caller fills
 * writable(), then commit(), then drains next(), which can skip an oversize message across calls
 * through toSkip_. Each signalling text is built in two layers: an inner object is serialised to a
 * string and stored as the outer object's "data" string. signalData undoes both layers for the
 * readers. Token creation, token comparison and the loopback check complete the set.
 */
#include "wendrix/wire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <random>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "jsontext/parse.h"

namespace wendrix::wire {

namespace {

// Low byte first, matching getLittleEndian; used only for the track name length.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putU64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Walks from the last byte back to the first, so bytes {0x34, 0x12} with count 2 give 0x1234; the
// caller must make sure count bytes (at most 8) are readable.
std::uint64_t getLittleEndian(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The length counts the type byte as well as the body, so an empty body is written as 1 and never
// as the 0 that next() treats as Malformed.
void putHeader(std::vector<std::uint8_t>& out, MessageType type, std::size_t bodySize)
{
    putU32(out, static_cast<std::uint32_t>(bodySize + 1));
    out.push_back(static_cast<std::uint8_t>(type));
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Passes the size explicitly, so the view needs no terminating NUL.
void putString(Writer& writer, const char* key, std::string_view value)
{
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

std::string finish(rapidjson::StringBuffer const& buffer)
{
    return {buffer.GetString(), buffer.GetSize()};
}

// An object parsed from `text`, or an empty document when it is none.
rapidjson::Document parseObject(std::string_view text)
{
    rapidjson::Document document;
    // A text that parses to something other than an object, such as ["offer"], is nulled here just
    // like one that fails to parse, so callers need only test IsObject.
    if (!jsontext::parse(document, text) || !document.IsObject())
        document.SetNull();
    return document;
}

std::optional<std::string> stringMember(rapidjson::Value const& object, const char* key)
{
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString())
        return std::nullopt;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

// IsUint holds only for non-negative integers that fit 32 bits, so 70000 passes here and range
// limits are left to the caller, while negatives, fractions and strings give nullopt.
std::optional<std::uint32_t> unsignedMember(rapidjson::Value const& object, const char* key)
{
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsUint())
        return std::nullopt;
    return member->value.GetUint();
}

// The object inside the string member "data" of a signalling text of `type`.
rapidjson::Document signalData(std::string_view text, const char* type, rapidjson::Document& outer)
{
    // The outer document is returned through `outer` because readOffer still needs its "token"
    // member, which lives outside "data".
    rapidjson::Document data;
    outer = parseObject(text);
    // A nullopt type compares unequal to any name, so a text without a string "type" leaves `data`
    // null.
    if (!outer.IsObject() || stringMember(outer, "type") != type)
        return data;
    auto inner = stringMember(outer, "data");
    // "data" must be a string holding JSON; an offer whose data is a plain object fails here and
    // `data` stays null.
    if (inner)
        data = parseObject(*inner);
    return data;
}

} // namespace

void appendMessage(std::vector<std::uint8_t>& out, MessageType type, std::span<const std::uint8_t> body)
{
    putHeader(out, type, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

void appendMessage(std::vector<std::uint8_t>& out, MessageType type, std::string_view body)
{
    appendMessage(out, type, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
}

void appendVideoMessage(std::vector<std::uint8_t>& out, VideoHeader const& header,
                        std::span<const std::uint8_t> encoded)
{
    // The track length travels as a u16, so a longer name is cut to 0xFFFF bytes, and the written
    // length still matches the bytes written.
    std::size_t const trackSize = std::min<std::size_t>(header.track.size(), 0xFFFF);
    // For track "1" and 300000 encoded bytes this is 1 + 8 + 2 + 1 + 4 + 4 + 300000 = 300020; the
    // header then carries 300021.
    std::size_t const bodySize = 1 + 8 + 2 + trackSize + 4 + 4 + encoded.size();
    // One reservation covers the whole message, so a vector reused between frames stops
    // reallocating once it has grown to the largest frame.
    out.reserve(out.size() + kHeaderSize + bodySize);
    putHeader(out, MessageType::Video, bodySize);
    out.push_back(header.keyframe ? 1 : 0);
    putU64(out, header.timestampUs);
    putU16(out, static_cast<std::uint16_t>(trackSize));
    out.insert(out.end(), header.track.begin(), header.track.begin() + static_cast<std::ptrdiff_t>(trackSize));
    putU32(out, header.width);
    putU32(out, header.height);
    out.insert(out.end(), encoded.begin(), encoded.end());
}

std::optional<VideoBody> readVideoBody(std::span<const std::uint8_t> body)
{
    constexpr std::size_t fixedBeforeTrack = 1 + 8 + 2;
    if (body.size() < fixedBeforeTrack)
        return std::nullopt;
    VideoBody video;
    // Only bit 0 of the flags byte is read; the other bits are ignored.
    video.header.keyframe = (body[0] & 1) != 0;
    video.header.timestampUs = getLittleEndian(&body[1], 8);
    std::size_t const trackSize = getLittleEndian(&body[9], 2);
    // trackSize is at most 0xFFFF, so this sum cannot overflow. For track "track" the minimum is
    // 11 + 5 + 8 = 24 bytes, and a 23-byte body is refused here.
    if (body.size() < fixedBeforeTrack + trackSize + 8)
        return std::nullopt;
    video.header.track = asText(body.subspan(fixedBeforeTrack, trackSize));
    std::size_t const sizes = fixedBeforeTrack + trackSize;
    video.header.width = static_cast<std::uint32_t>(getLittleEndian(&body[sizes], 4));
    video.header.height = static_cast<std::uint32_t>(getLittleEndian(&body[sizes + 4], 4));
    // The encoded data is whatever follows the height and may be empty; every view points into
    // `body`, so it lives only as long as that storage.
    video.encoded = body.subspan(sizes + 8);
    return video;
}

MessageReader::MessageReader(std::size_t maxMessageSize) : maxMessageSize_(maxMessageSize) {}

// Bodies handed out by next() point into buffer_, so the memmove and resize below invalidate them
// just as the next call to next() would.
std::span<std::uint8_t> MessageReader::writable(std::size_t minimum)
{
    // Once everything has been read, writing starts again at the front, so the buffer need not
    // grow.
    if (begin_ == end_)
        begin_ = end_ = 0;
    if (buffer_.size() - end_ < minimum) {
        // Move what is left to the front before growing.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < minimum)
            buffer_.resize(end_ + minimum);
    }
    // The span runs to the end of the buffer and may be longer than `minimum`.
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void MessageReader::commit(std::size_t count)
{
    // Clamped so that a count larger than the space handed out cannot move end_ past the buffer.
    end_ = std::min(end_ + count, buffer_.size());
}

MessageReader::Result MessageReader::next(MessageType& type, std::span<const std::uint8_t>& body)
{
    if (toSkip_ > 0) {
        // Passes over only the bytes that have arrived, so an oversize message is never stored.
        // With a limit of 1000 and 3-byte chunks, its 1001 bytes drain a few per call until
        // toSkip_ reaches zero.
        std::size_t const skipped = std::min(toSkip_, end_ - begin_);
        begin_ += skipped;
        toSkip_ -= skipped;
        if (toSkip_ > 0)
            return Result::NeedMore;
    }
    std::size_t const available = end_ - begin_;
    if (available < 4)
        return Result::NeedMore;
    std::size_t const length = getLittleEndian(buffer_.data() + begin_, 4);
    // begin_ is not advanced, so every later call sees the same zero and reports Malformed again.
    if (length == 0)
        return Result::Malformed;
    // Since the length includes the type byte, a limit of 1000 rejects a 1000-character text
    // (length 1001) but accepts a 999-character one. Only the 4-byte length field is consumed now;
    // toSkip_ covers the type byte and the body.
    if (length > maxMessageSize_) {
        begin_ += 4;
        toSkip_ = length;
        tooLongSize_ = length;
        return Result::TooLong;
    }
    if (available < 4 + length) {
        // Make room for the rest of this message in one piece.
        if (buffer_.size() - begin_ < 4 + length)
            writable(4 + length - available);
        return Result::NeedMore;
    }
    // The type byte is handed over as it stands; the reader does not check it against the known
    // types.
    type = static_cast<MessageType>(buffer_[begin_ + 4]);
    // The body starts after the 5-byte header and leaves out the type byte, hence length - 1.
    body = {buffer_.data() + begin_ + kHeaderSize, length - 1};
    // The bytes stay in the buffer, so `body` remains readable until writable() reuses or moves
    // them.
    begin_ += 4 + length;
    return Result::Message;
}

// The inner writer has its own block so that the outer one can reuse the name. The inner JSON is
// embedded as an escaped string, and the token sits outside "data", wrapped in {"sensitive": ...}.
std::string makeOffer(Offer const& offer)
{
    rapidjson::StringBuffer data;
    {
        Writer writer(data);
        writer.StartObject();
        putString(writer, "host", offer.host);
        writer.Key("port");
        writer.Uint(offer.port);
        writer.EndObject();
    }
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    putString(writer, "type", "offer");
    putString(writer, "data", {data.GetString(), data.GetSize()});
    writer.Key("token");
    writer.StartObject();
    putString(writer, "sensitive", offer.token);
    writer.EndObject();
    writer.EndObject();
    return finish(buffer);
}

std::string makeAnswer(Answer const& answer)
{
    rapidjson::StringBuffer data;
    {
        Writer writer(data);
        writer.StartObject();
        putString(writer, "codec", answer.codec);
        writer.Key("width");
        writer.Uint(answer.width);
        writer.Key("height");
        writer.Uint(answer.height);
        putString(writer, "product", answer.product);
        writer.EndObject();
    }
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    putString(writer, "type", "answer");
    putString(writer, "data", {data.GetString(), data.GetSize()});
    writer.EndObject();
    return finish(buffer);
}

// Produces, for {4096, 2}, exactly
// {"type":"periodicReport","data":"{\"backlogBytes\":4096,\"callQuality\":2}"}.
std::string makePeriodicReport(PeriodicReport const& report)
{
    rapidjson::StringBuffer data;
    {
        Writer writer(data);
        writer.StartObject();
        writer.Key("backlogBytes");
        writer.Uint(report.backlogBytes);
        writer.Key("callQuality");
        writer.Uint(report.callQuality);
        writer.EndObject();
    }
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    putString(writer, "type", "periodicReport");
    putString(writer, "data", {data.GetString(), data.GetSize()});
    writer.EndObject();
    return finish(buffer);
}

// Reads only "type", so an offer with broken data still yields "offer".
std::optional<std::string> signalType(std::string_view text)
{
    auto document = parseObject(text);
    if (!document.IsObject())
        return std::nullopt;
    return stringMember(document, "type");
}

std::optional<Offer> readOffer(std::string_view text)
{
    rapidjson::Document outer;
    auto data = signalData(text, "offer", outer);
    if (!data.IsObject())
        return std::nullopt;
    Offer offer;
    auto host = stringMember(data, "host");
    auto port = unsignedMember(data, "port");
    auto token = outer.FindMember("token");
    // unsignedMember allows up to 2^32 - 1, so the port range 1..65535 is enforced here; port 0,
    // port 70000 and a missing or non-object token all end here.
    if (!host || !port || *port == 0 || *port > 0xFFFF || token == outer.MemberEnd() || !token->value.IsObject())
        return std::nullopt;
    auto secret = stringMember(token->value, "sensitive");
    // An empty token is refused, so no offer is ever read with a token that an empty Hello token
    // could match.
    if (!secret || secret->empty())
        return std::nullopt;
    offer.host = std::move(*host);
    offer.port = static_cast<std::uint16_t>(*port);
    offer.token = std::move(*secret);
    return offer;
}

std::optional<Answer> readAnswer(std::string_view text)
{
    rapidjson::Document outer;
    auto data = signalData(text, "answer", outer);
    if (!data.IsObject())
        return std::nullopt;
    auto codec = stringMember(data, "codec");
    auto width = unsignedMember(data, "width");
    auto height = unsignedMember(data, "height");
    auto product = stringMember(data, "product");
    // All four members are required; a width or height of zero is accepted.
    if (!codec || !width || !height || !product)
        return std::nullopt;
    return Answer{*codec, *width, *height, *product};
}

std::optional<PeriodicReport> readPeriodicReport(std::string_view text)
{
    rapidjson::Document outer;
    auto data = signalData(text, "periodicReport", outer);
    if (!data.IsObject())
        return std::nullopt;
    auto backlog = unsignedMember(data, "backlogBytes");
    auto quality = unsignedMember(data, "callQuality");
    // Both members are required, so a report carrying only backlogBytes is refused.
    if (!backlog || !quality)
        return std::nullopt;
    return PeriodicReport{*backlog, *quality};
}

bool isLoopbackAddress(std::string const& host)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

std::string makeToken()
{
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device random;
    std::string token;
    // Takes the four lowest nibbles of each of 8 random_device results, 8 × 4 = 32 hex digits.
    for (int i = 0; i < 8; ++i) {
        auto word = random();
        for (int nibble = 0; nibble < 4; ++nibble, word >>= 4)
            token.push_back(digits[word & 0xF]);
    }
    return token;
}

bool sameToken(std::string_view a, std::string_view b)
{
    // A size mismatch seeds the result with 1, so a prefix never matches. The loop always runs
    // over all of `a` without stopping early, and positions past the end of `b` are compared
    // against 0.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return difference == 0;
}

std::string makeHello(std::string_view token, std::string_view product)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    putString(writer, "token", token);
    putString(writer, "product", product);
    writer.EndObject();
    return finish(buffer);
}

// Both strings are required; this only parses, and checking the token is left to the caller.
std::optional<Hello> readHello(std::string_view body)
{
    auto document = parseObject(body);
    if (!document.IsObject())
        return std::nullopt;
    auto token = stringMember(document, "token");
    auto product = stringMember(document, "product");
    if (!token || !product)
        return std::nullopt;
    return Hello{*token, *product};
}

std::string makeWelcome(std::string_view endpoint)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    putString(writer, "endpoint", endpoint);
    writer.EndObject();
    return finish(buffer);
}

std::optional<std::string> readWelcome(std::string_view body)
{
    auto document = parseObject(body);
    if (!document.IsObject())
        return std::nullopt;
    // A Welcome whose "endpoint" is missing or not a string gives nullopt.
    return stringMember(document, "endpoint");
}

} // namespace wendrix::wire
