// The user activity against an X server of the test's own: the screen saver
// does not start while one is held, and does once it is released.
#include "osapi/user_activity.h"

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "xvfb/x_server.h"

// Last: Xlib's macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

using namespace std::chrono_literals;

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

TEST(UserActivity, KeepsTheScreenSaverAwayWhileHeld)
{
    fixtures::PrivateXvfb server(640, 480);
    std::unique_ptr<::Display, DisplayCloser> observer(::XOpenDisplay(server.display().c_str()));
    ASSERT_NE(observer, nullptr);
    // A screen saver that starts after a second of idleness.
    ::XSetScreenSaver(observer.get(), 1, 0, DontPreferBlanking, AllowExposures);
    ::XResetScreenSaver(observer.get());
    ::XSync(observer.get(), False);

    auto activity = osapi::beginUserActivity("support tool", server.display());
    ASSERT_NE(activity, nullptr);
    std::this_thread::sleep_for(2500ms);
    EXPECT_NE(screenSaverState(observer.get()), ScreenSaverOn);

    activity.reset();
    ::XResetScreenSaver(observer.get());
    ::XSync(observer.get(), False);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (screenSaverState(observer.get()) != ScreenSaverOn && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(screenSaverState(observer.get()), ScreenSaverOn);
}

TEST(UserActivity, NoneWithoutADisplay)
{
    EXPECT_EQ(osapi::beginUserActivity("support tool", std::string(":4999")), nullptr);
}

} // namespace
