// UTF-8 conversion, search and replace, and the runtime's string.

#include <string>

#include <gtest/gtest.h>

#include "input/runtime/text.h"

namespace {

// Decodes into a 32-character buffer; the result ends at the first null that the decoder writes.
std::wstring decode(std::string const& bytes)
{
    wchar_t out[32];
    QVXStrDecodeUTF8(out, 32, bytes.data(), bytes.size());
    return out;
}

// Encodes into a 64-byte buffer the same way.
std::string encode(std::wstring const& text)
{
    char out[64];
    QVXStrEncodeUTF8(out, sizeof out, text.data(), text.size());
    return out;
}

TEST(RuntimeUtf8, DecodingTurnsBadSequencesIntoQuestionMarks)
{
    struct Case {
        const char* why;
        std::string bytes;
        std::wstring text;
    };
    // Each bad byte or cut sequence becomes one '?', and a byte that follows is decoded on its
    // own, so in the first case the second byte survives. Five- and six-byte forms decode to
    // values past 0x10FFFF.
    const Case cases[] = {
        {"a lead byte without its continuation", "\xC3\x28", L"?("},
        {"a lone continuation byte", "a\x80" "b", L"a?b"},
        {"a sequence cut by the end", "\xE2\x82", L"??"},
        {"a lead byte that starts nothing", "\xFE\xFF", L"??"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00e9\u20ac\U0001F600"},
        {"five and six bytes", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80", std::wstring{0x200000, 0x4000000}},
        {"an overlong form is accepted", "\xC1\x81", L"A"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode(c.bytes), c.text) << c.why;

    wchar_t out[4];
    // Only one byte of a two-byte sequence is passed, so it counts as a cut sequence and gives
    // '?'.
    EXPECT_EQ(QVXStrDecodeUTF8(out, 4, "\xC3\xA9", 1), 1u) << "the length limits the sequence";
    EXPECT_EQ(std::wstring(out), L"?");
}

TEST(RuntimeUtf8, EncodingWritesUpToSixBytes)
{
    struct Case {
        std::wstring text;
        std::string bytes;
    };
    const Case cases[] = {
        {L"A", "A"},
        {L"\u00e9", "\xC3\xA9"},
        {L"\u20ac", "\xE2\x82\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::wstring{0x200000}, "\xF8\x88\x80\x80\x80"},
        {std::wstring{0x4000000}, "\xFC\x84\x80\x80\x80\x80"},
        {std::wstring{0xD800}, "\xED\xA0\x80"}, // surrogates like any other value
        {std::wstring{static_cast<wchar_t>(-2)}, "\xFE"}, // a negative value gives its low byte
    };
    for (auto const& c : cases)
        EXPECT_EQ(encode(c.text), c.bytes);
    EXPECT_EQ(decode(encode(L"gr\u00fc\u00dfe \u20ac")), L"gr\u00fc\u00dfe \u20ac");
}

TEST(RuntimeUtf8, ConversionsAreBounded)
{
    // The 3-byte buffer holds 'a' and its null, but not the 3-byte sequence after it. The return
    // is 1 + 3 + 1 + 1 = 6, the size the whole text plus null needs.
    char narrow[3];
    // "€" does not fit behind "a": writing stops there, counting goes on.
    EXPECT_EQ(QVXStrEncodeUTF8(narrow, sizeof narrow, L"a\u20acb", QVX_STR_ALL), 6u);
    EXPECT_STREQ(narrow, "a");
    // A null buffer of size 0 only counts, and a null source gives 0.
    EXPECT_EQ(QVXStrEncodeUTF8(nullptr, 0, L"a\u20acb", QVX_STR_ALL), 6u);
    EXPECT_EQ(QVXStrEncodeUTF8(narrow, sizeof narrow, nullptr, QVX_STR_ALL), 0u);

    wchar_t wide[3];
    // 4 characters plus the null need 5; the 3-character buffer holds "ab" and its null.
    EXPECT_EQ(QVXStrDecodeUTF8(wide, 3, "abcd", QVX_STR_ALL), 5u);
    EXPECT_EQ(std::wstring(wide), L"ab");
    EXPECT_EQ(QVXStrDecodeANSI(wide, 3, "ab", QVX_STR_ALL), 2u);
}

TEST(RuntimeReplace, ReplacesEveryMatchOnceFromTheLeft)
{
    auto replace = [](std::string const& text, std::string const& find, std::string const& by) {
        char out[64];
        QVXStrReplace(out, sizeof out, text.data(), text.size(), find.data(), find.size(), by.data(), by.size());
        return std::string(out);
    };
    EXPECT_EQ(replace("a line\r\n", "\r\n", ""), "a line");
    EXPECT_EQ(replace("no match here", "\r\n", ""), "no match here");
    // Matches are taken from the left, and scanning resumes after each one, so "aaaa" gives two
    // matches.
    EXPECT_EQ(replace("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(replace("aaa", "aa", "b"), "ba") << "matches do not overlap";
    EXPECT_EQ(replace("x-y-z", "-", "--"), "x--y--z");
    EXPECT_EQ(replace("text", "", "x"), "text") << "an empty search text matches nothing";

    char small[4];
    // The full result a+++b+++c is 9 characters plus the null, which makes 10. The 4-byte buffer
    // keeps the first 3 characters and a null.
    EXPECT_EQ(QVXStrReplace(small, sizeof small, "a-b-c", QVX_STR_ALL, "-", 1, "+++", 3), 10u);
    EXPECT_STREQ(small, "a++");
}

TEST(RuntimeString, FormatsConvertsAndReplaces)
{
    TQVXString<char> text;
    EXPECT_TRUE(text.IsEmpty());
    // Format replaces the content, while CatFormat and Cat append.
    text.Format("%s=%d", "count", 3);
    text.CatFormat(", %s", "more");
    text.Cat("!");
    EXPECT_STREQ(text.c_str(), "count=3, more!");

    // Parts of the string itself may be appended or set.
    text.Cat(text.c_str(), 5);
    // Appending the first 5 characters of the string itself adds "count" again at the end.
    EXPECT_EQ(text.str(), "count=3, more!count");
    // Index 6 of "count=3, more!count" is '3', and setting from the string's own buffer replaces
    // everything with that one character.
    text.Set(text.c_str() + 6, 1);
    EXPECT_EQ(text.str(), "3");

    TQVXString<wchar_t> wide;
    // SetUTF8 decodes the bytes, and SetANSI back to narrow yields the same bytes here.
    wide.SetUTF8("gr\xc3\xbc\xc3\x9f\x65");
    EXPECT_EQ(wide.str(), L"gr\u00fc\u00dfe");
    TQVXString<char> back;
    back.SetANSI(wide);
    EXPECT_EQ(back.str(), "gr\xc3\xbc\xc3\x9f\x65");

    TQVXString<char> line("one\r\ntwo\r\n");
    line.Replace("\r\n", 2, " ", 1);
    EXPECT_EQ(line.str(), "one two ");
    // A null source gives an empty string.
    TQVXString<char> none(nullptr);
    EXPECT_TRUE(none.IsEmpty());
}

} // namespace
