/*
 * Samples the random generators many times and checks shape, alphabet, range and that no repeats
 * occur in the sample.
 */
#include "common/util/identifiers.h"

#include <cstring>
#include <set>

#include <gtest/gtest.h>

using namespace common::util;

TEST(Guid, IsARandomVersionFourUuid)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto guid = generateGuid();
        ASSERT_EQ(guid.size(), 36u);
        for (std::size_t k = 0; k < guid.size(); ++k) {
            // Hyphens sit at offsets 8, 13, 18 and 23 of the 8-4-4-4-12 layout; every other
            // character must be a lowercase hex digit.
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(guid[k], '-') << guid;
            else
                EXPECT_NE(std::strchr("0123456789abcdef", guid[k]), nullptr) << guid;
        }
        // Offset 14 is the version digit, 4 for random; offset 19 holds the variant bits, so only
        // 8, 9, a or b.
        EXPECT_EQ(guid[14], '4') << guid;
        EXPECT_NE(std::strchr("89ab", guid[19]), nullptr) << guid;
        seen.insert(guid);
    }
    // 200 distinct values mean no repeat across the sample.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(NanoId, DrawsFromTheAlphabet)
{
    EXPECT_EQ(generateNanoId(0), "");
    // An empty alphabet yields an empty id whatever the length asked for.
    EXPECT_EQ(generateNanoId(5, ""), "");
    EXPECT_EQ(generateNanoId(4, "x"), "xxxx");

    // Every character of the default alphabet shows up, and nothing else.
    std::set<char> used;
    for (int i = 0; i < 100; ++i) {
        const auto id = generateNanoId(10);
        ASSERT_EQ(id.size(), 10u);
        used.insert(id.begin(), id.end());
    }
    // The 1000 characters drawn in all must cover the whole default alphabet and include nothing
    // outside it.
    EXPECT_EQ(used, std::set<char>(kDefaultIdAlphabet, kDefaultIdAlphabet + std::strlen(kDefaultIdAlphabet)));
    EXPECT_NE(generateNanoId(16), generateNanoId(16));
}

TEST(RandomNumber, StaysInTheClosedRange)
{
    std::set<std::int32_t> seen;
    for (int i = 0; i < 500; ++i) {
        const auto n = generateRandomNumber(-2, 2);
        ASSERT_GE(n, -2);
        ASSERT_LE(n, 2);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 5u); // both ends included
    EXPECT_EQ(generateRandomNumber(7, 7), 7);
    // Bounds given high to low still yield a value between them.
    const auto swapped = generateRandomNumber(10, 1);
    EXPECT_GE(swapped, 1);
    EXPECT_LE(swapped, 10);
}
