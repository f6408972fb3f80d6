#include "jsontext/parse.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstdint>
#include <string_view>

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace jsontext {

namespace {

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
        // The nearest double, whatever the process's locale; beyond a
        // double's range, infinity (as RapidJSON reads such numbers).
        static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
        return document_.Double(::strtod_l(text, nullptr, cLocale));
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

ParseResult parse(rapidjson::Document& document, std::string_view text, unsigned maxDepth)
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

} // namespace jsontext
