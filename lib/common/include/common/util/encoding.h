#pragma once
// Base64, hexadecimal, UTF-8/wide and URL encodings.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common::util {

// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks).
std::string base64Encode(const void* data, std::size_t length);
std::string toBase64(std::string_view text);
// Over the wide string's memory: four bytes per character, little-endian.
std::string toBase64(std::wstring const& text);

// Decodes standard Base64. Up to two trailing "=" are ignored, missing padding
// is accepted and bits left over at the end are dropped; an "=" elsewhere
// decodes as zero bits.
// Throws a std::exception for any character outside the alphabet (whitespace
// included). Text from outside the process goes through tryBase64Decode().
std::vector<unsigned char> base64Decode(std::string_view text);
// The same, but malformed text is logged (logger "base64Decode", the text
// itself is not written) and gives nothing.
std::optional<std::vector<unsigned char>> tryBase64Decode(std::string_view text);

// Each pair of characters from the left (a single one at the end of an
// odd-length text) read as a base-16 number, low eight bits kept; reading
// stops at the first character that is not a digit, so this does not
// validate: check with isValidHex() first.
std::vector<unsigned char> hexToBytes(std::string_view text);
// Every character is 0-9, a-f or A-F; true for the empty text.
bool isValidHex(std::string_view text);
// Two digits per byte, high nibble first, no separators.
std::string bytesToHex(std::span<const unsigned char> bytes, bool upperCase);
std::string bytesToLowercaseHex(std::span<const unsigned char> bytes);

// Wide (UTF-32) to UTF-8; values above 0x10FFFF and surrogates are left out.
std::string toString(std::wstring const& text);
// UTF-8 to wide (UTF-32); malformed or incomplete sequences are left out.
std::wstring toWideString(std::string const& text);

// Every byte, letters and digits included, as "%" and two upper-case
// hexadecimal digits.
std::string encodeUrl(std::string_view text);

} // namespace common::util
