#include "jsontext/parse.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

std::string nestedArrays(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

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
        document.SetObject(); // whatever was there before goes
        const auto result = jsontext::parse(document, c.text);
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.message(), c.message) << c.name;
        EXPECT_TRUE(document.IsNull()) << c.name;
    }
}

TEST(JsonTextParse, NumbersReadAsTheNearestDoubleAndReadTheSameOnceWrittenBack)
{
    // Numbers RapidJSON's quick reading misses by a unit in the last place.
    const char* const numbers[] = {
        "8888888888888888888888888888888888888888888888888888888888888888888882.5",
        "2.2250738585072011e-308",
        "123456789012345678901234567890.123456789",
    };
    for (const char* number : numbers) {
        rapidjson::Document document;
        ASSERT_TRUE(jsontext::parse(document, number)) << number;
        EXPECT_EQ(document.GetDouble(), std::strtod(number, nullptr)) << number;

        rapidjson::StringBuffer written;
        rapidjson::Writer<rapidjson::StringBuffer> writer(written);
        document.Accept(writer);
        rapidjson::Document again;
        ASSERT_TRUE(jsontext::parse(again, written.GetString())) << written.GetString();
        EXPECT_EQ(again.GetDouble(), document.GetDouble()) << number;
    }
}

TEST(JsonTextParse, TheBoundCanBeChosen)
{
    rapidjson::Document document;
    EXPECT_TRUE(jsontext::parse(document, "[[1]]", 2));
    const auto result = jsontext::parse(document, "[[[1]]]", 2);
    EXPECT_EQ(result.error, jsontext::ParseResult::Error::TooDeep);
    EXPECT_EQ(result.message(), "Nested deeper than 2 levels.");
    EXPECT_EQ(result.offset, 2u); // at the bracket that went too deep
}

} // namespace
