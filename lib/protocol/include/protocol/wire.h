#pragma once
// What every message of the session protocol has in common on the wire: one
// finished FlatBuffers buffer (little-endian, the root table's offset in its
// first four bytes, no file identifier, no size prefix), built and verified
// with fixed settings. On the backend WebSocket each buffer is one binary
// frame; on the media library's data channel it travels as its base64 text.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace flatbuffers {
struct String;
} // namespace flatbuffers

namespace protocol {

// One finished message. An empty buffer means there is nothing to send.
using ByteBuffer = std::vector<unsigned char>;

// A fresh builder per message starts with this capacity.
inline constexpr std::size_t kBuilderInitialSize = 1024;
// Limits of the verifier (alignment is not checked).
inline constexpr unsigned kVerifierMaxDepth = 64;
inline constexpr unsigned kVerifierMaxTables = 1000000;

// True when the buffer holds the four bytes of the root offset and that
// offset points inside it; anything else is rejected before verification.
bool hasRootInside(std::span<const unsigned char> bytes);

// An optional string field of a verified message: its text, or the empty text
// when the field is absent.
std::string_view textOrEmpty(flatbuffers::String const* field);

// The data channel's framing: standard base64 with "=" padding.
std::string toDataChannelText(std::span<const unsigned char> bytes);
// Nothing for text that is not base64 (never throws).
std::optional<ByteBuffer> fromDataChannelText(std::string_view text);

} // namespace protocol
