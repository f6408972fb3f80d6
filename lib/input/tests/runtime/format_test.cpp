// The runtime's formatter and floating-point conversion.

#include <cmath>
#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include "input/runtime/text.h"

namespace {

// Formats through the bounded writer into a buffer of `size`; the result
// code goes to `result`.
std::string formatInto(std::size_t size, std::size_t& result, const char* format, ...)
{
    // Filled with '#' so an unwritten terminator would show; with size 0 the writer gets a null
    // pointer and the empty buffer comes back as an empty string.
    std::string buffer(size, '#');
    va_list args;
    va_start(args, format);
    // The result is what OutputIsBounded checks: 6 when "abcdef" fits with its terminator, 7, the
    // length plus one, when it is cut.
    result = QVXStrFormatV(size ? buffer.data() : nullptr, size, format, args);
    va_end(args);
    return buffer.substr(0, buffer.find('\0'));
}

// The format's character type picks TQVXString<T>, so one helper reaches both the narrow and the
// wide formatter.
template <class T, class... Args>
std::basic_string<T> format(const T* text, Args... args)
{
    TQVXString<T> string;
    string.Format(text, args...);
    return string.str();
}

TEST(RuntimeFormatter, IntegerConversions)
{
    struct Case {
        std::string expected;
        std::string actual;
    };
    // Worked values: -42 under %u prints 4294967254 (2^32 - 42), %ld of 0x100000005 keeps the low
    // 32 bits and prints 5, %hd of 65537 keeps the low 16 bits and prints 1.
    const Case cases[] = {
        {"5%", format("%d%%", 5)},
        {"-42|42|4294967254", format("%d|%i|%u", -42, 42, -42)},
        // "l" keeps an integer 32-bit; "ll", "I64" and "I" before a conversion take 64 bits.
        {"5", format("%ld", 0x100000005L)},
        {"4294967301|4294967301|4294967301", format("%lld|%I64d|%Id", 0x100000005LL, 0x100000005LL, 0x100000005LL)},
        {"-1|ffffffffffffffff", format("%I32d|%I64x", -1, -1LL)},
        {"1|65535", format("%hd|%hu", 65537, -1)},
        {"ff|FF|17", format("%x|%X|%o", 255, 255, 15)},
        {"0|0xff|0XFF|010|0", format("%#x|%#x|%#X|%#o|%#o", 0, 255, 255, 8, 0)},
        {"   42|42   |-0042|+5| 5|+3   ", format("%5d|%-5d|%05d|%+d|% d|%-+5d", 42, 42, -42, 5, 5, 3)},
        // A precision is a minimum of digits and turns the zero padding off.
        {"007|     007||-000012", format("%.3d|%08.3d|%.0d|%.6d", 7, 7, 0, -12)},
        {"   42|42   |ab", format("%*d|%*d|%.*s", 5, 42, -5, 42, 2, "abcdef")},
        {"0000000000001234|0X0000000000001234", format("%p|%#p", reinterpret_cast<void*>(0x1234),
                                                       reinterpret_cast<void*>(0x1234))},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(RuntimeFormatter, FloatingPointConversions)
{
    struct Case {
        std::string expected;
        std::string actual;
    };
    // %a and %A print like %f, 1.500000, rather than in hexadecimal; NaN and infinity print as
    // words, with + kept on NaN.
    const Case cases[] = {
        {" 3.14", format("%5.2f", 3.14159)},
        {"1.234568e+004|1.234568E+004", format("%e|%E", 12345.678, 12345.678)},
        // The exponent has at least three digits; "g" picks the shorter form.
        {"0.0001|1e-005|1E-005", format("%g|%g|%G", 0.0001, 0.00001, 0.00001)},
        {"100000|1e+006|0|1.5", format("%g|%g|%g|%g", 100000.0, 1000000.0, 0.0, 1.5)},
        {"1.500000|1.500000", format("%a|%A", 1.5, 1.5)},
        {"0.000000e+000|0.000000", format("%e|%f", 0.0, 0.0)},
        // Halves round up; the carry can grow the integer part.
        {"0.3|0.01|10.0|-0.00", format("%.1f|%.2f|%.1f|%.2f", 0.25, 0.006, 9.96, -0.004)},
        {"1e+004|1.e+004|3.|3", format("%.0e|%#.0e|%#.0f|%.0f", 12345.0, 12345.0, 3.0, 3.0)},
        {"-1.50|+1.50|-001.50|   -1.5", format("%.2f|%+.2f|%07.2f|%7.1f", -1.5, 1.5, -1.5, -1.5)},
        {"nan|inf|-INF|+nan", format("%f|%f|%E|%+f", NAN, INFINITY, -INFINITY, NAN)},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(RuntimeFormatter, CharactersAndStrings)
{
    // The first field counts bytes: 3 gives "abc", and 2 * sizeof(wchar_t) gives the two wide
    // characters "ét".
    const QVXCountedString narrowRecord{3, 8, "abcdef"};
    const QVXCountedString wideRecord{2 * sizeof(wchar_t), 8, L"\u00e9t\u00e9"};
    struct Case {
        std::string expected;
        std::string actual;
    };
    // %lc, %C and %wc each take a wide character and emit its UTF-8 bytes; %05s pads a string with
    // zeros.
    const Case cases[] = {
        {"A|    x|x    ", format("%c|%5c|%-5c", 'A', 'x', 'x')},
        {"\xc3\xa9|\xc3\xa9|\xe2\x82\xac", format("%lc|%C|%wc", L'\u00e9', L'\u00e9', L'\u20ac')},
        {"   ab|ab   |000ab|abc", format("%5s|%-5s|%05s|%.3s", "ab", "ab", "ab", "abcdef")},
        // A null string prints nothing; wide strings are converted to UTF-8.
        {"[]|[\xc3\xa9t\xc3\xa9]|abc", format("[%s]|[%S]|%.3ls", static_cast<const char*>(nullptr), L"\u00e9t\u00e9",
                                             L"abcdef")},
        {"abc|\xc3\xa9t|", format("%Z|%lZ|%Z", &narrowRecord, &wideRecord, static_cast<QVXCountedString*>(nullptr))},
        {"%|100", format("%%|100%")},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(RuntimeFormatter, WideFormatterMirrorsTheNarrowOne)
{
    // In the wide formatter %s takes wide strings and %hs and %S narrow ones; %S's bytes are read
    // as UTF-8, so "narr\xc3\xa9" ends in U+00E9.
    EXPECT_EQ(format(L"%s|%hs|%S", L"wide", "narrow", "narr\xc3\xa9"), L"wide|narrow|narr\u00e9");
    EXPECT_EQ(format(L"%c|%C|%hc|%lc", L'\u00e9', 'A', 'B', L'\u20ac'), L"\u00e9|A|B|\u20ac");
    // 2.25 to one decimal rounds its half up to 2.3, then pads to width 5.
    EXPECT_EQ(format(L"%5.1f|%04d|%#x|%I64u", 2.25, 7, 255, 0x100000000ULL), L"  2.3|0007|0xff|4294967296");
    EXPECT_EQ(format(L"abc%n"), L"abc");
}

TEST(RuntimeFormatter, FormattingEndsAtWhatItCannotRead)
{
    struct Case {
        const char* why;
        std::string expected;
        std::string actual;
    };
    // Output stops at the first spec the formatter cannot handle and keeps everything before it;
    // an unknown size letter such as L is skipped instead.
    const Case cases[] = {
        {"%n writes nothing and ends the output", "abc", format("abc%nxyz")},
        {"an unknown conversion ends it", "a", format("a%yb")},
        {"so does a flag after the width", "a", format("a%5-db", 1)},
        {"an I before anything else is text", "Iq-", format("%Iq-")},
        {"a lone per-cent sign at the end", "100", format("100%")},
        {"sizes without meaning are ignored", "7", format("%Ld", 7)},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.why;
}

TEST(RuntimeFormatter, OutputIsBounded)
{
    struct Case {
        std::size_t size;
        std::string written;
        std::size_t result;
    };
    // The whole result "abcdef" has 6 characters.
    const Case cases[] = {
        {4, "abc", 7}, {6, "abcde", 7}, {7, "abcdef", 6}, {16, "abcdef", 6}, {0, "", 7},
    };
    for (auto const& c : cases) {
        std::size_t result = 0;
        EXPECT_EQ(formatInto(c.size, result, "abcdef"), c.written) << c.size;
        EXPECT_EQ(result, c.result) << c.size;
    }

    // Padding far beyond the buffer is counted, not written.
    std::size_t result = 0;
    // Seven spaces and the terminator fill the 8 bytes, while the result still counts all 1000000
    // characters plus one.
    EXPECT_EQ(formatInto(8, result, "%1000000d", 5), std::string(7, ' '));
    EXPECT_EQ(result, 1000001u);
    // Five bytes hold two whole two-byte sequences and the terminator; the third is not split, and
    // 7 is the 6-byte length plus one.
    EXPECT_EQ(formatInto(5, result, "%s", "\xc3\xa9\xc3\xa9\xc3\xa9"), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(result, 7u);
}

TEST(RuntimeFormatter, TheCallerMayPassTheSameArgumentListAgain)
{
    // Both calls read the same va_list, and the second output must match the first, so
    // QVXStrFormatV must leave the caller's list usable.
    auto twice = [](const char* format, ...) {
        va_list args;
        va_start(args, format);
        char first[32];
        char second[32];
        QVXStrFormatV(first, sizeof first, format, args);
        QVXStrFormatV(second, sizeof second, format, args);
        va_end(args);
        return std::string(first) + "/" + second;
    };
    EXPECT_EQ(twice("%d-%s", 12, "x"), "12-x/12-x");
}

TEST(RuntimeFloatConversion, FormsAndLimits)
{
    // After precision come the g form, e form, capitals and alternate flags; precision -1 gives
    // six digits, as 2.500000 shows.
    auto convert = [](double value, int precision, bool g, bool e, bool capitals, bool alternate) {
        char text[700];
        QVXFloat2StrEx(value, text, sizeof text, precision, g, e, capitals, alternate);
        return std::string(text);
    };
    EXPECT_EQ(convert(NAN, 2, false, false, false, false), "nan");
    EXPECT_EQ(convert(-INFINITY, 2, false, true, true, false), "-INF");
    EXPECT_EQ(convert(2.5, -1, false, false, false, false), "2.500000");
    EXPECT_EQ(convert(123456.0, 0, true, false, false, false), "1e+005") << "precision 0 is 1 for g";
    EXPECT_EQ(convert(0.5, 3, true, false, false, true), "0.5") << "g drops trailing zeros";
    EXPECT_EQ(convert(2.0, 3, true, false, false, true), "2.") << "and keeps the point when asked";
    // At most 310 digits follow the point.
    EXPECT_EQ(convert(1.0, 400, false, false, false, false), "1." + std::string(310, '0'));
    EXPECT_EQ(convert(1e300, 0, false, true, false, false), "1e+300");

    // Bounded like the formatter; the formatter cuts a conversion at 511.
    char small[4];
    // The 4-byte buffer takes "3.1" and a terminator; 5 is the length of the uncut "3.14" plus
    // one, as with the formatter.
    EXPECT_EQ(QVXFloat2StrEx(3.14159, small, sizeof small, 2, false, false, false, false), 5u);
    EXPECT_STREQ(small, "3.1");
    // %.310f of 1e300 needs 301 integer digits, a point and 310 decimals, 612 characters; the
    // formatter cuts it to 511.
    EXPECT_EQ(format("%.310f", 1e300).size(), 511u);
}

} // namespace
