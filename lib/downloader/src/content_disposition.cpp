/*
 * Parses a Content-Disposition value into parameters and picks the file name from them.
 * parametersOf splits the text after the disposition type into name/value pairs and unquotes
 * quoted strings. fileNameOf walks those pairs in order and returns the first "filename*" that
 * decodeExtended turns into UTF-8, or else the first "filename" value. decodeExtended checks the
 * charset and undoes the percent escapes, then either checks the bytes with isUtf8 or widens
 * ISO-8859-1 bytes to UTF-8.
 */
#include "downloader/content_disposition.h"

#include <cctype>
#include <vector>

namespace downloader {

namespace {

constexpr std::string_view kBlanks = " \t";

// Only spaces and tabs count as blanks. An empty or all-blank view gives an empty view, and "  a b
// " gives "a b".
std::string_view trimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Compares ASCII case only. Bytes go through unsigned char because std::tolower is undefined for
// negative values other than EOF.
bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct Parameter {
    // A view into the caller's header text, so a Parameter must not outlive it. The value is owned
    // because unquoting rewrites it.
    std::string_view name;
    std::string value;
};

// The parameters after the disposition type, in order. `text` is consumed
// from the front.
std::vector<Parameter> parametersOf(std::string_view text)
{
    std::vector<Parameter> parameters;
    // The disposition type ("attachment") ends at the first ';'; a value
    // that starts with a parameter has none.
    auto const typeEnd = text.find(';');
    // For "attachment; filename=a" the first segment "attachment" has no '=' and is dropped,
    // leaving " filename=a". For "filename=a" the segment is kept as the first parameter. A value
    // with neither ';' nor '=', such as "attachment", leaves nothing to parse.
    if (text.substr(0, typeEnd).find('=') == std::string_view::npos)
        text = typeEnd == std::string_view::npos ? std::string_view() : text.substr(typeEnd + 1);
    while (!text.empty()) {
        auto const equals = text.find_first_of("=;");
        // A trailing name without '=' is ignored.
        if (equals == std::string_view::npos)
            break;
        if (text[equals] == ';') { // a parameter without a value
            text.remove_prefix(equals + 1);
            continue;
        }
        Parameter parameter{trimmed(text.substr(0, equals)), {}};
        text.remove_prefix(equals + 1);
        // Skips blanks after '='. When only blanks remain, min turns npos into the size and the
        // view becomes empty.
        text = text.substr(std::min(text.size(), text.find_first_not_of(kBlanks)));
        if (!text.empty() && text.front() == '"') {
            std::size_t i = 1;
            bool closed = false;
            for (; i < text.size(); ++i) {
                // A backslash takes the next character literally; a backslash as the very last
                // character is kept as it is.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    parameter.value += text[++i];
                } else if (text[i] == '"') {
                    closed = true;
                    break;
                } else {
                    parameter.value += text[i];
                }
            }
            if (!closed) // keeps its quote, which no plain file name holds
                parameter.value.insert(parameter.value.begin(), '"');
            // Drops the closing quote and anything up to the next ';', so in "\"a.zip\" junk; x=1"
            // the junk is lost. With no closing quote, i equals the size and everything is
            // consumed.
            text.remove_prefix(std::min(text.size(), i + 1));
            auto const next = text.find(';');
            text = next == std::string_view::npos ? std::string_view() : text.substr(next + 1);
        } else {
            auto const end = text.find(';');
            // A token runs to the next ';' and is trimmed, so "filename=  Setup.zip  " gives
            // "Setup.zip". A token may itself contain '='.
            parameter.value = std::string(trimmed(text.substr(0, end)));
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        }
        parameters.push_back(std::move(parameter));
    }
    return parameters;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        // The lead-byte patterns 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx give sequences of 1 to
        // 4 bytes. A continuation byte, or 0xF8 and above, as a lead gives length 0 and fails.
        std::size_t const length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        // A sequence cut off by the end fails, and leads 0xC0 and 0xC1 are refused too. Example:
        // "%FF.zip" decodes to byte 0xFF, whose length is 0, so that filename* is passed over.
        if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xc2))
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// charset'language'percent-encoded, as UTF-8; none when the charset is
// neither UTF-8 nor ISO-8859-1 or an escape is broken.
std::optional<std::string> decodeExtended(std::string_view value)
{
    auto const firstQuote = value.find('\'');
    if (firstQuote == std::string_view::npos)
        return std::nullopt;
    auto const secondQuote = value.find('\'', firstQuote + 1);
    if (secondQuote == std::string_view::npos)
        return std::nullopt;
    auto const charset = value.substr(0, firstQuote);
    // Only the charset is looked at; the language between the two quotes is ignored.
    bool const latin1 = equalIgnoringCase(charset, "ISO-8859-1");
    if (!latin1 && !equalIgnoringCase(charset, "UTF-8"))
        return std::nullopt;

    std::string bytes;
    auto const encoded = value.substr(secondQuote + 1);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            // Anything else outside printable ASCII has to be percent-encoded.
            if (encoded[i] < '!' || encoded[i] > '~')
                return std::nullopt;
            bytes += encoded[i];
            continue;
        }
        // A '%' needs two more characters after it, so "a%4" fails.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        int const high = hexValue(encoded[i + 1]);
        int const low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Example: "%C3%BC" adds the bytes 0xC3 0xBC, which is ü in UTF-8. "%00" gives a NUL byte,
        // which passes this function.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!latin1)
        return isUtf8(bytes) ? std::optional(bytes) : std::nullopt;
    std::string utf8;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            // Each Latin-1 byte of 0x80 or more becomes two UTF-8 bytes: 0xE9 gives 0xC3 (0xC0 |
            // 3) and 0xA9 (0x80 | 0x29), that is é.
            utf8 += static_cast<char>(0xc0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return utf8;
}

} // namespace

std::optional<std::string> fileNameOf(std::string_view contentDisposition)
{
    std::optional<std::string> plain;
    for (auto const& parameter : parametersOf(contentDisposition)) {
        // The first decodable filename* ends the search even when it names a path. For
        // "filename*=UTF-8''..%2Fevil.zip; filename=safe.zip" the result is "../evil.zip", and
        // safe.zip is not used instead.
        if (equalIgnoringCase(parameter.name, "filename*")) {
            if (auto decoded = decodeExtended(parameter.value))
                return decoded;
        } else if (equalIgnoringCase(parameter.name, "filename") && !plain) {
            // A later "filename" never replaces the first one.
            plain = parameter.value;
        }
    }
    return plain;
}

} // namespace downloader
