#pragma once
// Parsing JSON text that comes from outside the process: files, peers,
// sockets, tokens, decrypted stores.
//
// RapidJSON's default parse recurses once per level of nesting, so a text of
// a million '[' overflows the stack. This parse is iterative and refuses a
// text that nests arrays and objects deeper than a bound, so that nothing
// that later walks the document recursively (writers, copies, comparisons)
// can overflow either. Numbers are read to full precision (the nearest
// double, in any locale), so that a document written back and read again
// holds the same numbers; RapidJSON's quick reading may miss by a unit in
// the last place for numbers of many digits, and such a number would drift
// with every save. Integers get the narrowest type, as RapidJSON gives them;
// a number beyond a double's range reads as infinity. RapidJSON refuses some numbers as too big before they are
// converted (an exponent above 308 beyond the digits after the point, as in "1e310", or more than 308 digits
// before the point); a caller may have those read as the nearest double too (HugeNumbers). Everything else is
// RapidJSON's default parse: the text is UTF-8, one value with only whitespace around it, and a NUL byte ends it.

#include <cstddef>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace jsontext {

// Far beyond any text the program exchanges, far below what recursion
// on the document could not take.
inline constexpr unsigned kMaxDepth = 128;

struct ParseResult {
    enum class Error { None, Syntax, TooDeep };

    Error error = Error::None;
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone; // of a syntax error
    std::size_t offset = 0;                                      // where the parse stopped
    unsigned maxDepth = 0;                                       // the bound a deep text broke

    explicit operator bool() const { return error == Error::None; }
    // One English sentence: RapidJSON's message for a syntax error ("Invalid
    // value."), "Nested deeper than <n> levels." for a text nested too deep,
    // empty when there is no error.
    std::string message() const;
};

// What becomes of a number RapidJSON refuses as too big.
enum class HugeNumbers {
    Refused, // a syntax error, kParseErrorNumberTooBig
    Read,    // the nearest double, as every other number: infinity ("1e310"), or zero ("0e400")
};

// Parses `text` into `document`. On an error the document's root is null.
ParseResult parse(rapidjson::Document& document, std::string_view text, unsigned maxDepth = kMaxDepth,
                  HugeNumbers hugeNumbers = HugeNumbers::Refused);

} // namespace jsontext
