/*
 * Checks the time helpers against the C library and the system clock: the local UTC offset under
 * several TZ settings, and the current time in milliseconds.
 */
#include "common/util/time.h"

#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

using namespace common::util;

TEST(UtcOffset, IsTheExactOffsetOfTheZone)
{
    // POSIX zone texts: the offset is given west of Greenwich.
    const std::pair<const char*, long> cases[] = {
        {"UTC0", 0},
        {"IST-5:30", 19800},
        {"NPT-5:45", 20700},
        {"NST3:30", -12600},
        {"EST5", -18000},
        {"XYZ-14", 50400},
    };
    // POSIX counts west as positive, so "IST-5:30" is 5.5 hours east: 5.5 × 3600 = 19800 seconds
    // ahead of UTC, and "EST5" gives -18000.
    for (auto const& [zone, expected] : cases) {
        fixtures::ScopedEnv tz("TZ", zone);
        EXPECT_EQ(getUtcOffsetSeconds(), expected) << zone;
    }
    ::tzset();
}

TEST(CurrentTime, IsTheSystemClockInMilliseconds)
{
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Bracketed by two clock reads, so the value must fall between them.
    const auto now = getCurrentTimeInMSecs();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}
