// The second back-end's display object against a fake capture service.

#include "rc/display_info_pooled_stream.h"

#include <thread>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "rc/surface_mixer.h"
#include "support/fake_screens.h"
#include "support/recording_sink.h"
#include "support/sink_state.h"

namespace {

// The id the fake service must list for a lookup to succeed, and the one that appears in the
// logged texts.
constexpr std::uint32_t kDisplayId = 5;

class PooledStreamTest : public ::testing::Test {
protected:
    std::unique_ptr<rc::DisplayInfoPooledStream> display(bool drawCursor = false)
    {
        // The setting is stored in the fixture member before construction, and that member is what
        // is handed to the display object.
        drawMouseCursor = drawCursor;
        return std::make_unique<rc::DisplayInfoPooledStream>(mixer, drawMouseCursor, kDisplayId, 1, "Panel",
                                                             osapi::DisplayBounds{0, 0, 4, 2}, false, service,
                                                             allMonitorsSelected);
    }

    SharedSinkReset sinkState;
    fixtures::LogCapture log;
    FakeCaptureStreams service;
    rc::SurfaceMixer mixer;
    rc::AtomicFlag allMonitorsSelected;
    bool drawMouseCursor = false;
    RecordingSink sink;
};

} // namespace

TEST_F(PooledStreamTest, TheDisplayIsLookedUpOnTheServiceAndCapturedAtAThirtiethOfASecond)
{
    // Id 5 is listed twice with different bounds, beside another display; the stream must take the
    // later entry.
    service.content = std::vector<osapi::ShareableDisplay>{
        {kDisplayId, {0, 0, 100, 100}}, {9, {0, 0, 8, 8}}, {kDisplayId, {0, 0, 4, 2}}};
    auto const made = display(true);
    ASSERT_TRUE(made->InitThisMonitor());
    // The lookup on the service runs on a thread other than the test's.
    EXPECT_NE(service.lookupThread, std::this_thread::get_id());
    ASSERT_EQ(service.streams.size(), 1u);
    auto const& stream = *service.streams.back();
    EXPECT_EQ(stream.display.bounds, (osapi::DisplayBounds{0, 0, 4, 2})); // the last match
    EXPECT_EQ(stream.configuration.width, 4u);
    EXPECT_EQ(stream.configuration.height, 2u);
    // The interval is 1/30 s whatever frame rate the display has; the size comes from the 4x2
    // bounds and the cursor from the setting.
    EXPECT_DOUBLE_EQ(stream.configuration.minimumFrameInterval.count(), 1.0 / 30);
    EXPECT_TRUE(stream.configuration.showsCursor);
    EXPECT_TRUE(log.has("DisplayInfo", "info", "Monitor ID: 5 W: 4 H: 2, DisplayId: 5"));
}

TEST_F(PooledStreamTest, ALookupThatFindsNothingMakesNoStream)
{
    struct Case {
        std::optional<std::vector<osapi::ShareableDisplay>> content;
        const char* logged;
    };
    // No content at all and content without id 5 fail with different errors; a later refusal by
    // the service to take the output handler fails too, and no case leaves a stream.
    const Case cases[] = {
        {std::nullopt, "No shareable content found."},
        {std::vector<osapi::ShareableDisplay>{{9, {0, 0, 8, 8}}}, "Couldn't find display with Id: 5"},
    };
    for (auto const& c : cases) {
        service.content = c.content;
        auto const made = display();
        EXPECT_FALSE(made->InitThisMonitor());
        EXPECT_FALSE(made->IsStreaming());
        EXPECT_TRUE(log.has("DisplayInfo", "error", c.logged)) << c.logged;
    }
    service.content = std::vector<osapi::ShareableDisplay>{{kDisplayId, {0, 0, 4, 2}}};
    service.refuse = true;
    EXPECT_FALSE(display()->InitThisMonitor());
    EXPECT_TRUE(log.has("DisplayInfo", "error", "Couldn't add output handler"));
}

TEST_F(PooledStreamTest, AnOldStreamStopsBeforeItsReplacementAndPicturesReachTheSink)
{
    service.content = std::vector<osapi::ShareableDisplay>{{kDisplayId, {0, 0, 4, 2}}};
    auto const made = display();
    made->isSelected = true;
    ASSERT_TRUE(made->InitThisMonitor());
    // A second init stops the old stream once and releases it before making the new one.
    auto const old = service.streams.back();
    ASSERT_TRUE(made->InitThisMonitor());
    EXPECT_EQ(old->stops, 1);
    EXPECT_TRUE(old->released);

    // Attaching a sink starts the current stream exactly once.
    made->OnVideoFrameSinkChange(&sink);
    auto const current = service.streams.back();
    EXPECT_EQ(current->starts, 1);
    // Rows of 32 bytes hold 4 pixels of 4 bytes, so 16 bytes of each row are padding; the sink
    // must get the packed 32 bytes of the 4x2 picture.
    service.deliver(*current, TestImage(4, 2, 0xff112233, 32));
    auto const picture = sink.waitFor([](auto const&) { return true; });
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixels, TestImage(4, 2, 0xff112233).bytes);
    EXPECT_TRUE(log.has("DisplayInfo", "info", "Screen capture started successfully."));

    int const stops = current->stops;
    // A stop without release keeps the stream, so IsStreaming stays true; after the releasing stop
    // there is nothing left to start.
    made->StopScreenCapture(false);
    EXPECT_EQ(current->stops, stops + 1);
    EXPECT_TRUE(made->IsStreaming());
    made->StopScreenCapture(true);
    EXPECT_FALSE(made->IsStreaming());
    EXPECT_FALSE(made->StartScreenCapture());
}
