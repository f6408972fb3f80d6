// The display list of X servers of the tests' own: Xvfb's one screen, and
// Xorg's dummy outputs as monitors are added, made primary, named and removed.

#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "xvfb/x_server.h"
#include "osapi/displays.h"

// After the test framework: Xlib's macros (None, Bool) would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

std::uint32_t atom(std::string const& display, const char* name)
{
    ::Display* connection = XOpenDisplay(display.c_str());
    auto const value = XInternAtom(connection, name, False);
    XCloseDisplay(connection);
    return static_cast<std::uint32_t>(value);
}

// Gives the output an EDID that names the product, as a real monitor's does.
void setEdidName(std::string const& display, const char* output, std::string const& name)
{
    std::array<unsigned char, 128> edid{0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    edid[54 + 3] = 0xfc;
    std::memcpy(edid.data() + 54 + 5, (name + "\n").data(), name.size() + 1);
    ::Display* connection = XOpenDisplay(display.c_str());
    ::Window const root = DefaultRootWindow(connection);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(connection, root);
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(connection, resources, resources->outputs[i]);
        if (std::string(info->name) == output)
            XRRChangeOutputProperty(connection, resources->outputs[i], XInternAtom(connection, "EDID", False),
                                    XA_INTEGER, 8, PropModeReplace, edid.data(), edid.size());
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    XSync(connection, False);
    XCloseDisplay(connection);
}

} // namespace

TEST(Displays, XvfbHasOneDisplayThatIsTheMainOne)
{
    fixtures::PrivateXvfb xvfb(1280, 800);
    auto const displays = osapi::createDisplays(xvfb.display())->activeDisplays();
    ASSERT_TRUE(displays.has_value());
    ASSERT_EQ(displays->size(), 1u);
    auto const& only = displays->front();
    EXPECT_EQ(only.bounds, (osapi::DisplayBounds{0, 0, 1280, 800}));
    EXPECT_TRUE(only.isMain); // Xvfb marks no monitor primary: the first is the main one
    EXPECT_EQ(only.productName, "");
    EXPECT_EQ(only.displayId, atom(xvfb.display(), "screen"));
}

TEST(Displays, DummyMonitorsFollowTheLayout)
{
    fixtures::DummyXorg xorg;
    xorg.twoMonitors();
    setEdidName(xorg.display(), "DUMMY1", "HELMORA 24");
    auto const displays = osapi::createDisplays(xorg.display());

    auto list = displays->activeDisplays();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].displayId, atom(xorg.display(), "DUMMY0"));
    EXPECT_EQ((*list)[0].bounds, (osapi::DisplayBounds{0, 0, 1920, 1080}));
    EXPECT_TRUE((*list)[0].isMain);
    EXPECT_EQ((*list)[0].productName, "");
    EXPECT_EQ((*list)[1].displayId, atom(xorg.display(), "DUMMY1"));
    EXPECT_EQ((*list)[1].bounds, (osapi::DisplayBounds{1920, 0, 1920, 1080}));
    EXPECT_FALSE((*list)[1].isMain);
    EXPECT_EQ((*list)[1].productName, "HELMORA 24");

    // The server lists its primary monitor first; ids stay with the monitors.
    ASSERT_TRUE(xorg.xrandr({"--output", "DUMMY1", "--primary"}));
    list = displays->activeDisplays();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].displayId, atom(xorg.display(), "DUMMY1"));
    EXPECT_TRUE((*list)[0].isMain);
    EXPECT_FALSE((*list)[1].isMain);

    ASSERT_TRUE(xorg.xrandr({"--output", "DUMMY1", "--off"}));
    list = displays->activeDisplays();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].displayId, atom(xorg.display(), "DUMMY0"));
    EXPECT_TRUE((*list)[0].isMain);
}

TEST(Displays, AServerThatCannotBeReachedGivesNoList)
{
    EXPECT_FALSE(osapi::createDisplays(":65000")->activeDisplays().has_value());
}
