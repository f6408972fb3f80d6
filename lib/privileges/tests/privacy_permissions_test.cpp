// The permission pairs the remote-control process registers, answered
// through the machine's override file.
#include "privileges/privacy_permissions.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(PrivacyPermissions, ChecksAndRequestsFollowTheMachinesAnswer)
{
    fixtures::TempDir root;
    fixtures::ScopedEnv systemRoot("HELMORA_ROOT", root.path().string());
    // With DISPLAY unset there is no display to ask, so the answer comes from the file under the
    // temporary root.
    fixtures::ScopedEnv display("DISPLAY", std::nullopt);
    const auto file = root / "var" / "run" / "helmora" / "privacy-permissions.json";
    std::filesystem::create_directories(file.parent_path());

    struct Case {
        const char* content;
        bool screenRecording;
        bool accessibility;
    };
    const Case cases[] = {
        {"{}", false, false}, // no display to ask
        {R"({"screenRecording":false,"accessibility":false})", false, false},
        {R"({"screenRecording":true,"accessibility":false})", true, false},
        {R"({"screenRecording":true,"accessibility":true})", true, true},
    };
    // Each content overwrites the file before the four calls, and each request must agree with its
    // check every time.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content);
        fixtures::writeFile(file, c.content);
        EXPECT_EQ(common::util::checkScreenRecordingPermission(), c.screenRecording);
        EXPECT_EQ(common::util::requestScreenRecordingPermission(), c.screenRecording);
        EXPECT_EQ(common::util::checkAccessibilityPermission(), c.accessibility);
        EXPECT_EQ(common::util::requestAccessibilityPermission(), c.accessibility);
    }
}
