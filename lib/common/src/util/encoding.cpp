/*
 * Converts between bytes and text: base64 built on Boost's archive iterators, hex,
 * percent-encoding, and UTF-8/wide conversion that skips invalid sequences. Base64 decoding checks
 * every character before decoding and throws on a bad one. tryBase64Decode turns that throw into a
 * logged nullopt.
 */
#include "common/util/encoding.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <exception>
#include <iterator>

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/dataflow_exception.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <boost/locale/encoding_utf.hpp>

#include "common/logging/ilogger.h"

namespace common::util {

namespace {

using namespace boost::archive::iterators;
using ToBase64 = base64_from_binary<transform_width<const unsigned char*, 6, 8>>;
using FromBase64 = transform_width<binary_from_base64<std::string_view::const_iterator>, 8, 6>;

// The standard alphabet plus '='. The URL-safe '-' and '_' are rejected.
bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

} // namespace

std::string base64Encode(const void* data, std::size_t length)
{
    const auto* begin = static_cast<const unsigned char*>(data);
    std::string text(ToBase64(begin), ToBase64(begin + length));
    // The iterators fill the last group with zero bits but write no padding.
    text.append((3 - length % 3) % 3, '=');
    return text;
}

std::string toBase64(std::string_view text)
{
    return base64Encode(text.data(), text.size());
}

std::string toBase64(std::wstring const& text)
{
    // Encodes the raw 4-byte little-endian wchar_t units, that is UTF-32LE rather than UTF-8. The
    // assertion stops the build wherever that layout differs.
    static_assert(sizeof(wchar_t) == 4 && std::endian::native == std::endian::little);
    return base64Encode(text.data(), text.size() * sizeof(wchar_t));
}

std::vector<unsigned char> base64Decode(std::string_view text)
{
    std::size_t n = text.size();
    // At most two trailing '=' are left out of the count: "QQ==" gives n = 2.
    if (n > 0 && text[n - 1] == '=') {
        --n;
        if (n > 0 && text[n - 1] == '=')
            --n;
    }
    // Every character counts, also one whose bits end up dropped; '=' reads
    // as zero bits.
    for (std::size_t i = 0; i < n; ++i)
        if (!isBase64Character(text[i]))
            throw dataflow_exception(dataflow_exception::invalid_base64_character);
    // Only whole bytes are kept. n = 2 gives 12 bits, so one byte, and the last 4 bits are
    // dropped; n = 5 gives 30 bits, so 3 bytes.
    const std::size_t outputSize = n * 6 / 8;
    std::vector<unsigned char> bytes;
    bytes.reserve(outputSize);
    FromBase64 it(text.begin());
    // Stops after exactly outputSize bytes, so the excluded padding is not decoded.
    for (std::size_t i = 0; i < outputSize; ++i, ++it)
        bytes.push_back(static_cast<unsigned char>(*it));
    return bytes;
}

// Catches any std::exception from decoding. It logs only the text's length, not its content, and
// returns nullopt.
std::optional<std::vector<unsigned char>> tryBase64Decode(std::string_view text)
{
    try {
        return base64Decode(text);
    } catch (std::exception const& e) {
        FmtLogger("base64Decode").error("Invalid base64 text of {} characters: {}", text.size(), e.what());
        return std::nullopt;
    }
}

// Parses pairs of characters with strtol, without validation. An odd length parses the last digit
// alone ("abc" gives 0xab, 0x0c). A pair starting with a non-hex character gives 0, and "1z" gives
// 1. The mask keeps the low byte, so "-1" gives 0xFF.
std::vector<unsigned char> hexToBytes(std::string_view text)
{
    std::vector<unsigned char> bytes;
    bytes.reserve((text.size() + 1) / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], i + 1 < text.size() ? text[i + 1] : '\0', '\0'};
        bytes.push_back(static_cast<unsigned char>(std::strtol(pair, nullptr, 16) & 0xFF));
    }
    return bytes;
}

// Empty text counts as valid, and an odd length is not rejected.
bool isValidHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string bytesToHex(std::span<const unsigned char> bytes, bool upperCase)
{
    const char* digits = upperCase ? kUpperHexDigits : kHexDigits;
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // The high nibble comes first: 0xA5 gives "a5", or "A5" in upper case.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::string bytesToLowercaseHex(std::span<const unsigned char> bytes)
{
    return bytesToHex(bytes, false);
}

std::string toString(std::wstring const& text)
{
    // `skip` drops invalid sequences instead of throwing, so bad input only shortens the result.
    return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}

std::wstring toWideString(std::string const& text)
{
    return boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::skip);
}

// Escapes every byte, letters and digits included, as upper-case %XX, so "a b" gives "%61%20%62".
// The output is three times the input's length.
std::string encodeUrl(std::string_view text)
{
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        encoded.push_back('%');
        encoded.push_back(kUpperHexDigits[byte >> 4]);
        encoded.push_back(kUpperHexDigits[byte & 0x0F]);
    }
    return encoded;
}

} // namespace common::util
