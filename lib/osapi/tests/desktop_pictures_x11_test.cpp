// Desktop pictures on an X server of the test's own with two monitors side by
// side: each picture painted on its monitor's part of the root window by its
// scaling, kept in the user's store, and what is refused.

#include <cerrno>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "osapi/desktop_pictures.h"
#include "xvfb/picture_file.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

using osapi::DesktopPicture;
using osapi::RgbColor;

constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kBlack = 0;

struct DesktopPicturesTest : ::testing::Test {
    DesktopPicturesTest() { server.twoMonitors(); }

    std::uint32_t pixel(int x, int y)
    {
        const auto bytes = client.read(x, y, 1, 1);
        return (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[1]) << 8) | bytes[0];
    }
    std::string url(std::string const& name) const { return "file://" + (folder / name).string(); }

    fixtures::TempDir folder;
    fixtures::DummyXorg server;
    fixtures::XClient client{server.display()};
    std::filesystem::path store = folder / "home/Library/Preferences/desktop-pictures.json";
    std::unique_ptr<osapi::IDesktopPictures> pictures = osapi::createDesktopPictures(server.display(), store);
};

TEST_F(DesktopPicturesTest, EachMonitorShowsItsPictureByItsScalingAndTheStoreKeepsThem)
{
    ASSERT_TRUE(fixtures::writeSolidPng(folder / "red.png", kRed, 64, 32));
    ASSERT_TRUE(fixtures::writeSolidPng(folder / "small green.png", kGreen, 100, 100));
    EXPECT_EQ(pictures->screens(), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(pictures->picture(1), DesktopPicture{});

    // Stretched over the right monitor; the left one, without a picture, is black.
    client.fill(0x808080, 0, 0, 3840, 1080);
    const DesktopPicture stretched{url("red.png"), {std::nullopt, 1, true}};
    ASSERT_FALSE(pictures->setPicture(1, stretched));
    EXPECT_EQ(pixel(1920, 0), kRed);
    EXPECT_EQ(pixel(3839, 1079), kRed);
    EXPECT_EQ(pixel(100, 100), kBlack);

    // At its own size in the middle of the left monitor, on the fill colour.
    const DesktopPicture centred{"file://" + (folder / "small%20green.png").string(), {RgbColor{0, 0, 255}, 2, {}}};
    ASSERT_FALSE(pictures->setPicture(0, centred));
    EXPECT_EQ(pixel(960, 540), kGreen);
    EXPECT_EQ(pixel(960 - 51, 540), kBlue);
    EXPECT_EQ(pixel(0, 0), kBlue);
    EXPECT_EQ(pixel(2000, 10), kRed);

    // Fitted (the default), keeping the proportions: 2:1 across the monitor's width, centred.
    ASSERT_FALSE(pictures->setPicture(1, DesktopPicture{url("red.png"), {RgbColor{0, 255, 0}, std::nullopt, {}}}));
    EXPECT_EQ(pixel(1920 + 960, 540), kRed);
    EXPECT_EQ(pixel(1920, 540 - 479), kRed);
    EXPECT_EQ(pixel(1920, 10), kGreen);

    // Another program's view of the same store.
    auto again = osapi::createDesktopPictures(server.display(), store);
    EXPECT_EQ(again->picture(0), centred);
    EXPECT_EQ(again->picture(1).options.fillColor, (RgbColor{0, 255, 0}));
}

TEST_F(DesktopPicturesTest, PicturesThatCannotBeShownAreRefusedAndNothingIsStored)
{
    ASSERT_TRUE(fixtures::writeSolidPng(folder / "red.png", kRed, 4, 4));
    fixtures::writeFile(folder / "text.png", "not a picture");
    struct Case {
        const char* name;
        std::uint32_t screen;
        std::string url;
        int error;
    };
    for (auto const& c : {Case{"no such monitor", 2, url("red.png"), ENODEV},
                          Case{"not a file URL", 0, "https://example.com/red.png", EINVAL},
                          Case{"a relative path", 0, "file://red.png", EINVAL},
                          Case{"missing file", 0, url("gone.png"), ENOENT},
                          Case{"not a PNG", 1, url("text.png"), EILSEQ}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pictures->setPicture(c.screen, DesktopPicture{c.url, {}}).value(), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(store));
}

} // namespace
