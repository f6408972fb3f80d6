// A capture thread's view of its connection, on an Xvfb of the test's own:
// the grab and the events that arrive with it.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "xvfb/x_client.h"
#include "xvfb/x_server.h"
// Last: Xlib's macros (None, Bool) would break the headers above.
#include "x11/screen_grabber.h"

namespace {

using fixtures::XClient;
using osapi::x11::Connection;
using osapi::x11::ScreenGrabber;

// A screen of 64x48, a client that draws on it, and a capture thread's
// connection and grabber.
class ScreenGrabberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(connection);
        grabber = ScreenGrabber::create(*connection);
        ASSERT_TRUE(grabber);
    }

    fixtures::PrivateXvfb xvfb{64, 48};
    XClient client{xvfb.display()};
    std::unique_ptr<Connection> connection = Connection::open(xvfb.display());
    std::unique_ptr<ScreenGrabber> grabber;
};

TEST_F(ScreenGrabberTest, AChangeThatArrivesWhileAGrabWaitsForItsPictureIsStillSeen)
{
    auto const image = grabber->createImage(64, 48);
    ASSERT_TRUE(image);
    grabber->takeEvents([](osapi::DisplayBounds const&) {});

    // The server has drawn (the client waits for it) before the grab is
    // asked for: the damage event comes in ahead of the grab's reply and is
    // read with it, after which the connection itself has nothing to read.
    client.fill(0xff0000, 8, 4, 16, 12);
    ASSERT_TRUE(grabber->grab(*image, 0, 0, false));
    EXPECT_TRUE(grabber->eventsQueued());
    std::vector<osapi::DisplayBounds> damaged;
    grabber->takeEvents([&](osapi::DisplayBounds const& area) { damaged.push_back(area); });
    ASSERT_FALSE(damaged.empty());
    EXPECT_EQ(damaged.front().x, 8);
    EXPECT_EQ(damaged.front().y, 4);
    // And the picture shows the change.
    auto const* pixel = image->data() + 6 * image->bytesPerRow() + 10 * 4;
    EXPECT_EQ(pixel[2], 0xff);
    EXPECT_EQ(pixel[1], 0x00);
}

TEST_F(ScreenGrabberTest, ARectangleOffTheScreenIsNotReadAndLeavesNoErrorBehind)
{
    auto const image = grabber->createImage(32, 32);
    ASSERT_TRUE(image);
    EXPECT_FALSE(grabber->grab(*image, 48, 40, false));
    // The refusal was the grab's: the next request's check does not see it.
    EXPECT_EQ(connection->sync(), 0);
    EXPECT_TRUE(grabber->grab(*image, 0, 0, false));
}

} // namespace
