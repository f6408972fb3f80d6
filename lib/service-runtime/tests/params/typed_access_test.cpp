// Typed reads and writes over the text values.
#include <climits>
#include <limits>

#include <gtest/gtest.h>

#include "service-runtime/params/params.h"
#include "map_layer.h"

using namespace common;
using Level = IParams::AccessLevel;

namespace {

// One text to parse and the value valueAs<T> must give for it.
template <class T>
struct ReadCase {
    const char* text;
    T expected;
};

template <class T>
void expectReads(std::initializer_list<ReadCase<T>> cases)
{
    // An empty layer is enough, because valueAs parses the text it is passed, not a stored entry.
    const MapLayer layer(Level::ReadOnly);
    for (auto const& c : cases)
        EXPECT_EQ(layer.valueAs<T>(c.text), c.expected) << '"' << c.text << '"';
}

} // namespace

TEST(TypedAccess, ReadsAsFormattedStreamInput)
{
    // A bool is read as a number: any non-zero integer is true, while words such as true read no
    // number and give false.
    expectReads<bool>({{"1", true}, {"  1", true}, {"7", true}, {"-1", true}, {"0", false}, {"true", false},
                       {"false", false}, {"", false}, {"yes", false}});
    // Parsing stops at the first character that cannot continue the number, text with no number
    // gives 0, and out-of-range values clamp to the type's limits: 99999999999 reads as INT_MAX.
    expectReads<int>({{"12ab", 12}, {"ab", 0}, {"", 0}, {"  -3", -3}, {"+5", 5}, {"3.9", 3},
                      {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}});
    // A minus sign on an unsigned type gives its maximum, so -1 reads as UINT_MAX, and too large a
    // value clamps there too.
    expectReads<unsigned int>({{"-1", UINT_MAX}, {"5000000000", UINT_MAX}, {"42", 42u}});
    expectReads<unsigned long>({{"-1", ULONG_MAX}, {"18446744073709551615", ULONG_MAX}});
    expectReads<long long>({{"-9223372036854775808", LLONG_MIN}, {"9223372036854775808", LLONG_MAX}});
    expectReads<unsigned long long>({{"18446744073709551615", ULLONG_MAX}});
    expectReads<double>({{"1.5e3x", 1500.0}, {"-0.25", -0.25}, {"abc", 0.0}});
    // A character, not a number.
    expectReads<unsigned char>({{"5", 53}, {" A", 65}, {"", 0}});
}

TEST(TypedAccess, TryGetIsEmptyOnlyWithoutAnEntry)
{
    const MapLayer layer(Level::ReadOnly, {{"Number", "17"}, {"Word", "abc"}, {"Empty", ""}, {"Char", "3"}});
    EXPECT_EQ(layer.tryGetValueAs<int>("Number"), 17);
    // tryGetValueAs is engaged whenever the entry exists, even when nothing parses and the value
    // is 0.
    EXPECT_EQ(layer.tryGetValueAs<int>("Word"), 0) << "engaged although no number";
    EXPECT_EQ(layer.tryGetValueAs<bool>("Empty"), false) << "a single layer has the empty entry";
    // An unsigned char takes the first character, so "3" gives 51.
    EXPECT_EQ(layer.tryGetValueAs<unsigned char>("Char"), 51);
    EXPECT_EQ(layer.tryGetValueAs<unsigned long>("Absent"), std::nullopt);

    Params params;
    // The same entries in a Params stack treat an empty value as no value.
    params.addLayer(std::make_unique<MapLayer>(layer), 1, false);
    EXPECT_EQ(params.tryGetValueAs<bool>("Empty"), std::nullopt) << "for the stack an empty value is none";
    EXPECT_EQ(params.tryGetValueAs<unsigned int>("Number"), 17u);
}

TEST(TypedAccess, WritesDecimalTextAndBooleansAsDigits)
{
    Params params;
    auto layer = MapLayer::make(Level::ReadWrite);
    auto* stored = layer.get();
    params.addLayer(std::move(layer), 2, false);

    // setValueAs writes to the writable layer as decimal text, with booleans as 1 and 0; the map
    // is read back through the pointer kept before the layer was moved in.
    EXPECT_TRUE(params.setValueAs("On", true));
    EXPECT_TRUE(params.setValueAs("Off", false));
    EXPECT_TRUE(params.setValueAs("Negative", -3));
    EXPECT_TRUE(params.setValueAs("Large", 4000000000u));
    EXPECT_EQ(stored->values(), (std::map<std::string, std::string>{
                                    {"On", "1"}, {"Off", "0"}, {"Negative", "-3"}, {"Large", "4000000000"}}));
    EXPECT_EQ(params.tryGetValueAs<bool>("On"), true);
    EXPECT_EQ(params.tryGetValueAs<int>("Negative"), -3);

    Params readOnly;
    readOnly.addLayer(MapLayer::make(Level::ReadOnly), 2, false);
    // With only a read-only layer there is nowhere to write, so setValueAs reports false.
    EXPECT_FALSE(readOnly.setValueAs("On", true));
}
