/*
 * Checks RetryPause's backoff: next() returns zero for the first attempt, then the starting pause,
 * doubled on each call and capped at the longest, and counts each call as a failure until reset()
 * starts over.
 */
#include "common/util/retry_pause.h"

#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(RetryPause, TheFirstAttemptIsAtOnceThenThePauseDoublesUpToItsLongestUntilASuccess)
{
    common::util::RetryPause pause(100ms, 3s);
    std::vector<std::chrono::milliseconds> pauses;
    for (int i = 0; i < 9; ++i)
        pauses.push_back(pause.next());
    // Doubling from 100ms, 1600ms doubled would be 3200ms, above 3s, so the cap applies from the
    // seventh call on.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{0ms, 100ms, 200ms, 400ms, 800ms, 1600ms, 3s, 3s, 3s}));
    EXPECT_EQ(pause.failures(), 9u);

    pause.reset();
    EXPECT_EQ(pause.failures(), 0u);
    EXPECT_EQ(pause.next(), 0ms);
    EXPECT_EQ(pause.failures(), 1u);
    EXPECT_EQ(pause.next(), 100ms);

    // Never longer than its longest, also at the first pause.
    common::util::RetryPause short_(100ms, 30ms);
    EXPECT_EQ(short_.next(), 0ms);
    // The cap bounds the first nonzero pause too: 100ms exceeds 30ms, so 30ms.
    EXPECT_EQ(short_.next(), 30ms);
    EXPECT_EQ(short_.next(), 30ms);
}
