/*
 * Independent string helpers: replacing the first match, shell-like argument splitting,
 * human-readable byte sizes, escaping for logs and a case-insensitive scheme check.
 */
#include "common/util/strings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <exception>

#include <boost/tokenizer.hpp>
#include <fmt/format.h>

#include "common/logging/ilogger.h"

namespace common::util {

void replace(std::string& text, std::string_view from, std::string_view to)
{
    // An empty pattern would match at position 0, so it is treated as a no-op.
    if (from.empty())
        return;
    // Only the first occurrence is replaced: replacing "a" with "b" in "a-a" gives "b-a".
    const auto position = text.find(from);
    if (position != std::string::npos)
        text.replace(position, from.size(), to);
}

std::vector<std::string> splitArgumentsString(std::string const& text)
{
    // Backslash escapes, space or tab separates, and either quote groups; an invalid escape makes
    // the tokenizer throw, which trySplitArgumentsString turns into nullopt.
    const boost::escaped_list_separator<char> separator("\\", " \t", "\"'");
    const boost::tokenizer<boost::escaped_list_separator<char>> tokens(text, separator);
    return {tokens.begin(), tokens.end()};
}

std::optional<std::vector<std::string>> trySplitArgumentsString(std::string const& text)
{
    try {
        return splitArgumentsString(text);
    } catch (std::exception const& e) {
        FmtLogger("splitArgumentsString").error("Invalid argument text: {}", e.what());
        return std::nullopt;
    }
}

std::string formatBytes(std::uint64_t count)
{
    static const std::array<const char*, 6> kUnits = {" B", " KB", " MB", " GB", " TB", " PB"};
    std::size_t unit = 0;
    double value = static_cast<double>(count);
    // Counts up to 1024 stay in bytes, so 1024 gives "1024 B". For 1536: unit 1, the loop does not
    // run, value 1.5, giving "1.5 KB". For 2000000: one division gives 1953 in unit 2, then 1953 /
    // 1024 gives "1.907 MB".
    if (count > 1024) {
        unit = 1;
        // 1025 x 1024: the first count that shows as more than 1024 of a unit.
        while (count >= 1049600 && unit < kUnits.size() - 1) {
            count /= 1024;
            ++unit;
        }
        value = static_cast<double>(count) / 1024.0;
    }
    // Rounded to three decimals, then trailing zeros and a bare dot are removed: 1.5 gives
    // "1.500000" and then "1.5", and 0 gives "0".
    std::string text = fmt::format("{:.6f}", std::round(value * 1000.0) / 1000.0);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text + kUnits[unit];
}

std::string escapedForLog(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        // Control bytes, DEL and the backslash itself become \xHH in lowercase hex, so a newline
        // becomes "\x0a" and a real backslash "\x5c". Bytes of 0x80 and above pass through
        // unchanged.
        if (byte < 0x20 || byte == 0x7f || byte == '\\') {
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

bool hasScheme(std::string_view url, std::string_view scheme)
{
    constexpr std::string_view separator = "://";
    const auto sameLetter = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return url.size() > scheme.size() + separator.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(), sameLetter) &&
           url.substr(scheme.size(), separator.size()) == separator;
}

} // namespace common::util
