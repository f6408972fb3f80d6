// The first back-end's display object against a fake display-stream queue:
// what it asks of the stream, and what becomes of each report.

#include "rc/display_info_serial_stream.h"

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "rc/surface_mixer.h"
#include "support/fake_screens.h"
#include "support/recording_sink.h"
#include "support/sink_state.h"

namespace {

using Status = osapi::DisplayStreamFrameStatus;
// Appears in the expected log texts below.
constexpr std::uint32_t kDisplayId = 77;

class SerialStreamTest : public ::testing::Test {
protected:
    SerialStreamTest()
    {
        // Trace level, so the debug entries checked below are captured.
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    }

    // Defaults: 30 a second, no cursor, a 4x3 display at (100, 50).
    std::unique_ptr<rc::DisplayInfoSerialStream> display(std::uint64_t frameRate = 30, bool drawCursor = false,
                                                         osapi::DisplayBounds bounds = {100, 50, 4, 3})
    {
        drawMouseCursor = drawCursor;
        return std::make_unique<rc::DisplayInfoSerialStream>(mixer, drawMouseCursor, kDisplayId, 0, "Panel", bounds,
                                                             true, frameRate, queue, allMonitorsSelected);
    }

    // A display with a running stream and a sink.
    std::unique_ptr<rc::DisplayInfoSerialStream> streaming()
    {
        auto made = display();
        // Selected, so pictures go straight to the sink; attaching the sink starts the stream
        // once.
        made->isSelected = true;
        EXPECT_TRUE(made->InitThisMonitor());
        made->OnVideoFrameSinkChange(&sink);
        EXPECT_EQ(queue.streams.back()->starts, 1);
        return made;
    }

    SharedSinkReset sinkState;
    fixtures::LogCapture log;
    FakeDisplayStreamQueue queue;
    rc::SurfaceMixer mixer;
    rc::AtomicFlag allMonitorsSelected;
    bool drawMouseCursor = false;
    RecordingSink sink;
};

} // namespace

TEST_F(SerialStreamTest, TheStreamIsMadeForTheDisplayAtTheFrameRate)
{
    struct Case {
        std::uint64_t frameRate;
        bool drawCursor;
        double minimumFrameTime;
    };
    // The expected times pass through float to carry the same rounding as the stream's setting,
    // e.g. 1/30 as a float differs from the double 1/30 in its low digits; a rate of 0 gives 0, no
    // minimum.
    const Case cases[] = {
        {30, false, static_cast<float>(1.0 / 30)}, {60, true, static_cast<float>(1.0 / 60)}, {0, false, 0.0}};
    for (auto const& c : cases) {
        auto const made = display(c.frameRate, c.drawCursor);
        ASSERT_TRUE(made->InitThisMonitor());
        auto const& settings = queue.streams.back()->settings;
        EXPECT_DOUBLE_EQ(settings.minimumFrameTime.count(), c.minimumFrameTime) << c.frameRate;
        EXPECT_EQ(settings.showCursor, c.drawCursor);
        EXPECT_EQ(settings.bounds, (osapi::DisplayBounds{100, 50, 4, 3}));
        EXPECT_TRUE(made->IsStreaming());
        // Released after each case so the next init makes a new stream.
        made->StopScreenCapture(true);
    }
}

TEST_F(SerialStreamTest, PaddedRowsReachTheSinkPackedAndANewSizeGoesThroughToo)
{
    auto const made = streaming();
    auto& stream = *queue.streams.back();
    // A row stride of 28 bytes, 16 of pixels and 12 of padding; the pixel set at (3, 2), the last
    // of the last row, sits at bytes 44 to 47 of the packed picture, where unstripped padding
    // would put other bytes.
    TestImage padded(4, 3, 0xff102030, 4 * 4 + 12);
    padded.set(3, 2, 0xffabcdef);
    queue.picture(stream, padded);
    auto const first = sink.waitFor([](auto const&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 4);
    EXPECT_EQ(first->height, 3);
    TestImage packed(4, 3, 0xff102030);
    packed.set(3, 2, 0xffabcdef);
    EXPECT_EQ(first->pixels, packed.bytes);

    TestImage larger(6, 2, 0xff405060);
    // A 6x2 picture on the same stream, with no new init, reaches the sink at its new size.
    queue.picture(stream, larger);
    auto const second = sink.waitFor([](auto const& p) { return p.width == 6; });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pixels, larger.bytes);
}

TEST_F(SerialStreamTest, WithoutASinkFramesAreDroppedAndTheFirstFrameCountsWhenOneArrives)
{
    auto const made = display();
    made->isSelected = true;
    made->InitThisMonitor();
    made->StartScreenCapture();
    auto& stream = *queue.streams.back();
    TestImage image(4, 3, 0xff000000);
    // Five pictures with no sink give a single error entry and no first-frame entry.
    for (int i = 0; i < 5; ++i)
        queue.picture(stream, image);
    EXPECT_EQ(log.count("DisplayInfo", "error", "Frame could not be sent. Sink is not available. Display Id: 77"), 1u);
    EXPECT_FALSE(log.has("DisplayInfo", "info", "tag=healthy-first-frame-sent"));

    made->OnVideoFrameSinkChange(&sink);
    auto& restarted = *queue.streams.back(); // the same stream, stopped and started again
    // Once the sink arrives, all three pictures reach it and the first-frame entry is written
    // once.
    for (int i = 0; i < 3; ++i)
        queue.picture(restarted, image);
    EXPECT_EQ(sink.count(), 3u);
    EXPECT_EQ(log.count("DisplayInfo", "info", "tag=healthy-first-frame-sent, version=\"5.14.0.1361\""), 1u);
}

TEST_F(SerialStreamTest, TheAllMonitorsSelectionFeedsTheMixerWhateverTheDisplaysOwnSelection)
{
    auto const made = streaming();
    made->isSelected = false;
    // With the all-monitors flag set, pictures go to the mixer and not to the sink, even though
    // the display itself is not selected.
    allMonitorsSelected = true;
    TestImage image(4, 3, 0xff00ff00);
    queue.picture(*queue.streams.back(), image);
    EXPECT_EQ(sink.count(), 0u);
    // The mixer then holds a merged frame.
    EXPECT_TRUE(mixer.extractMergedFrame());
}

TEST_F(SerialStreamTest, StartAndStopFollowTheStreamsState)
{
    auto const made = display();
    // Before any init there is no stream to start, and a releasing stop is a no-op.
    EXPECT_FALSE(made->StartScreenCapture());
    EXPECT_TRUE(log.has("DisplayInfo", "error", "Screen capture could not start, stream is not available"));
    made->StopScreenCapture(true); // nothing to stop

    ASSERT_TRUE(made->InitThisMonitor());
    auto& stream = *queue.streams.back();
    EXPECT_TRUE(made->StartScreenCapture());
    // Already running is success: the picture of all keeps a running display.
    EXPECT_TRUE(made->StartScreenCapture());
    EXPECT_TRUE(log.has("DisplayInfo", "debug", "Screen capture is already running."));
    // Only one start reaches the stream.
    EXPECT_EQ(stream.starts, 1);

    made->StopScreenCapture(false); // waits for the stream's stopped report
    EXPECT_TRUE(log.has("DisplayInfo", "debug", "Frame stopped. DisplayId: 77"));
    // Stopped but not released, the stream is kept.
    EXPECT_TRUE(made->IsStreaming());
    made->StopScreenCapture(true); // not running: no second stop, but released
    EXPECT_EQ(stream.stops, 1);
    EXPECT_FALSE(made->IsStreaming());
    EXPECT_TRUE(stream.released);

    // The fake's start fails with code 1000 for every stream, so a successful init is followed by
    // a failed start.
    queue.startErrorFor = [](auto const&) { return 1000; };
    ASSERT_TRUE(made->InitThisMonitor());
    EXPECT_FALSE(made->StartScreenCapture());
    EXPECT_TRUE(log.has("DisplayInfo", "error", "Display stream start failed. Error: 1000"));
}

TEST_F(SerialStreamTest, AnotherInitReplacesTheStreamAndARefusalLeavesNone)
{
    auto const made = streaming();
    auto const first = queue.streams.back();
    // Init over a running stream stops and releases it first.
    ASSERT_TRUE(made->InitThisMonitor());
    EXPECT_TRUE(log.has("DisplayInfo", "info", "There is a valid stream, stop it before."));
    EXPECT_EQ(first->stops, 1);
    EXPECT_TRUE(first->released);

    queue.refuse = true;
    // When the queue refuses, the display is left with no stream.
    EXPECT_FALSE(made->InitThisMonitor());
    EXPECT_TRUE(log.has("DisplayInfo", "error", "Could not create stream. Display Id: 77"));
    EXPECT_FALSE(made->IsStreaming());
}

TEST_F(SerialStreamTest, AWithdrawnSinkReleasesTheStreamAndANewOneFindsNone)
{
    auto const made = streaming();
    auto const stream = queue.streams.back();
    // Withdrawing the sink releases the stream, so a later sink finds nothing to start until the
    // next init.
    made->OnVideoFrameSinkChange(nullptr);
    EXPECT_TRUE(stream->released);
    EXPECT_FALSE(made->IsStreaming());
    made->OnVideoFrameSinkChange(&sink);
    EXPECT_TRUE(log.has("DisplayInfo", "error", "Screen capture could not start, stream is not available"));
}
