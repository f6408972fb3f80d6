#pragma once
// One character at a time between UTF-32 and UTF-8, as the runtime does it:
// up to six bytes, surrogates and overlong forms pass.

#include <cstddef>
#include <cstdint>

namespace qvx_internal {

inline constexpr std::size_t kMaxUtf8Bytes = 6;

// Writes the UTF-8 bytes of `c` to `bytes`; their number. A negative value
// (as a signed 32-bit number) gives its low byte.
inline std::size_t EncodeUtf8(wchar_t character, char* bytes)
{
    const auto c = static_cast<std::int32_t>(character);
    if (c <= 0x7F) {
        bytes[0] = static_cast<char>(c);
        return 1;
    }
    std::size_t length;
    unsigned char lead;
    if (c <= 0x7FF) {
        length = 2;
        lead = 0xC0;
    } else if (c <= 0xFFFF) {
        length = 3;
        lead = 0xE0;
    } else if (c <= 0x1FFFFF) {
        length = 4;
        lead = 0xF0;
    } else if (c <= 0x3FFFFFF) {
        length = 5;
        lead = 0xF8;
    } else {
        length = 6;
        lead = 0xFC;
    }
    auto value = static_cast<std::uint32_t>(c);
    for (std::size_t i = length - 1; i > 0; --i) {
        bytes[i] = static_cast<char>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    bytes[0] = static_cast<char>(lead | value);
    return length;
}

// Reads one character from the `length` bytes at `text`: a byte below 0x80
// is itself, a lead byte with all its continuation bytes their value, and
// anything else "?" for one byte. Gives the number of bytes consumed.
inline std::size_t DecodeUtf8(const char* text, std::size_t length, wchar_t& character)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        character = lead;
        return 1;
    }
    std::size_t continuation;
    std::uint32_t value;
    if ((lead & 0xE0) == 0xC0) {
        continuation = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        continuation = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        continuation = 3;
        value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        continuation = 4;
        value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        continuation = 5;
        value = lead & 0x01;
    } else {
        character = L'?';
        return 1;
    }
    if (continuation >= length) {
        character = L'?';
        return 1;
    }
    for (std::size_t i = 1; i <= continuation; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {
            character = L'?';
            return 1;
        }
        value = value << 6 | (byte & 0x3F);
    }
    character = static_cast<wchar_t>(value);
    return continuation + 1;
}

} // namespace qvx_internal
