#include "service-runtime/settings/build_settings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

// The version is set once, as text; the numbers must spell the same version.
TEST(BuildSettings, VersionNumbersSpellTheVersionText)
{
    const auto numbers = common::util::programVersionNumbers();
    EXPECT_EQ(
        fmt::format("{}.{}.{}.{}", numbers.majorNumber, numbers.minorNumber, numbers.patchNumber, numbers.buildNumber),
        common::util::programVersion());
}

} // namespace
