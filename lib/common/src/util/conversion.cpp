/*
 * Converts UTF-16 text to UTF-8 or wide strings and byte arrays to hex text. Empty input and
 * malformed UTF-16 both give an empty string.
 */
#include "common/util/conversion.h"

#include <span>

#include <boost/locale/encoding_errors.hpp>
#include <boost/locale/encoding_utf.hpp>

#include "common/util/assertion.h"
#include "common/util/encoding.h"

namespace conversion {

namespace {

// Strict: an unpaired surrogate fails the whole conversion.
template <class Char>
bool convertUtf16(std::u16string_view text, std::basic_string<Char>& converted)
{
    try {
        // With `stop`, Boost throws on an invalid sequence instead of skipping it, so the catch
        // below decides the result.
        converted = boost::locale::conv::utf_to_utf<Char>(text.data(), text.data() + text.size(),
                                                          boost::locale::conv::stop);
        return true;
    } catch (boost::locale::conv::conversion_error const&) {
        BOOST_ASSERT_MSG(false, "CFStringGetCString check");
        return false;
    }
}

} // namespace

std::string cfstring_to_string(std::u16string_view text)
{
    std::string converted;
    if (text.empty() || !convertUtf16(text, converted))
        return {};
    // Cuts the result at its first NUL. A U+0000 in the input ends the text there: "ab\0c" gives
    // "ab".
    converted.resize(std::char_traits<char>::length(converted.c_str()));
    return converted;
}

std::wstring cfstring_to_wstring(std::u16string_view text)
{
    std::wstring converted;
    if (text.empty() || !convertUtf16(text, converted))
        return {};
    return converted;
}

std::string StringToHex(const unsigned char* bytes, std::size_t count, bool upperCase)
{
    // A zero count returns before the span is built, so `bytes` may then be null.
    if (count == 0)
        return {};
    return common::util::bytesToHex(std::span<const unsigned char>(bytes, count), upperCase);
}

} // namespace conversion
