/*
 * Checks the byte-and-text conversions against fixed tables: Base64 encoding and decoding, hex
 * parsing and printing, conversion between UTF-8 and wide strings, and percent-encoding. Each
 * table-driven test loops over pairs and streams the row into the failure message, so a failing
 * row names itself. The rejection tests also open a LogCapture to check that the non-throwing
 * variants log a reason instead of throwing.
 */
#include "common/util/encoding.h"

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"

using namespace common::util;

namespace {

// Copies the characters as unsigned bytes, the form the decoders' results are compared with; a
// string_view built with an explicit length keeps any embedded zero byte.
std::vector<unsigned char> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

} // namespace

TEST(Base64, EncodesWithPaddingByLength)
{
    // Padding follows input length modulo 3: one byte ("f") fills two characters plus "==", two
    // bytes fill three plus "=", and three bytes fill four characters exactly. The length-3
    // string_view keeps its trailing zero byte, which a plain literal would lose.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string_view("\xff\xfe\x00", 3), "//4A"}, {"\xfb\xef", "++8="},
    };
    for (auto const& [plain, encoded] : cases) {
        EXPECT_EQ(toBase64(plain), encoded) << encoded;
        // The pointer-and-size overload must give the same text as toBase64 on every row.
        EXPECT_EQ(base64Encode(plain.data(), plain.size()), encoded);
    }
    // No line breaks, however long.
    EXPECT_EQ(toBase64(std::string(300, 'x')).find('\n'), std::string::npos);
}

TEST(Base64, WideTextIsEncodedAsItsFourByteUnits)
{
    // The wide overload encodes the raw wchar_t storage, so with 4-byte units L"A" is expected to
    // match 'A' followed by three zero bytes, low byte first.
    EXPECT_EQ(toBase64(std::wstring(L"A")), toBase64(std::string_view("A\0\0\0", 4)));
    EXPECT_EQ(toBase64(std::wstring(L"\u00e9")), "6QAAAA==");
}

TEST(Base64, DecodesPaddedAndUnpaddedText)
{
    // Padding is optional: two characters carry 12 bits, enough for one byte, and three carry 18
    // bits, enough for two. A lone "=" yields nothing.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"=", ""},
        {"Zg==", "f"},
        {"Zg", "f"},           // two characters give one byte
        {"Zm8", "fo"},         // three give two
        {"Zm9vYmFy", "foobar"},
        {"Zh==", "f"},         // left-over bits are dropped
        {"Zg===", std::string_view("f\0", 2)}, // a third '=' stays and decodes as zero bits
        {"//4A", std::string_view("\xff\xfe\x00", 3)},
    };
    for (auto const& [encoded, plain] : cases)
        EXPECT_EQ(base64Decode(encoded), bytes(plain)) << encoded;
}

TEST(Base64, AnyCharacterOutsideTheAlphabetThrows)
{
    // Each text holds something outside the standard alphabet: a space, a line break, the URL-safe
    // '-' or '_', non-ASCII bytes or '!'. The throwing decoder and the optional-returning one must
    // both reject it.
    for (std::string_view text : {"Zm9v YmFy", "Zm9v\nYmFy", "Zm9-", "Zm9_", "Zm9v\xc3\xa9", "QQQQ!", "Z!"}) {
        EXPECT_THROW(base64Decode(text), std::exception) << text;
        // Opened after the throwing call, so only the try variant's log line is checked.
        fixtures::LogCapture log;
        EXPECT_FALSE(tryBase64Decode(text).has_value()) << text;
        EXPECT_TRUE(log.has("base64Decode", "error", "Invalid base64 text")) << text;
    }
    EXPECT_EQ(tryBase64Decode("Zm8="), bytes("fo"));
}

TEST(Base64, RoundTripsEveryByteValue)
{
    std::string all;
    // All 256 byte values, then the same with the last one to four bytes cut, so every padding
    // length is crossed: 256 mod 3 is 1, 255 mod 3 is 0 and 254 mod 3 is 2.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    for (std::size_t length = 0; length < 5; ++length)
        EXPECT_EQ(base64Decode(toBase64(std::string_view(all).substr(0, all.size() - length))),
                  bytes(std::string_view(all).substr(0, all.size() - length)));
}

TEST(Hex, ParsesPairsFromTheLeft)
{
    // hexToBytes reads two characters per byte from the left, and an odd last character becomes
    // its own byte, so "0a1" gives 0x0A then 0x01. A pair stops at its first non-digit, which is
    // why "zz" yields 0x00 and "1z" yields 0x01 rather than failing.
    const std::pair<std::string_view, std::vector<unsigned char>> cases[] = {
        {"", {}},
        {"0a1", {0x0A, 0x01}},
        {"FFfe00", {0xFF, 0xFE, 0x00}},
        {"zz", {0x00}},       // no digit reads as 0
        {"1z", {0x01}},       // reading stops at the first non-digit
    };
    for (auto const& [text, expected] : cases)
        EXPECT_EQ(hexToBytes(text), expected) << text;
}

TEST(Hex, ValidatesAndWritesLowerCase)
{
    EXPECT_TRUE(isValidHex(""));
    EXPECT_TRUE(isValidHex("0123456789abcdefABCDEF"));
    EXPECT_FALSE(isValidHex("0x1F"));
    EXPECT_FALSE(isValidHex("12 34"));
    EXPECT_FALSE(isValidHex("g"));

    const std::vector<unsigned char> data = {0x00, 0x0f, 0xab, 0xff};
    // Each byte becomes two zero-padded lowercase digits, so 0x0f writes "0f".
    EXPECT_EQ(bytesToLowercaseHex(data), "000fabff");
    EXPECT_EQ(hexToBytes(bytesToLowercaseHex(data)), data);
}

TEST(WideText, ConvertsBothWaysAndSkipsWhatIsNotUnicode)
{
    EXPECT_EQ(toWideString("Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80"), L"Gr\u00fc\u00dfe \U0001F600");
    EXPECT_EQ(toString(std::wstring(L"Gr\u00fc\u00dfe \U0001F600")), "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80");

    // Malformed, truncated and overlong sequences are dropped, the rest kept.
    EXPECT_EQ(toWideString("a\xff" "b\xc3"), L"ab");
    // The overlong two-byte sequence is dropped whole, not read as a character.
    EXPECT_EQ(toWideString("a\xc0\xaf" "b"), L"ab");
    // Surrogates and values above 0x10FFFF are left out.
    std::wstring wide = L"a";
    // Built with push_back, because a lone surrogate or a value past 0x10FFFF cannot be written as
    // a wide literal escape.
    wide.push_back(static_cast<wchar_t>(0xD800));
    wide.push_back(L'b');
    wide.push_back(static_cast<wchar_t>(0x110000));
    wide.push_back(L'c');
    EXPECT_EQ(toString(wide), "abc");
}

TEST(EncodeUrl, EncodesEveryByte)
{
    // Every byte is escaped, letters included, with uppercase hex digits.
    EXPECT_EQ(encodeUrl("a b"), "%61%20%62");
    EXPECT_EQ(encodeUrl("abc"), "%61%62%63");
    EXPECT_EQ(encodeUrl("\xff/"), "%FF%2F");
    EXPECT_EQ(encodeUrl(""), "");
}
