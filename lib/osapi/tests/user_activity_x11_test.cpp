// The user activity against an X server of the test's own: the screen saver is
// suspended while one is held, and only then.
#include "osapi/user_activity.h"

#include <memory>

#include <gtest/gtest.h>

#include "xvfb/x_server.h"

// Last: Xlib's macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

struct DisplayCloser {
    void operator()(::Display* display) const { ::XCloseDisplay(display); }
};

// The screen saver's state as another client of the server sees it.
int screenSaverState(::Display* display)
{
    XScreenSaverInfo* info = ::XScreenSaverAllocInfo();
    ::XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    const int state = info->state;
    ::XFree(info);
    return state;
}

TEST(UserActivity, SuspendsTheScreenSaverWhileHeld)
{
    fixtures::PrivateXvfb server(640, 480);
    std::unique_ptr<::Display, DisplayCloser> observer(::XOpenDisplay(server.display().c_str()));
    ASSERT_NE(observer, nullptr);
    // A screen saver that would start after a minute of idleness.
    ::XSetScreenSaver(observer.get(), 60, 0, DontPreferBlanking, AllowExposures);
    ::XSync(observer.get(), False);
    ASSERT_NE(screenSaverState(observer.get()), ScreenSaverDisabled);

    auto activity = osapi::beginUserActivity("support tool", server.display());
    ASSERT_NE(activity, nullptr);
    EXPECT_EQ(screenSaverState(observer.get()), ScreenSaverDisabled);

    activity.reset();
    EXPECT_NE(screenSaverState(observer.get()), ScreenSaverDisabled);
}

TEST(UserActivity, NoneWithoutADisplay)
{
    EXPECT_EQ(osapi::beginUserActivity("support tool", std::string(":4999")), nullptr);
}

} // namespace
