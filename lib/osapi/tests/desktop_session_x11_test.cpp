#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "osapi/desktop_session.h"

// The test display was started by the user that runs the tests.
TEST(DesktopSessionDisplay, TheOwnerOfTheDisplayInDisplayIsAtTheConsole)
{
    fixtures::TempDir root; // no session file there
    fixtures::ScopedEnv systemRoot("HELMORA_ROOT", root.path().string());
    const auto state = osapi::createDesktopSession()->state();
    ASSERT_TRUE(state.consoleUser.has_value());
    EXPECT_EQ(state.consoleUser->uid, ::geteuid());
    EXPECT_FALSE(state.locked);
    EXPECT_FALSE(state.atLoginWindow);
}
