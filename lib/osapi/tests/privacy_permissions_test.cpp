// The override file, and the answers without a display.
#include "osapi/privacy_permissions.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

using osapi::PrivacyPermission;

namespace {

class PrivacyPermissionsTest : public ::testing::Test {
protected:
    osapi::PrivacyPermissionSettings settings() const { return {std::nullopt, overrideFile}; }

    fixtures::TempDir dir;
    const std::filesystem::path overrideFile = dir / "privacy-permissions.json";
};

} // namespace

TEST_F(PrivacyPermissionsTest, TheOverrideFileDecidesWhatItNames)
{
    struct Case {
        const char* content;
        bool screenRecording;
        bool accessibility;
    };
    // Without a display, whatever the file leaves open is missing.
    const Case cases[] = {
        {R"({"screenRecording":false,"accessibility":false})", false, false},
        {R"({"screenRecording":true})", true, false},
        {R"({"accessibility":true})", false, true},
        {R"({"screenRecording":true,"accessibility":true})", true, true},
        {R"({"screenRecording":"yes","accessibility":1})", false, false},
        {"not json", false, false},
    };
    for (auto const& c : cases) {
        fixtures::writeFile(overrideFile, c.content);
        EXPECT_EQ(osapi::isPermissionGranted(PrivacyPermission::ScreenRecording, settings()), c.screenRecording)
            << c.content;
        EXPECT_EQ(osapi::isPermissionGranted(PrivacyPermission::Accessibility, settings()), c.accessibility)
            << c.content;
    }
}

TEST_F(PrivacyPermissionsTest, AnOverrideOthersMayWriteIsIgnored)
{
    fixtures::writeFile(overrideFile, R"({"screenRecording":true,"accessibility":true})");
    std::filesystem::permissions(overrideFile, std::filesystem::perms(0666));
    EXPECT_FALSE(osapi::isPermissionGranted(PrivacyPermission::ScreenRecording, settings()));
    EXPECT_FALSE(osapi::isPermissionGranted(PrivacyPermission::Accessibility, settings()));
}

TEST_F(PrivacyPermissionsTest, TheMachineOverrideLivesUnderTheSystemRoot)
{
    fixtures::ScopedEnv root("HELMORA_ROOT", dir.path().string());
    fixtures::ScopedEnv display("DISPLAY", std::nullopt);
    const auto file = dir / "var" / "run" / "helmora" / "privacy-permissions.json";
    EXPECT_EQ(osapi::PrivacyPermissionSettings::fromEnvironment().overrideFile, file);
    EXPECT_FALSE(osapi::isPermissionGranted(PrivacyPermission::Accessibility));

    // Missing, then granted, as a test of the permission requests sees it.
    std::filesystem::create_directories(file.parent_path());
    fixtures::writeFile(file, R"({"accessibility":false})");
    EXPECT_FALSE(osapi::isPermissionGranted(PrivacyPermission::Accessibility));
    fixtures::writeFile(file, R"({"accessibility":true})");
    EXPECT_TRUE(osapi::isPermissionGranted(PrivacyPermission::Accessibility));
}
