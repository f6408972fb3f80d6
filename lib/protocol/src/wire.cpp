/*
 * Low-level helpers shared by the message readers: a cheap bounds check on the root offset,
 * null-tolerant string reads, and the base64 form used for data channel text.
 */
#include "protocol/wire.h"

#include <flatbuffers/flatbuffers.h>

#include "common/util/encoding.h"

namespace protocol {

bool hasRootInside(std::span<const unsigned char> bytes)
{
    // A buffer too short to hold the leading root offset fails before anything is read. Otherwise
    // the offset must point inside the buffer.
    if (bytes.size() < sizeof(flatbuffers::uoffset_t)) {
        return false;
    }
    return flatbuffers::ReadScalar<flatbuffers::uoffset_t>(bytes.data()) < bytes.size();
}

std::string_view textOrEmpty(flatbuffers::String const* field)
{
    return field == nullptr ? std::string_view() : field->string_view();
}

std::string toDataChannelText(std::span<const unsigned char> bytes)
{
    return common::util::base64Encode(bytes.data(), bytes.size());
}

std::optional<ByteBuffer> fromDataChannelText(std::string_view text)
{
    return common::util::tryBase64Decode(text);
}

} // namespace protocol
