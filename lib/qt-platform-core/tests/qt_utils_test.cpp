// The system time zone's readable name.

#include "qt-platform-core/qt_utils.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

// Each case sets TZ for one loop iteration. Both expected names are standard-time names, since
// getTimeZone asks for StandardTime whatever the season.
TEST(QtUtils, TheTimeZoneIsTheZonesStandardTimeName)
{
    struct Case {
        char const* zone;
        char const* name;
    };
    for (auto [zone, name] : {Case{"Europe/Berlin", "Central European Standard Time"},
                              Case{"America/New_York", "Eastern Standard Time"}}) {
        fixtures::ScopedEnv tz("TZ", zone);
        EXPECT_EQ(QtUtils::getTimeZone(), name) << zone;
    }
}
