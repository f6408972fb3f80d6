#pragma once
// What the media library and the technician's peer say to each other.
//
// Signalling (through the caller's signalling path, JSON texts):
//   offer  {"type":"offer","data":"{\"host\":\"127.0.0.1\",\"port\":40000}","token":{"sensitive":"<hex>"}}
//   answer {"type":"answer","data":"{\"codec\":\"VP8\",\"width\":1920,\"height\":1080,\"product\":\"...\"}"}
//   report {"type":"periodicReport","data":"{\"backlogBytes\":0,\"callQuality\":1}"}, from the library
//          every kReportInterval while the peer is connected
// The token is wrapped so the system's log filter masks it wherever the offer is logged.
//
// Connection (TCP on loopback, the library connects to the address of the
// offer): every message is a little-endian u32 length of what follows, a u8
// type and the body. The library opens with Hello (JSON {"token","product"}),
// the peer answers Welcome (JSON {"endpoint"}) or closes. Then:
//   Video   library -> peer: u8 flags (1: key frame), u64 timestamp in us,
//           u16 track name length, track name, u32 width, u32 height, encoded bytes
//   Text    both ways: one data-channel text (UTF-8)
//   Quality peer -> library: u8 call quality the technician sees
//   Bye     either side, before it closes

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendrix::wire {

enum class MessageType : std::uint8_t {
    Hello = 1,
    Welcome = 2,
    Video = 3,
    Text = 4,
    Quality = 5,
    Bye = 6,
};

inline constexpr std::size_t kHeaderSize = 5;
inline constexpr std::size_t kMaxMessageSize = 32u << 20;

// A whole message: header and body.
void appendMessage(std::vector<std::uint8_t>& out, MessageType type, std::span<const std::uint8_t> body);
void appendMessage(std::vector<std::uint8_t>& out, MessageType type, std::string_view body);

struct VideoHeader {
    bool keyframe = false;
    std::uint64_t timestampUs = 0;
    std::string_view track;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Appends a whole Video message; `out` keeps its capacity between frames.
void appendVideoMessage(std::vector<std::uint8_t>& out, VideoHeader const& header,
                        std::span<const std::uint8_t> encoded);
// Reads a Video body; the views point into `body`. Nullopt when it is cut short.
struct VideoBody {
    VideoHeader header;
    std::span<const std::uint8_t> encoded;
};
std::optional<VideoBody> readVideoBody(std::span<const std::uint8_t> body);

// Cuts a byte stream into messages. Read into writable(), then commit().
class MessageReader {
public:
    explicit MessageReader(std::size_t maxMessageSize = kMaxMessageSize);

    std::span<std::uint8_t> writable(std::size_t minimum);
    void commit(std::size_t count);

    enum class Result { Message, NeedMore, Malformed, TooLong };
    // The next complete message; its body stays valid until the next call.
    // Malformed: a length of zero; the stream is unusable.
    // TooLong: a message above the maximum, whose length tooLongSize() tells.
    // The caller may end the stream, or call on: the message's bytes are then
    // passed over as they arrive, never held, and the stream goes on after it.
    Result next(MessageType& type, std::span<const std::uint8_t>& body);
    // The length of the last message reported TooLong (its type byte and body).
    std::size_t tooLongSize() const { return tooLongSize_; }

private:
    std::size_t maxMessageSize_;
    std::size_t tooLongSize_ = 0;
    std::size_t toSkip_ = 0; // bytes of a message too long still to pass over
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// --- signalling ---

struct Offer {
    std::string host;
    std::uint16_t port = 0;
    std::string token;
};

struct Answer {
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string product;
};

// The connection's state as the library sees it: bytes waiting to be sent
// and the call quality it last reported.
struct PeriodicReport {
    std::uint32_t backlogBytes = 0;
    std::uint32_t callQuality = 0;
};
inline constexpr std::chrono::seconds kReportInterval{2};

std::string makeOffer(Offer const& offer);
std::string makeAnswer(Answer const& answer);
std::string makePeriodicReport(PeriodicReport const& report);
// The "type" member of a signalling text; nullopt for anything but a JSON object with a string "type".
std::optional<std::string> signalType(std::string_view text);
// A complete offer (host, port 1..65535, non-empty token); nullopt otherwise.
std::optional<Offer> readOffer(std::string_view text);
std::optional<Answer> readAnswer(std::string_view text);
std::optional<PeriodicReport> readPeriodicReport(std::string_view text);

// A numeric IPv4 address in 127.0.0.0/8 or the IPv6 address ::1. Names are never looked up.
bool isLoopbackAddress(std::string const& host);

// 32 random hex digits.
std::string makeToken();
// Compares in time that does not depend on where the texts differ.
bool sameToken(std::string_view a, std::string_view b);

std::string makeHello(std::string_view token, std::string_view product);
struct Hello {
    std::string token;
    std::string product;
};
std::optional<Hello> readHello(std::string_view body);
std::string makeWelcome(std::string_view endpoint);
// The endpoint name; nullopt when the body is no Welcome.
std::optional<std::string> readWelcome(std::string_view body);

inline std::string_view asText(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace wendrix::wire
