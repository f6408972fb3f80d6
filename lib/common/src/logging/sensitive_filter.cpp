#include "common/logging/sensitive_filter.h"

#include <string_view>

namespace common::util {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t skipSpaces(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    return pos;
}

enum class Scan { Match, NoMatch, Unterminated };

// Tries to read {"sensitive": "<string>"} starting at the brace at `start`.
// On a match, `end` is one past the closing brace. The string is read as JSON
// reads it: a backslash escapes the character after it, and the first quote
// not escaped ends it. A failed attempt reads no further than that quote, and
// no other attempt can begin a string before it (its key's quotes would have
// ended this string), so the whole filter stays linear.
Scan scanObject(std::string_view text, std::size_t start, std::size_t& end)
{
    constexpr std::string_view key = "\"sensitive\"";
    std::size_t pos = skipSpaces(text, start + 1);
    if (text.substr(pos, key.size()) != key)
        return Scan::NoMatch;
    // From here on the object is a secret's: cut off, it is masked to the end.
    pos = skipSpaces(text, pos + key.size());
    if (pos >= text.size())
        return Scan::Unterminated;
    if (text[pos] != ':')
        return Scan::NoMatch;
    pos = skipSpaces(text, pos + 1);
    if (pos >= text.size())
        return Scan::Unterminated;
    if (text[pos] != '"')
        return Scan::NoMatch;

    for (++pos; pos < text.size() && text[pos] != '"'; ++pos)
        if (text[pos] == '\\')
            ++pos;
    if (pos >= text.size())
        return Scan::Unterminated;
    const std::size_t after = skipSpaces(text, pos + 1);
    if (after >= text.size())
        return Scan::Unterminated;
    if (text[after] != '}')
        return Scan::NoMatch;
    end = after + 1;
    return Scan::Match;
}

} // namespace

void filterSensitiveMessage(std::string& text)
{
    if (text.find("sensitive") == std::string::npos)
        return;

    std::string out;
    std::size_t copied = 0;
    std::size_t pos = 0;
    while ((pos = text.find('{', pos)) != std::string::npos) {
        std::size_t end = 0;
        switch (scanObject(text, pos, end)) {
        case Scan::Match:
            out.append(text, copied, pos - copied).append("$$$");
            copied = pos = end;
            break;
        case Scan::Unterminated:
            out.append(text, copied, pos - copied).append("$$$");
            copied = pos = text.size();
            break;
        case Scan::NoMatch:
            ++pos;
            break;
        }
    }
    if (copied == 0)
        return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

} // namespace common::util
