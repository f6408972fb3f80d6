#include "jsontext/parse.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace jsontext {

namespace {

// The nearest double to a number's text (NUL-terminated), whatever the
// process's locale; beyond a double's range, infinity (as RapidJSON reads
// such numbers).
double nearestDouble(const char* text)
{
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return ::strtod_l(text, nullptr, cLocale);
}

// Hands the reader's events to the document and refuses to open a level
// beyond the bound.
class DepthLimit {
public:
    using Ch = char;

    DepthLimit(rapidjson::Document& document, unsigned maxDepth) : document_(document), maxDepth_(maxDepth) {}

    bool exceeded() const { return depth_ > maxDepth_; }

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned u) { return document_.Uint(u); }
    bool Int64(std::int64_t i) { return document_.Int64(i); }
    bool Uint64(std::uint64_t u) { return document_.Uint64(u); }
    bool Double(double d) { return document_.Double(d); }
    // Numbers come as their text (NUL-terminated) and are converted here.
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool)
    {
        const std::string_view number(text, length);
        if (number.find_first_of(".eE") == std::string_view::npos) {
            // An integer, as the narrowest type RapidJSON would give it.
            if (number.front() == '-') {
                std::int64_t value = 0;
                if (std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc())
                    return value >= INT32_MIN ? document_.Int(static_cast<int>(value)) : document_.Int64(value);
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc())
                    return value <= UINT32_MAX ? document_.Uint(static_cast<unsigned>(value)) : document_.Uint64(value);
            }
        }
        return document_.Double(nearestDouble(text));
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool copy) { return document_.String(text, length, copy); }
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
    bool StartObject() { return ++depth_ <= maxDepth_ && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --depth_;
        return document_.EndObject(members);
    }
    bool StartArray() { return ++depth_ <= maxDepth_ && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth_;
        return document_.EndArray(elements);
    }

private:
    rapidjson::Document& document_;
    unsigned maxDepth_;
    unsigned depth_ = 0;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The largest exponent RapidJSON reads without refusing the number.
constexpr std::size_t kLargestExponent = 308;

struct NumberToken {
    std::size_t end = 0;
    // Whether RapidJSON may refuse it as too big: more digits before the
    // point than a double's largest exponent, or an exponent above it.
    bool huge = false;
};

// The JSON number that starts at `at`, as far as RapidJSON reads it; none
// when no number starts there.
std::optional<NumberToken> numberAt(std::string_view text, std::size_t at)
{
    std::size_t i = at;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i == text.size() || !isDigit(text[i]))
        return std::nullopt;
    NumberToken token;
    if (text[i] == '0')
        ++i;
    else
        token.huge = digits() > kLargestExponent;
    if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
        ++i;
        digits();
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t mark = i + 1;
        const bool negative = mark < text.size() && text[mark] == '-';
        if (mark < text.size() && (text[mark] == '+' || text[mark] == '-'))
            ++mark;
        if (mark < text.size() && isDigit(text[mark])) {
            i = mark;
            std::size_t exponent = 0;
            for (; i < text.size() && isDigit(text[i]); ++i)
                exponent = std::min<std::size_t>(exponent * 10 + static_cast<std::size_t>(text[i] - '0'), 100000);
            token.huge = token.huge || (!negative && exponent > kLargestExponent);
        }
    }
    token.end = i;
    return token;
}

// The number in [begin, end) of `text` written as one RapidJSON reads without
// refusing, for the same double, and padded with spaces to its length.
void writeInRange(std::string& text, std::size_t begin, std::size_t end)
{
    const std::string number = text.substr(begin, end - begin);
    const double value = nearestDouble(number.c_str());
    std::string replacement;
    if (std::isinf(value)) {
        replacement = value < 0 ? "-9e308" : "9e308";
    } else {
        char buffer[32];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
        replacement.assign(buffer, written.ptr);
        if (replacement.find_first_of(".e") == std::string::npos)
            replacement += "e0"; // still a double, as the number was: "0e400" is 0.0, not the integer 0
    }
    // Never longer for a number RapidJSON refuses; anything else stays as written.
    if (replacement.size() > number.size())
        return;
    replacement.resize(number.size(), ' ');
    text.replace(begin, number.size(), replacement);
}

// `text` with every number RapidJSON may refuse as too big written in its
// range, for the same double. Only numbers outside strings are touched and
// the length stays, so offsets in the text keep their meaning.
std::string withHugeNumbersInRange(std::string_view text)
{
    std::string result(text);
    bool inString = false;
    for (std::size_t i = 0; i < result.size();) {
        const char c = result[i];
        if (inString) {
            inString = c != '"';
            i += c == '\\' ? 2 : 1;
        } else if (c == '"') {
            inString = true;
            ++i;
        } else if (const auto number = numberAt(result, i)) {
            if (number->huge)
                writeInRange(result, i, number->end);
            i = number->end;
        } else {
            ++i;
        }
    }
    return result;
}

ParseResult parseText(rapidjson::Document& document, std::string_view text, unsigned maxDepth)
{
    ParseResult result;
    // The reader's own state and the document's values both live on the
    // heap: no level of nesting takes stack.
    auto generate = [&](rapidjson::Document& target) {
        rapidjson::MemoryStream bytes(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
        DepthLimit handler(target, maxDepth);
        rapidjson::Reader reader;
        // RapidJSON's own full-precision conversion reads out of bounds on
        // some numbers of many digits: numbers come as text instead.
        const rapidjson::ParseResult parsed =
            reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(input, handler);
        if (!parsed.IsError())
            return true;
        result.offset = parsed.Offset();
        if (handler.exceeded()) {
            result.error = ParseResult::Error::TooDeep;
            result.maxDepth = maxDepth;
        } else {
            result.error = ParseResult::Error::Syntax;
            result.code = parsed.Code();
        }
        return false;
    };
    document.Populate(generate);
    if (!result)
        document.SetNull();
    return result;
}

} // namespace

std::string ParseResult::message() const
{
    switch (error) {
    case Error::None:
        return {};
    case Error::TooDeep:
        return "Nested deeper than " + std::to_string(maxDepth) + " levels.";
    case Error::Syntax:
        break;
    }
    // The English table has one entry per code of this RapidJSON.
    if (code < rapidjson::kParseErrorNone || code > rapidjson::kParseErrorTermination)
        return "Unknown error.";
    return rapidjson::GetParseError_En(code);
}

ParseResult parse(rapidjson::Document& document, std::string_view text, unsigned maxDepth, HugeNumbers hugeNumbers)
{
    auto result = parseText(document, text, maxDepth);
    // Refusals are rare: only then is the text scanned for such numbers.
    if (hugeNumbers == HugeNumbers::Read && result.error == ParseResult::Error::Syntax
        && result.code == rapidjson::kParseErrorNumberTooBig)
        result = parseText(document, withHugeNumbersInRange(text), maxDepth);
    return result;
}

} // namespace jsontext
