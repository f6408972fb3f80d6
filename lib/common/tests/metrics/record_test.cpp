/*
 * Tests common::metrics::Record in its JSON form from common::util::json_serialize, its toMessage
 * text, reading JSON back with parseRecord, and how LocalSocketMetricsCollector hands records to a
 * logger. The JSON puts tag first and then the values sorted by key, while the message form quotes
 * every value. parseRecord accepts only objects with a string tag, can report why it failed
 * through an optional error string, and skips boolean and array members.
 */
#include "common/metrics/record.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/json/json_serialize.h"

using common::metrics::Record;
using common::metrics::Value;

namespace {

// Serializes and parses back. EXPECT rather than ASSERT is used because gtest's ASSERT macros only
// work in functions returning void, so a failure still returns whatever was parsed. The JSON is
// streamed with a parse failure.
Record roundTrip(Record const& record)
{
    std::string json;
    EXPECT_TRUE(common::util::json_serialize(record, json));
    Record back;
    EXPECT_TRUE(common::metrics::parseRecord(json, back)) << json;
    return back;
}

} // namespace

TEST(MetricRecord, MessageAndJsonForms)
{
    struct Case {
        const char* name;
        Record record;
        const char* json;
        const char* message;
    };
    // Keys added as zeta, alpha, mid come out as alpha, mid, zeta in both forms. A float 0.1
    // widens to double and prints as 0.10000000149011612 in JSON, while the message keeps 0.1.
    const Case cases[] = {
        {"no values", Record("health-ui-connected"), R"({"tag":"health-ui-connected"})", "tag=health-ui-connected"},
        {"values in key order", Record("t").add("zeta", 1).add("alpha", std::string("x y")).add("mid", 2u),
         R"({"tag":"t","alpha":"x y","mid":2,"zeta":1})", R"(tag=t, alpha="x y", mid="2", zeta="1")"},
        {"float widened", Record("t").add("f", 0.1f), R"({"tag":"t","f":0.10000000149011612})", R"(tag=t, f="0.1")"},
        {"double", Record("t").add("d", 2.5), R"({"tag":"t","d":2.5})", R"(tag=t, d="2.5")"},
        {"64-bit", Record("t").add("n", -5000000000LL).add("u", 18000000000000000000ULL),
         R"({"tag":"t","n":-5000000000,"u":18000000000000000000})", R"(tag=t, n="-5000000000", u="18000000000000000000")"},
    };
    for (auto const& c : cases) {
        std::string json;
        EXPECT_TRUE(common::util::json_serialize(c.record, json)) << c.name;
        EXPECT_EQ(json, c.json) << c.name;
        EXPECT_EQ(c.record.toMessage(), c.message) << c.name;
    }
}

TEST(MetricRecord, ReadingBackPicksTheNarrowestKind)
{
    // Unsigned 5 must come back as an unsigned 32-bit Value and -7 as int. Only magnitudes beyond
    // 32 bits keep a 64-bit kind, and the float 0.5 comes back as a double.
    const Record back = roundTrip(Record("t")
                                      .add("small", 5ULL)
                                      .add("negative", -7LL)
                                      .add("veryNegative", -5000000000LL)
                                      .add("big", 5000000000ULL)
                                      .add("half", 0.5f)
                                      .add("text", std::string("s")));
    EXPECT_EQ(back.tag, "t");
    EXPECT_EQ(back.values.at("small"), Value(5u));
    EXPECT_EQ(back.values.at("negative"), Value(-7));
    EXPECT_EQ(back.values.at("veryNegative"), Value(-5000000000LL));
    EXPECT_EQ(back.values.at("big"), Value(5000000000ULL));
    EXPECT_EQ(back.values.at("half"), Value(0.5));
    EXPECT_EQ(back.values.at("text"), Value(std::string("s")));
}

TEST(MetricRecord, OnlyObjectsWithAStringTagAreRecords)
{
    // Rejected in turn are: an object without a tag, a numeric tag, an array, a bare string, and
    // malformed text.
    for (const char* text : {R"({"a":1})", R"({"tag":5})", R"([1,2])", R"("tag")", "{broken"}) {
        Record record;
        EXPECT_FALSE(common::metrics::parseRecord(text, record)) << text;
    }
    std::string error;
    Record record;
    EXPECT_FALSE(common::metrics::parseRecord("{broken", record, &error));
    EXPECT_FALSE(error.empty());
    // A million opening brackets must stop at the nesting limit with exactly this message, instead
    // of recursing through them all.
    EXPECT_FALSE(common::metrics::parseRecord(std::string(1'000'000, '['), record, &error));
    EXPECT_EQ(error, "Nested deeper than 128 levels.");
    // Boolean and array members do not fail the parse; they are just not kept as values.
    EXPECT_TRUE(common::metrics::parseRecord(R"({"tag":"x","flag":true,"list":[1]})", record, &error));
    EXPECT_TRUE(record.values.empty());
}

TEST(MetricRecord, CollectorLogsInfoAndErrorRecords)
{
    struct RecordingLogger : common::ILogger {
        void log(common::LogLevel, std::string const&) override {}
        void log(common::LogLevel level, Record const& record) override { seen.emplace_back(level, record.toMessage()); }
        void logWithCooldown(std::chrono::milliseconds, common::LogLevel, std::string const&) override {}
        common::LogLevel getLevel() const override { return common::LogLevel::trace; }
        std::vector<std::pair<common::LogLevel, std::string>> seen;
    } logger;
    // The collector sends its records to this logger. addRecord is expected at info and
    // addErrorRecord at error, and both are read after flush().
    common::metrics::LocalSocketMetricsCollector collector(&logger);
    Record record("a");
    record.add("k", 1);
    // A copy goes to addRecord so that the original can still be moved into addErrorRecord.
    collector.addRecord(Record(record));
    collector.addErrorRecord(std::move(record));
    collector.flush();
    ASSERT_EQ(logger.seen.size(), 2u);
    EXPECT_EQ(logger.seen[0], std::make_pair(common::LogLevel::info, std::string(R"(tag=a, k="1")")));
    EXPECT_EQ(logger.seen[1], std::make_pair(common::LogLevel::error, std::string(R"(tag=a, k="1")")));
}
