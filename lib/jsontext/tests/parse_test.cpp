/*
 * Checks jsontext::parse on plain JSON, at the depth bound and beyond it, and on numbers. Nesting
 * helpers build texts that are exactly n levels deep, so each bound can be tested at n and at n +
 * 1. Each failing case must leave a null root and the expected English message. Number tests
 * compare the result with strtod and read a written-back document again. They also cover the
 * HugeNumbers retry and reading under a comma-decimal locale.
 */
#include "jsontext/parse.h"

#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "fixtures/temp_dir.h"

namespace {

// Depth 3 gives "[[[]]]"; each '[' opens one level, so the text nests exactly depth levels.
std::string nestedArrays(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Each level wraps the scalar in {"a": ... }, so depth 2 gives {"a":{"a":1}}; the scalar 1 opens
// no level.
std::string nestedObjects(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += R"({"a":)";
    text += "1";
    return text + std::string(depth, '}');
}

TEST(JsonTextParse, ReadsWhatRapidJsonReadsUpToTheBound)
{
    struct Case {
        const char* name;
        std::string text;
        rapidjson::Type type;
    };
    // The NUL case gets an explicit length of 4, so the NUL and the '[' are part of the text;
    // reading stops at the NUL, so the '[' is not reported as trailing garbage. Brackets inside a
    // string never open a level, because only arrays and objects raise the depth.
    const Case cases[] = {
        {"object", R"({"a": [1, "x", null, true, 2.5]})", rapidjson::kObjectType},
        {"bare value", "7", rapidjson::kNumberType},
        {"whitespace around", " \t\n[] \r\n", rapidjson::kArrayType},
        {"a NUL ends the text", std::string("{}\0[", 4), rapidjson::kObjectType},
        {"arrays at the bound", nestedArrays(jsontext::kMaxDepth), rapidjson::kArrayType},
        {"objects at the bound", nestedObjects(jsontext::kMaxDepth), rapidjson::kObjectType},
        {"brackets in a string do not nest", "[\"" + std::string(100000, '[') + "\"]", rapidjson::kArrayType},
    };
    for (auto const& c : cases) {
        rapidjson::Document document;
        // Uses the default bound kMaxDepth (128), so both at-the-bound cases must pass.
        const auto result = jsontext::parse(document, c.text);
        EXPECT_TRUE(result) << c.name << ": " << result.message();
        EXPECT_EQ(result.message(), "") << c.name;
        EXPECT_EQ(document.GetType(), c.type) << c.name;
    }
}

TEST(JsonTextParse, SyntaxErrorsAndDeepTextsAreClearErrorsWithANullRoot)
{
    struct Case {
        const char* name;
        std::string text;
        jsontext::ParseResult::Error error;
        std::string message;
    };
    // "a million open arrays" ends as TooDeep, not as cut-off text, because the 129th '[' breaks
    // the bound before the end of the text is reached.
    const Case cases[] = {
        {"empty", "", jsontext::ParseResult::Error::Syntax, "The document is empty."},
        {"trailing garbage", "[1] x", jsontext::ParseResult::Error::Syntax,
         "The document root must not be followed by other values."},
        {"cut off", R"({"a": )", jsontext::ParseResult::Error::Syntax, "Invalid value."},
        {"arrays one beyond the bound", nestedArrays(jsontext::kMaxDepth + 1), jsontext::ParseResult::Error::TooDeep,
         "Nested deeper than 128 levels."},
        {"objects one beyond the bound", nestedObjects(jsontext::kMaxDepth + 1),
         jsontext::ParseResult::Error::TooDeep, "Nested deeper than 128 levels."},
        // Deep enough to overflow any stack when parsed recursively.
        {"a million open arrays", std::string(1'000'000, '['), jsontext::ParseResult::Error::TooDeep,
         "Nested deeper than 128 levels."},
        {"a million closed arrays", nestedArrays(1'000'000), jsontext::ParseResult::Error::TooDeep,
         "Nested deeper than 128 levels."},
    };
    for (auto const& c : cases) {
        rapidjson::Document document;
        // A new Document is already null; without this, the null check could pass even if parse
        // never touched the root.
        document.SetObject(); // whatever was there before goes
        const auto result = jsontext::parse(document, c.text);
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.message(), c.message) << c.name;
        EXPECT_TRUE(document.IsNull()) << c.name;
    }
}

// Each number must equal what strtod gives, exactly. After the Writer writes it and it is parsed
// again, it must still equal the first reading; a number that drifts by one unit would fail here.
TEST(JsonTextParse, NumbersReadAsTheNearestDoubleAndReadTheSameOnceWrittenBack)
{
    // Numbers RapidJSON's quick reading misses by a unit in the last place,
    // and one its full-precision reading reads out of bounds on.
    const char* const numbers[] = {
        "8888888888888888888888888888888888888888888888888888888888888888888882.5",
        "2.2250738585072011e-308",
        "123456789012345678901234567890.123456789",
        "17.0077771110000000000000000000000000011100111100000000000000e-337",
    };
    for (const char* number : numbers) {
        rapidjson::Document document;
        ASSERT_TRUE(jsontext::parse(document, number)) << number;
        EXPECT_EQ(document.GetDouble(), std::strtod(number, nullptr)) << number;

        // Writes the parsed double back out as text with RapidJSON's Writer.
        rapidjson::StringBuffer written;
        rapidjson::Writer<rapidjson::StringBuffer> writer(written);
        document.Accept(writer);
        rapidjson::Document again;
        ASSERT_TRUE(jsontext::parse(again, written.GetString())) << written.GetString();
        EXPECT_EQ(again.GetDouble(), document.GetDouble()) << number;
    }
}

TEST(JsonTextParse, IntegersGetTheNarrowestTypeAndHugeNumbersReadAsInfinity)
{
    rapidjson::Document document;
    // 4294967295 is UINT32_MAX and stays Uint; 4294967296 needs Uint64. -2147483648 is INT32_MIN
    // and stays Int; -2147483649 needs Int64. 18446744073709551616 overflows uint64 and
    // -9223372036854775809 overflows int64, so from_chars fails on both and they fall through to
    // Double.
    ASSERT_TRUE(jsontext::parse(document, "[0, -0, 4294967295, 4294967296, -2147483648, -2147483649, "
                                          "18446744073709551615, 18446744073709551616, -9223372036854775809, "
                                          "2.5e3, 1.8e308, -1e-400]"));
    auto const& a = document.GetArray();
    // RapidJSON marks an unsigned value that fits in int as Int as well.
    EXPECT_TRUE(a[0].IsUint() && a[0].IsInt() && a[0].GetInt() == 0);
    // from_chars reads "-0" as the integer 0, so it is stored as Int and has no sign.
    EXPECT_TRUE(a[1].IsInt() && a[1].GetInt() == 0);
    EXPECT_TRUE(a[2].IsUint() && !a[2].IsInt() && a[2].GetUint() == 4294967295u);
    EXPECT_TRUE(a[3].IsUint64() && !a[3].IsUint() && a[3].GetUint64() == 4294967296u);
    EXPECT_TRUE(a[4].IsInt() && a[4].GetInt() == INT32_MIN);
    EXPECT_TRUE(a[5].IsInt64() && !a[5].IsInt() && a[5].GetInt64() == -2147483649);
    EXPECT_TRUE(a[6].IsUint64() && a[6].GetUint64() == UINT64_MAX);
    EXPECT_TRUE(a[7].IsDouble() && a[7].GetDouble() == 18446744073709551616.0);
    EXPECT_TRUE(a[8].IsDouble() && a[8].GetDouble() == -9223372036854775809.0);
    EXPECT_TRUE(a[9].IsDouble() && a[9].GetDouble() == 2500.0);
    // Its exponent, 308, is not above the limit, so RapidJSON accepts the text; strtod_l then
    // overflows it to infinity.
    EXPECT_TRUE(a[10].IsDouble() && std::isinf(a[10].GetDouble()));
    // -1e-400 underflows, and strtod_l keeps the sign, giving negative zero.
    EXPECT_TRUE(a[11].IsDouble() && a[11].GetDouble() == 0.0 && std::signbit(a[11].GetDouble()));
    // Still RapidJSON's errors for the rest.
    EXPECT_EQ(jsontext::parse(document, "1e400").code, rapidjson::kParseErrorNumberTooBig);
    // With the default HugeNumbers::Refused, "1e400" stays an error, and other syntax errors are
    // unaffected.
    EXPECT_EQ(jsontext::parse(document, "1.").code, rapidjson::kParseErrorNumberMissFraction);
}

TEST(JsonTextParse, NumbersRefusedAsTooBigReadAsTheNearestDoubleWhenAsked)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // A 1 followed by 400 zeros has more than 308 digits before the point, so it counts as huge.
    const std::string hundredsOfDigits = "1" + std::string(400, '0');
    struct Case {
        const char* name;
        std::string number;
        double value;
        bool negativeZero;
    };
    // "2.5E+0400": the '+' is skipped and the exponent 400 is over 308. "0e400" reads as 0, which
    // to_chars writes as "0"; it becomes "0e0" so it stays a double. The exponent of
    // "-0.000e99999999999" is capped at 100000 while scanning and is still huge; -0.0 becomes
    // "-0e0", which keeps the sign.
    const Case cases[] = {
        {"an exponent beyond a double's", "1e310", kInfinity, false},
        {"negative", "-1e310", -kInfinity, false},
        {"a signed exponent with a leading zero", "2.5E+0400", kInfinity, false},
        {"digits beyond a double's exponent", hundredsOfDigits, kInfinity, false},
        {"a negative one with a fraction", "-" + hundredsOfDigits + ".5", -kInfinity, false},
        {"zero with a huge exponent", "0e400", 0.0, false},
        {"negative zero with a huge exponent", "-0.000e99999999999", 0.0, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // "before" holds number-like text after an escaped quote. The scan skips two characters at
        // a backslash, so the \" does not end the string and 2e999 is not rewritten.
        const std::string text = R"({"before": "1e310 \" 2e999", "n": [)" + c.number + R"(], "after": 7})";
        rapidjson::Document document;
        // The default refuses the text; the call with Read then parses a rewritten copy.
        EXPECT_EQ(jsontext::parse(document, text).code, rapidjson::kParseErrorNumberTooBig);
        ASSERT_TRUE(jsontext::parse(document, text, jsontext::kMaxDepth, jsontext::HugeNumbers::Read));
        auto const& n = document["n"][0];
        ASSERT_TRUE(n.IsDouble());
        EXPECT_EQ(n.GetDouble(), c.value);
        // The sign must be set for negative infinity and for the negative-zero case.
        EXPECT_EQ(std::signbit(n.GetDouble()), c.negativeZero || c.value < 0);
        // Strings and the other members as they were written.
        EXPECT_STREQ(document["before"].GetString(), "1e310 \" 2e999");
        EXPECT_EQ(document["after"].GetInt(), 7);
    }
    // Other errors stay where they are in the text.
    rapidjson::Document document;
    // The huge numbers are rewritten and padded with spaces to their old length. So the "1." error
    // keeps its offset: the last ']', one before the end.
    const std::string broken = "[1e310, -1e999, 1.]";
    const auto result = jsontext::parse(document, broken, jsontext::kMaxDepth, jsontext::HugeNumbers::Read);
    EXPECT_EQ(result.code, rapidjson::kParseErrorNumberMissFraction);
    EXPECT_EQ(result.offset, broken.size() - 1);
    EXPECT_TRUE(document.IsNull());
}

TEST(JsonTextParse, NumbersReadTheSameInAnyLocale)
{
    // A locale whose decimal point is a comma, as the user's may be.
    fixtures::TempDir folder;
    // A locale definition whose decimal point is ','. LOCPATH then lets newlocale find the
    // compiled "comma" locale in the folder.
    fixtures::writeFile(folder / "comma.def",
                        "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    const std::string build = "localedef -c -i '" + (folder / "comma.def").string() + "' -f ANSI_X3.4-1968 '"
                              + (folder / "comma").string() + "' >/dev/null 2>&1";
    (void)std::system(build.c_str()); // warns of the categories it leaves out
    fixtures::ScopedEnv localePath("LOCPATH", folder.path().string());
    const locale_t comma = ::newlocale(LC_NUMERIC_MASK, "comma", nullptr);
    ASSERT_NE(comma, nullptr) << "localedef (package locales) made no locale";
    // uselocale sets the locale of this thread only. strtod stops at the '.' and gives 2.0, which
    // shows the comma locale is in force.
    const locale_t previous = ::uselocale(comma);
    ASSERT_EQ(std::strtod("2.5", nullptr), 2.0); // the locale is in force

    rapidjson::Document document;
    // This must still read 2.5, because parse converts numbers with strtod_l and a "C" locale
    // object.
    const auto result = jsontext::parse(document, "[2.5, 1e-1]");
    ::uselocale(previous);
    ::freelocale(comma);
    // Checked only after the previous locale is restored, so a failed ASSERT cannot leave the
    // comma locale in force.
    ASSERT_TRUE(result);
    EXPECT_EQ(document[0].GetDouble(), 2.5);
    EXPECT_EQ(document[1].GetDouble(), 0.1);
}

TEST(JsonTextParse, TheBoundCanBeChosen)
{
    rapidjson::Document document;
    // With a bound of 2, "[[1]]" nests 2 levels and passes; in "[[[1]]]" the third '[', at index
    // 2, reaches depth 3 and is refused.
    EXPECT_TRUE(jsontext::parse(document, "[[1]]", 2));
    const auto result = jsontext::parse(document, "[[[1]]]", 2);
    EXPECT_EQ(result.error, jsontext::ParseResult::Error::TooDeep);
    EXPECT_EQ(result.message(), "Nested deeper than 2 levels.");
    EXPECT_EQ(result.offset, 2u); // at the bracket that went too deep
}

} // namespace
