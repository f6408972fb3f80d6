#pragma once
// Text and byte conversions shared by the machine descriptions and the proxy
// discovery. Text that comes from the system as UTF-16 (Qt's strings, for
// instance) is converted here to the program's UTF-8 and wide (UTF-32) texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace conversion {

// UTF-16 to UTF-8, cut at the first NUL character; empty for empty text.
// Text that is not valid UTF-16 (an unpaired surrogate) fails the assertion
// "CFStringGetCString check" and gives an empty text.
std::string cfstring_to_string(std::u16string_view text);

// UTF-16 to wide text, one character per code point (NUL characters kept).
// Invalid UTF-16 fails the same assertion and gives an empty text.
std::wstring cfstring_to_wstring(std::u16string_view text);

// Two hexadecimal digits per byte, high nibble first, no separators; upper or
// lower case letters.
std::string StringToHex(const unsigned char* bytes, std::size_t count, bool upperCase);

} // namespace conversion
