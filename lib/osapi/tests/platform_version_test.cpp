#include "osapi/platform_version.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(PlatformVersion, TheSettingGivesTheVersionAndAnythingUnreadableTheDefault)
{
    struct Case {
        std::optional<std::string> setting;
        osapi::PlatformVersion expected;
    };
    const Case cases[] = {
        {std::nullopt, {14, 0, 0}},
        {"15", {15, 0, 0}},
        {"15.0", {15, 0, 0}},
        {"15.1.2", {15, 1, 2}},
        {"10.13", {10, 13, 0}},
        {"", {14, 0, 0}},
        {"15.", {14, 0, 0}},
        {".15", {14, 0, 0}},
        {"15.0.1.4", {14, 0, 0}},
        {"15.x", {14, 0, 0}},
        {"-15", {14, 0, 0}},
        {" 15", {14, 0, 0}},
        {"99999999999", {14, 0, 0}},
    };
    for (auto const& c : cases) {
        fixtures::ScopedEnv env("HELMORA_PLATFORM_VERSION", c.setting);
        EXPECT_EQ(osapi::platformVersion(), c.expected) << c.setting.value_or("(unset)");
    }
}

TEST(PlatformVersion, GatesCompareWholeVersions)
{
    fixtures::ScopedEnv env("HELMORA_PLATFORM_VERSION", "14.6.1");
    EXPECT_TRUE(osapi::platformVersionAtLeast({14, 6, 0}));
    EXPECT_TRUE(osapi::platformVersionAtLeast({14, 6, 1}));
    EXPECT_FALSE(osapi::platformVersionAtLeast({14, 10, 0}));
    EXPECT_FALSE(osapi::platformVersionAtLeast({15, 0, 0}));
    EXPECT_EQ(osapi::platformVersion().toString(), "14.6.1");
}
