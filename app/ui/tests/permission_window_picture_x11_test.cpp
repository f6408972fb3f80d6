// The permission window as the session window opens it: the product's texts
// from the bundle's store, one permission granted.
#include "common-ui/permission_window_controller.h"

#include "fixtures/temp_dir.h"
#include "ui_test_support.h"
#include "window_texts.h"

TEST(PermissionWindowPicture, WithTheProductsTexts)
{
    uitest::useOwnDisplay();
    uitest::application();
    fixtures::ScopedEnv version("HELMORA_PLATFORM_VERSION", "15.0");
    // The texts come from the product's store, just as the session window builds them. Both
    // checked texts must be non-empty, or the picture would show blank labels.
    const auto texts = ZRPermissionWindowController::Texts::fromLocalization(*uitest::productTexts());
    EXPECT_FALSE(texts.permissionWindowLabelText.isEmpty());
    EXPECT_FALSE(texts.acessibilityButtonText.isEmpty());
    ZRPermissionWindowController window("ZRPermissionWindowController", texts);
    window.showWindow();
    window.window()->move(120, 120);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    // The window's title is the permission-window label text.
    EXPECT_EQ(window.window()->windowTitle(), texts.permissionWindowLabelText);
    // One permission, screen recording, is shown as granted before the picture is taken.
    window.updatePermissionView(ZRPermissionWindowController::ScreenRecording, true);
    const auto path = uitest::saveScreenshot("permission-window");
    EXPECT_TRUE(std::filesystem::exists(path));
}
