// The persistence family's JSON forms, its reading rules and its failures.
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#include <rapidjson/document.h>

#include "logcapture/log_capture.h"
#include "common/metrics/record.h"
#include "persistence/json_persistence.h"

namespace {

using Microseconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// A record of one member, as a message wraps a secret.
struct Secret {
    // Everything starts this at "old", so a record read that skips this member or fails on it
    // writes "old" back.
    std::string sensitive;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("sensitive", sensitive);
    }
};

// Two members with zero defaults, used to show that a record is read member by member and that
// members missing from the text keep their values, e.g. {"y":5} gives {"x":0,"y":5}.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("x", x) & persistence::member("y", y);
    }
};

// With no members of its own, it writes as an object holding only the "$" tag when it is a variant
// alternative, as the shape cases show.
struct Empty : persistence::NoMembers {};

// These have no named values, and the cases show enum members read as their underlying integer, so
// the range checked is that of int8_t, uint8_t or int32_t: e8 takes -128 and 127 but not 128.
enum class Small : std::int8_t {};
enum class Byte : std::uint8_t {};
enum class Color : std::int32_t { Red = 0 };

// One member of every kind, starting from values that show whether a failed
// read left them alone.
struct Everything {
    std::string s;
    std::wstring w;
    bool b = false;
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    Small e8{};
    Byte eu8{};
    Color e32{};
    float f = 0;
    double d = 0;
    Point point;
    Secret secret{"old"};
    // A JSON null leaves this as it is, so "kept" survives a null read; only an empty optional
    // writes null.
    boost::optional<std::string> maybe{"kept"};
    // Seeded with one element so a rejected list shows it was left whole: [1,"x"] gives back [7],
    // not [1].
    std::vector<std::int32_t> list{7};
    // A table read merges: names in the text are assigned and "k" stays unless the text names it,
    // e.g. {"a":2} gives {"a":2,"k":1}.
    std::map<std::string, std::int32_t> table{{"k", 1}};
    // Every rejected shape case expects exactly this Point{1,2} back.
    std::variant<Point, Empty> shape{Point{1, 2}};
    // Zero microseconds since the epoch, which writes as "1970-01-01T00:00:00".
    Microseconds when{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        using persistence::member;
        // Members are written in this order, as the compact-write test checks, and each is found
        // by its name when reading.
        archive & member("s", s) & member("w", w) & member("b", b) & member("u8", u8) & member("u16", u16)
                & member("u32", u32) & member("i32", i32) & member("i64", i64) & member("u64", u64)
                & member("e8", e8) & member("eu8", eu8) & member("e32", e32) & member("f", f) & member("d", d)
                & member("point", point) & member("secret", secret) & member("maybe", maybe)
                & member("list", list) & member("table", table) & member("shape", shape) & member("when", when);
    }
};

// The JSON text of one member of an object text.
std::string memberText(std::string const& json, const char* name)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    // Unparsable text or an absent name gives "<missing>", which no case expects, so a member the
    // writer dropped fails the comparison instead of matching.
    if (!document.IsObject() || !document.HasMember(name))
        return "<missing>";
    rapidjson::StringBuffer buffer;
    // A plain Writer gives compact text, the same form as write(), so the cases can compare exact
    // strings such as {"x":0,"y":5}.
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document[name].Accept(writer);
    return buffer.GetString();
}

template <class T>
std::string write(T const& object)
{
    std::string text;
    // A failed write is recorded as a test failure, but the text, left empty, is still returned so
    // the caller's own comparison also reports.
    EXPECT_TRUE(persistence::json_serialize(object, text));
    return text;
}

} // namespace

TEST(JsonPersistence, EachMemberKindAcceptsItsFormAndRejectsOthers)
{
    struct Case {
        const char* member;
        const char* input;
        bool accepted;
        const char* after; // the member's form after the read
    };
    // Each input is one member's value and "after" is that member written back from the object, so
    // a rejected read shows whether the member kept its start: u8 "256" is refused and writes back
    // as 0.
    const Case cases[] = {
        {"s", R"("x")", true, R"("x")"},
        {"s", "5", false, R"("")"},
        {"s", "null", false, R"("")"},
        {"w", R"("a\u00e9")", true, "\"a\xC3\xA9\""},
        {"b", "true", true, "true"},
        {"b", "1", false, "false"},
        {"b", R"("true")", false, "false"},
        {"u8", "255", true, "255"},
        {"u8", "256", false, "0"},
        {"u8", "-1", false, "0"},
        {"u16", "65535", true, "65535"},
        {"u16", "65536", false, "0"},
        {"u16", "-1", false, "0"},
        {"u16", "8080.0", false, "0"},
        {"u32", "4294967295", true, "4294967295"},
        {"u32", "4294967296", false, "0"},
        {"i32", "-2147483648", true, "-2147483648"},
        {"i32", "2147483647", true, "2147483647"},
        {"i32", "2147483648", false, "0"},
        {"i32", "-2147483649", false, "0"},
        {"i32", "1e3", false, "0"},
        {"i32", "2.0", false, "0"},
        {"i32", R"("5")", false, "0"},
        {"i64", "-9223372036854775808", true, "-9223372036854775808"},
        {"i64", "9223372036854775808", false, "0"},
        {"u64", "18446744073709551615", true, "18446744073709551615"},
        {"u64", "-1", false, "0"},
        {"e8", "-128", true, "-128"},
        {"e8", "127", true, "127"},
        {"e8", "128", false, "0"},
        {"eu8", "255", true, "255"},
        {"eu8", "-1", false, "0"},
        {"e32", "42", true, "42"}, // no check against the named values
        {"e32", "2147483648", false, "0"},
        {"f", "1", true, "1.0"},
        {"f", "0.5", true, "0.5"},
        {"f", R"("1")", false, "0.0"},
        {"d", "3", true, "3.0"},
        {"d", "0.1", true, "0.1"},
        {"point", R"({"y":5})", true, R"({"x":0,"y":5})"},
        {"point", "[]", false, R"({"x":0,"y":0})"},
        // A record is read in place: what did read stays.
        {"point", R"({"x":"a","y":3})", false, R"({"x":0,"y":3})"},
        {"secret", R"({"sensitive":"new"})", true, R"({"sensitive":"new"})"},
        {"secret", "{}", true, R"({"sensitive":"old"})"},
        {"secret", R"("new")", false, R"({"sensitive":"old"})"},
        {"maybe", "null", true, R"("kept")"},
        {"maybe", R"("x")", true, R"("x")"},
        {"maybe", "5", false, R"("kept")"},
        {"list", "[1,2]", true, "[1,2]"},
        {"list", "[]", true, "[]"},
        {"list", R"([1,"x"])", false, "[7]"},
        {"list", "{}", false, "[7]"},
        {"table", R"({"a":2})", true, R"({"a":2,"k":1})"},
        {"table", R"({"k":3})", true, R"({"k":3})"},
        {"table", R"({"a":2,"a":3})", true, R"({"a":3,"k":1})"}, // each member assigned in turn
        {"table", R"({"a":2,"b":"x"})", false, R"({"k":1})"},
        {"shape", R"({"x":3,"$":"Point"})", true, R"({"x":3,"y":0,"$":"Point"})"},
        {"shape", R"({"$":"Empty"})", true, R"({"$":"Empty"})"},
        {"shape", R"({"$v":{"x":4},"$":"Point"})", true, R"({"x":4,"y":0,"$":"Point"})"},
        {"shape", R"({"x":3})", false, R"({"x":1,"y":2,"$":"Point"})"},
        {"shape", R"({"$":5})", false, R"({"x":1,"y":2,"$":"Point"})"},
        {"shape", R"({"$":"point"})", false, R"({"x":1,"y":2,"$":"Point"})"},
        {"shape", R"({"$":"Nowhere"})", false, R"({"x":1,"y":2,"$":"Point"})"},
        {"shape", R"({"$v":5,"$":"Empty"})", false, R"({"x":1,"y":2,"$":"Point"})"},
        // A variant changes only when the named alternative read in full.
        {"shape", R"({"x":3,"y":"bad","$":"Point"})", false, R"({"x":1,"y":2,"$":"Point"})"},
        {"when", R"("2021-03-04T05:06:07")", true, R"("2021-03-04T05:06:07")"},
        {"when", R"("2021-13-04T05:06:07")", false, R"("1970-01-01T00:00:00")"},
        {"when", "5", false, R"("1970-01-01T00:00:00")"},
    };
    for (auto const& c : cases) {
        // Wraps the value as e.g. {"u8":256}, so only the member under test is present and every
        // other member keeps its default.
        const std::string input = std::string("{\"") + c.member + "\":" + c.input + "}";
        Everything object;
        EXPECT_EQ(persistence::json_deserialize(input, object), c.accepted) << input;
        // Writing the whole object and taking one member back out checks the stored value through
        // the writer itself, e.g. f read from "1" comes back as "1.0".
        EXPECT_EQ(memberText(write(object), c.member), c.after) << input;
    }
}

TEST(JsonPersistence, WritesMembersInPersistOrderCompactly)
{
    Everything object;
    object.s = "a\"b";
    object.when = Microseconds(std::chrono::microseconds(1'900'000)); // 1.9 s: the fraction is dropped
    // Compact output: no spaces, members in Persist order, the quote in s escaped, floats with a
    // ".0", and the variant as its alternative's members followed by the "$" tag.
    EXPECT_EQ(write(object),
              R"({"s":"a\"b","w":"","b":false,"u8":0,"u16":0,"u32":0,"i32":0,"i64":0,"u64":0,"e8":0,"eu8":0,)"
              R"("e32":0,"f":0.0,"d":0.0,"point":{"x":0,"y":0},"secret":{"sensitive":"old"},"maybe":"kept",)"
              R"("list":[7],"table":{"k":1},"shape":{"x":1,"y":2,"$":"Point"},"when":"1970-01-01T00:00:01"})");

    // An empty optional writes as null, and an alternative with no members leaves only the tag.
    object.maybe.reset();
    object.shape = Empty{};
    const std::string text = write(object);
    EXPECT_EQ(memberText(text, "maybe"), "null");
    EXPECT_EQ(memberText(text, "shape"), R"({"$":"Empty"})");
}

TEST(JsonPersistence, WideStringsTravelAsUtf8)
{
    struct Case {
        std::wstring text;
        std::string utf8;
    };
    // Code points that aren't Unicode scalar values are left out of the UTF-8 instead of failing
    // the write.
    const Case cases[] = {
        {std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
        {std::wstring{L'a', wchar_t(0xD800), L'b'}, "ab"},      // a lone surrogate is dropped
        {std::wstring{L'a', wchar_t(0x110000), L'b'}, "ab"},    // beyond Unicode
        {L"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
    };
    for (auto const& c : cases) {
        Everything object;
        object.w = c.text;
        EXPECT_EQ(memberText(write(object), "w"), "\"" + c.utf8 + "\"");
    }

    Everything read;
    // The literal is split after the hex escape so the escape doesn't swallow the following b as
    // one more hex digit.
    ASSERT_TRUE(persistence::json_deserialize("{\"w\":\"a\xFF" "b\xF0\x9F\x98\x80\"}", read));
    EXPECT_EQ(read.w, (std::wstring{L'a', L'b', wchar_t(0x1F600)})); // the invalid byte is skipped
}

namespace {

// A float, an optional double and a float vector, so a non-finite value can sit at three depths of
// the write.
struct Numbers {
    float f = 0;
    boost::optional<double> d;
    std::vector<float> floats;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("f", f) & persistence::member("d", d) & persistence::member("floats", floats);
    }
};

// Puts Numbers under a variant, so a failure must pass up through the alternative's write.
struct Holder {
    std::variant<Empty, Numbers> held;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("held", held);
    }
};

} // namespace

TEST(JsonPersistence, NaNOrInfinityFailsTheWholeWriteAndLeavesTheOutputAlone)
{
    // Static, so the captureless lambdas below can use them and still convert to plain function
    // pointers.
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        void (*spoil)(Numbers&);
    };
    const Case cases[] = {
        {"float NaN", [](Numbers& n) { n.f = static_cast<float>(nan); }},
        {"float infinity", [](Numbers& n) { n.f = -static_cast<float>(infinity); }},
        {"double in an optional", [](Numbers& n) { n.d = infinity; }},
        {"float in a vector", [](Numbers& n) { n.floats = {1.0f, static_cast<float>(nan)}; }},
    };
    for (auto const& c : cases) {
        Numbers numbers;
        c.spoil(numbers);
        // Seeded so the checks below can see that a failed write leaves the output untouched, not
        // even partly written.
        std::string text = "unchanged";
        EXPECT_FALSE(persistence::json_serialize(numbers, text)) << c.name;
        EXPECT_EQ(text, "unchanged") << c.name;

        // Initialising the variant from a Numbers selects the Numbers alternative.
        Holder holder{numbers}; // through a variant alternative
        EXPECT_FALSE(persistence::json_serialize(holder, text)) << c.name;
        EXPECT_EQ(text, "unchanged") << c.name;
    }
    Numbers fine;
    fine.f = 0.5f;
    // An empty optional double writes as null and an empty vector as [].
    EXPECT_EQ(write(fine), R"({"f":0.5,"d":null,"floats":[]})");
}

namespace {

struct WithNumber {
    // Initialised from 5, so the int alternative is held.
    std::variant<Point, int> value{5};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("value", value);
    }
};

} // namespace

TEST(JsonPersistence, NonObjectAlternativeIsWrappedInDollarV)
{
    WithNumber object;
    const std::string text = write(object);
    // An int has no members to sit beside the tag, so its value goes under "$v"; the tag names the
    // alternative as Point and Empty are named.
    EXPECT_EQ(text, R"({"value":{"$v":5,"$":"int"}})");

    WithNumber read;
    // Starting from the other alternative shows the read switches alternatives by the tag.
    read.value = Point{};
    ASSERT_TRUE(persistence::json_deserialize(text, read));
    ASSERT_TRUE(std::holds_alternative<int>(read.value));
    EXPECT_EQ(std::get<int>(read.value), 5);
}

namespace {

struct WithRequired {
    std::string must;
    std::string may = "default";

    template <class Archive>
    void Persist(Archive& archive)
    {
        // A missing "must" fails the whole read, yet the other members are still read: {"may":"b"}
        // is refused but leaves may as "b".
        archive & persistence::required_member("must", must) & persistence::member("may", may);
    }
};

} // namespace

TEST(JsonPersistence, ReadingRulesForMissingDuplicateAndUnknownMembers)
{
    struct Case {
        const char* input;
        bool accepted;
        const char* must;
        const char* may;
    };
    // For a record the first of two equal names wins, unlike a table, where each is assigned in
    // turn; unknown members, "$" and "$v" included, are ignored, and a non-object root fails and
    // leaves every member alone.
    const Case cases[] = {
        {R"({"must":"a"})", true, "a", "default"},
        {R"({"may":"b"})", false, "", "b"},
        {R"({"must":"a","must":"second","may":"b"})", true, "a", "b"}, // the first of equal names
        {R"({"must":"a","other":[1,{}],"$":"x","$v":1})", true, "a", "default"},
        {"[]", false, "", "default"},
        {R"("text")", false, "", "default"},
        {"5", false, "", "default"},
        {"{\"must\":\"a\"}\0trailing", true, "a", "default"}, // read up to the first NUL
    };
    for (auto const& c : cases) {
        WithRequired object;
        // Building std::string from a const char* stops at the first NUL, so the last case hands
        // over only the object text.
        EXPECT_EQ(persistence::json_deserialize(std::string(c.input), object), c.accepted) << c.input;
        EXPECT_EQ(object.must, c.must) << c.input;
        EXPECT_EQ(object.may, c.may) << c.input;
    }
}

TEST(JsonPersistence, SyntaxErrorsAreLoggedWithTheTextAndOtherFailuresAreNot)
{
    struct Case {
        std::string input;
        std::string logged; // empty: nothing logged
    };
    // Only parse errors log, as one error line with the whole input and the parser's message; the
    // 200 brackets pass the 128-level bound before any other error.
    const Case cases[] = {
        {"", "Unable to convert json: , error: The document is empty."},
        {"{}{}", "Unable to convert json: {}{}, error: The document root must not be followed by other values."},
        {"{\"must\":1,}", "Unable to convert json: {\"must\":1,}, error: Missing a name for object member."},
        {std::string(200, '['), "Unable to convert json: " + std::string(200, '[') + ", error: Nested deeper than 128 levels."},
        {"[1]", ""},
        {"{\"must\":5}", ""},
    };
    for (auto const& c : cases) {
        fixtures::LogCapture log;
        WithRequired object;
        EXPECT_FALSE(persistence::json_deserialize(c.input, object)) << c.input;
        const auto lines = log.lines();
        // An empty expectation means the failure must leave the log untouched, as for an array
        // root or a member of the wrong type.
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << c.input;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.input;
        EXPECT_EQ(lines[0].facility, "json_deserialize");
        EXPECT_EQ(lines[0].level, "error");
        EXPECT_EQ(lines[0].message, c.logged);
    }
}

namespace {

// Runs `work` on a thread with a stack of `bytes`: small enough that a parse
// recursing once per nesting level would overflow it.
void runOnSmallStack(std::size_t bytes, std::function<void()> work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    // A captureless lambda converts to the plain function pointer pthread_create needs; its
    // argument is the address of work.
    auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    // Joining before returning keeps `work`, and what it captures by reference, alive for the
    // whole run.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

} // namespace

TEST(JsonPersistence, DeeplyNestedTextIsRejectedWithoutExhaustingTheStack)
{
    // 100000 levels is far past the 128-level bound.
    constexpr std::size_t depth = 100000;
    const std::string open(depth, '['), close(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i)
        objects += R"({"may":)";
    objects += "1" + std::string(depth, '}');

    // Balanced arrays, unclosed arrays, arrays under a known member, and objects nested through
    // "may": each passes the bound long before the text ends.
    const std::string texts[] = {open + close, open, R"({"may":)" + open + close + "}", objects};
    // Captures the depth errors these texts log.
    fixtures::LogCapture log;
    for (auto const& text : texts) {
        bool read = true;
        bool appended = false;
        // 256 KiB is far below what one recursive frame per level would need for 100000 levels, so
        // both reads must stop at the bound instead of recursing.
        runOnSmallStack(256 * 1024, [&] {
            WithRequired object;
            read = persistence::json_deserialize(text, object);
            std::vector<Point> points;
            appended = persistence::json_array_deserialize(text, points);
        });
        EXPECT_FALSE(read);
        EXPECT_FALSE(appended); // nested beyond the bound, none is read
    }
}

TEST(JsonPersistence, ArrayReadAppendsOneElementPerItemWhateverItsRead)
{
    fixtures::LogCapture log;
    // Starting with one point shows the read appends instead of replacing.
    std::vector<Point> points{{9, 9}};
    // Each item adds one Point even when it reads partly or not at all: the bad x leaves 0 and
    // keeps y as 2, and 5 adds a default point, yet the call succeeds.
    ASSERT_TRUE(persistence::json_array_deserialize(R"([{"x":1},{"x":"bad","y":2},5])", points));
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(write(points), R"([{"x":9,"y":9},{"x":1,"y":0},{"x":0,"y":2},{"x":0,"y":0}])");

    EXPECT_TRUE(persistence::json_array_deserialize(R"({"x":1})", points)); // not an array: nothing to add
    // A syntax error fails and adds nothing.
    EXPECT_FALSE(persistence::json_array_deserialize("[{", points));
    EXPECT_EQ(points.size(), 4u);
    // Unlike json_deserialize, the array read logged nothing for the syntax error above.
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// Writes and reads itself instead of declaring Persist.
struct SelfWriting {
    int value = 0;

    // Writes ten times the value and fails for negatives; FromJSON divides by ten, so 70 reads as
    // 7, and rejects anything but an integer.
    bool ToJSON(rapidjson::Value& json, rapidjson::Document::AllocatorType&) const
    {
        json.SetInt(value * 10);
        return value >= 0;
    }
    bool FromJSON(rapidjson::Value const& json)
    {
        if (!json.IsInt())
            return false;
        value = json.GetInt() / 10;
        return true;
    }
};

} // namespace

TEST(JsonPersistence, SelfWritingTypesAndRecordsShareOneWriteCall)
{
    std::string text;
    // The same call takes a Persist record, a metrics Record and a type with its own ToJSON.
    ASSERT_TRUE(common::util::json_serialize(Point{1, 2}, text));
    EXPECT_EQ(text, R"({"x":1,"y":2})");
    // The Record writes its tag first and then each added pair.
    ASSERT_TRUE(common::util::json_serialize(common::metrics::Record("tag-a").add("n", 3), text));
    EXPECT_EQ(text, R"({"tag":"tag-a","n":3})");
    ASSERT_TRUE(common::util::json_serialize(SelfWriting{4}, text));
    EXPECT_EQ(text, "40");
    // A false from ToJSON fails the write and leaves text at the "40" from the line above.
    EXPECT_FALSE(common::util::json_serialize(SelfWriting{-1}, text));
    EXPECT_EQ(text, "40");

    // Inside the family's containers too.
    EXPECT_EQ(write(std::vector<SelfWriting>{{1}, {2}}), "[10,20]");
    SelfWriting read;
    ASSERT_TRUE(persistence::json_deserialize("70", read));
    EXPECT_EQ(read.value, 7);
}
