/*
 * Tests hex formatting of bytes, conversion of UTF-16 text to narrow and wide strings (including
 * input that fails to convert), and ISO 8601 text for seconds since 1970 and for special date-time
 * values.
 */
#include "common/util/conversion.h"
#include "common/util/date_time.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"

using namespace std::string_literals;

TEST(Conversion, StringToHex)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF, 0x1c};
    // The count limits how many bytes are read, so three bytes give six digits. The flag picks
    // upper-case or lower-case letters.
    EXPECT_EQ(conversion::StringToHex(bytes, 3, true), "00ABFF");
    EXPECT_EQ(conversion::StringToHex(bytes, 4, false), "00abff1c");
    EXPECT_EQ(conversion::StringToHex(bytes, 0, true), "");
    // A null pointer with a zero count gives an empty string.
    EXPECT_EQ(conversion::StringToHex(nullptr, 0, false), "");
}

TEST(Conversion, Utf16ToNarrowAndWideText)
{
    struct Case {
        std::u16string text;
        std::string narrow;
        std::wstring wide;
    };
    const Case cases[] = {
        {u"", "", L""},
        {u"plain", "plain", L"plain"},
        // Every character three bytes long in UTF-8.
        {u"\u20AC\u4E2D\uFFFD", "\xE2\x82\xAC\xE4\xB8\xAD\xEF\xBF\xBD", L"\u20AC\u4E2D\uFFFD"},
        // Outside the basic plane: a surrogate pair, one wide character.
        {u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b", L"a\U0001F600b"},
        // The narrow text ends at an embedded NUL; the wide text keeps it.
        {u"ab\0cd"s, "ab", L"ab\0cd"s},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(conversion::cfstring_to_string(c.text), c.narrow) << c.narrow;
        EXPECT_EQ(conversion::cfstring_to_wstring(c.text), c.wide) << c.narrow;
    }
}

TEST(Conversion, InvalidUtf16FailsTheAssertionAndGivesNothing)
{
    fixtures::LogCapture log;
    const std::u16string unpaired = u"ab\xD800" u"cd";
    // An unpaired high surrogate makes each conversion fail its check and return an empty string,
    // so the two calls log two assertion errors.
    EXPECT_EQ(conversion::cfstring_to_string(unpaired), "");
    EXPECT_EQ(conversion::cfstring_to_wstring(unpaired), L"");
    EXPECT_EQ(log.count("assert", "error", "CFStringGetCString check"), 2u);
}

TEST(DateTime, SecondsSince1970InIso8601)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00"},
        {86400, "1970-01-02T00:00:00"},
        {1700000000, "2023-11-14T22:13:20"},
        {951782400, "2000-02-29T00:00:00"},
        {253402300799ULL, "9999-12-31T23:59:59"},
        // Beyond the calendar: not a date-time rather than a wrong one.
        {253402300800ULL, "not-a-date-time"},
        {~0ULL, "not-a-date-time"},
    };
    // Values up to the last second of the calendar's range format normally. The next second and
    // the largest 64-bit value both give not-a-date-time.
    for (auto const& [seconds, text] : cases)
        EXPECT_EQ(datetime::CDateTime::FromSecondsSince1970(seconds).ToISO8601(), text) << seconds;
}

TEST(DateTime, MicrosecondsAndSpecialValues)
{
    using namespace boost::posix_time;
    const auto second = datetime::CDateTime::FromSecondsSince1970(1).time();
    // A fraction is written as six digits after a dot; whole seconds have none.
    EXPECT_EQ(datetime::CDateTime(second + microseconds(250)).ToISO8601(), "1970-01-01T00:00:01.000250");
    // A default CDateTime is not a date-time, and infinite times print as signed infinity.
    EXPECT_EQ(datetime::CDateTime().ToISO8601(), "not-a-date-time");
    EXPECT_EQ(datetime::CDateTime(ptime(pos_infin)).ToISO8601(), "+infinity");
    EXPECT_EQ(datetime::CDateTime(ptime(neg_infin)).ToISO8601(), "-infinity");
}
