// Video frames and the sinks the capture sources feed.

#include <memory>

#include "session_fixture.h"

namespace wendrix::testing {
namespace {

TEST(VideoFrame, RefusesWhatIsNoPicture)
{
    // Ten rows of 64 BGRA pixels is 2560 bytes; the 16 spare bytes hold the padded-row case, which
    // needs 9 × 256 + 240 = 2544.
    std::vector<std::uint8_t> const pixels(64 * 4 * 10 + 16);
    struct Case {
        const char* name;
        const std::uint8_t* data;
        std::size_t size;
        int width, height;
        bool copy;
        int stride;
        bool made;
    };
    // Only the first three cases make a frame. The last row needs only width × 4 bytes, not a
    // whole stride. A stride of 100 is shorter than 64 × 4 = 256 and is refused.
    for (Case const& test : {
             Case{"packed", pixels.data(), 64 * 4 * 10, 64, 10, true, 0, true},
             Case{"padded rows", pixels.data(), pixels.size(), 60, 10, true, 64 * 4, true},
             Case{"last row without padding", pixels.data(), 64 * 4 * 9 + 60 * 4, 60, 10, true, 64 * 4, true},
             Case{"no data", nullptr, 100, 5, 5, true, 0, false},
             Case{"too few bytes", pixels.data(), 64 * 4 * 10 - 1, 64, 10, true, 0, false},
             Case{"no width", pixels.data(), pixels.size(), 0, 10, true, 0, false},
             Case{"negative height", pixels.data(), pixels.size(), 64, -1, true, 0, false},
             Case{"too wide", pixels.data(), pixels.size(), 20000, 1, true, 0, false},
             Case{"stride shorter than a row", pixels.data(), pixels.size(), 64, 10, true, 100, false},
             Case{"negative stride", pixels.data(), pixels.size(), 64, 10, true, -256, false},
             Case{"not copied", pixels.data(), pixels.size(), 64, 10, false, 0, false},
         }) {
        // The unique_ptr deletes the frame, since it goes to no sink here.
        std::unique_ptr<ml::IVideoFrame> frame(
            ml::IVideoFrame::CreateFromARGB(test.data, test.size, test.width, test.height, test.copy, test.stride, 0));
        EXPECT_EQ(frame != nullptr, test.made) << test.name;
    }
}

using Sinks = SessionTest;

TEST_F(Sinks, AreHandedOutPerTrackAndWithdrawnWithNull)
{
    FrameSource& first = source;
    FrameSource& other = third;
    open();
    session->SetVideoCaptureListener(&first, "0");
    session->SetVideoCaptureListener(&other, "1");
    ASSERT_NE(first.sink(), nullptr);
    ASSERT_NE(other.sink(), nullptr);
    EXPECT_NE(first.sink(), other.sink()) << "one sink per track";

    // Keeps the old sink to feed it after its track has moved on.
    ml::IVideoFrameSink* const withdrawn = first.sink();
    session->SetVideoCaptureListener(&second, "0");
    EXPECT_EQ(first.sink(), nullptr) << "the track's old source loses its sink";
    ASSERT_NE(second.sink(), nullptr);

    // changes() stays 1: no second sink change for the same source.
    session->SetVideoCaptureListener(&second, "0");
    EXPECT_EQ(second.changes(), 1) << "setting the same source again changes nothing";

    session->SetVideoCaptureListener(nullptr, "1");
    EXPECT_EQ(other.sink(), nullptr);

    // A capture thread may still hold a withdrawn sink: it stays usable and drops what it gets.
    connect();
    ASSERT_TRUE(session->StartLocalStreamSending(false, true));
    auto const picture = quadrants(32, 32);
    // Both the picture and the null frame to the withdrawn sink are dropped, so nothing reaches
    // the peer within 300 ms; the current source on track "0" then gets through.
    withdrawn->OnFrame(ml::IVideoFrame::CreateFromARGB(picture.data(), picture.size(), 32, 32, true, 0, 0));
    withdrawn->OnFrame(nullptr);
    EXPECT_FALSE(peer.waitForFrames(1, 300ms));
    ASSERT_TRUE(second.deliver(picture, 32, 32));
    ASSERT_TRUE(peer.waitForFrames(1));
    EXPECT_EQ(peer.frames()[0].track, "0");
}

TEST_F(Sinks, ASourceMovedToAnotherTrackFeedsOnlyThatOne)
{
    FrameSource& moving = source;
    open();
    session->SetVideoCaptureListener(&moving, "0");
    session->SetVideoCaptureListener(&moving, "1");
    // Two changes, not three: track "1" gave the source its new sink without a null in between.
    EXPECT_EQ(moving.changes(), 2) << "no withdrawal in between: the new sink replaces the old";
    session->SetVideoCaptureListener(nullptr, "0");
    EXPECT_NE(moving.sink(), nullptr) << "withdrawing the old track leaves the source its new sink";

    connect();
    ASSERT_TRUE(session->StartLocalStreamSending(false, true));
    ASSERT_TRUE(moving.deliver(quadrants(32, 32), 32, 32));
    ASSERT_TRUE(peer.waitForFrames(1));
    EXPECT_EQ(peer.frames()[0].track, "1");
}

TEST_F(Sinks, EveryTrackIsEncodedOnItsOwn)
{
    connectWithVideo();
    session->SetVideoCaptureListener(&second, "1");
    // Colour is {blue, green, red}, so track "0" is red at 64 wide and track "1" blue at 96 wide;
    // the widths show each track keeps its own size.
    ASSERT_TRUE(source.deliver(solid(64, 48, {0, 0, 255}), 64, 48));
    ASSERT_TRUE(second.deliver(solid(96, 64, {255, 0, 0}), 96, 64));
    ASSERT_TRUE(peer.waitForFrames(2));
    auto red = peer.lastPicture("0");
    auto blue = peer.lastPicture("1");
    ASSERT_TRUE(red && blue);
    EXPECT_EQ(red->width, 64);
    EXPECT_EQ(blue->width, 96);
    // The tolerance of 16 allows for lossy coding and the colour conversion.
    EXPECT_NEAR(red->at(10, 10).red, 255, 16);
    EXPECT_NEAR(blue->at(10, 10).blue, 255, 16);
}

TEST_F(Sinks, ASessionWithoutVideoHandsOutNone)
{
    // With video off the source gets no sink and sending cannot start.
    open({.videoEnabled = 0});
    session->SetVideoCaptureListener(&source, "0");
    EXPECT_EQ(source.sink(), nullptr);
    EXPECT_FALSE(session->StartLocalStreamSending(false, true));
}

} // namespace
} // namespace wendrix::testing
