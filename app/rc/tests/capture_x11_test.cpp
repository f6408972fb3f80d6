// Screen capture from the factory to the media library's sink, on an Xvfb of
// the tests' own that the tests draw on.

#include <atomic>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "logcapture/log_capture.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"
#include "osapi/display_stream.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "rc/screen_capturer.h"
#include "support/capturer_fixture.h"
#include "support/observed_queue.h"
#include "support/recording_sink.h"
#include "support/sink_state.h"

namespace {

using fixtures::XClient;
using namespace std::chrono_literals;

// The private Xvfb is a single 640x480 screen, the size of every full picture the tests expect.
constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

// Records the pictures a stream of the test's own reports.
struct Witness {
    // Declared before stream, so it is initialised before the stream's callback can run; the test
    // reads it through eventually() while the callback writes it.
    std::atomic<std::size_t> pictures{0};
    std::unique_ptr<osapi::IDisplayStream> stream;

    // The stream covers the whole screen and counts only reports with a Complete status; it starts
    // at construction, and because the callback captures this, a Witness must not be moved.
    Witness(osapi::IDisplayStreamQueue& queue)
        : stream(queue.createStream({{0, 0, kWidth, kHeight}}, [this](auto status, auto const*) {
              if (status == osapi::DisplayStreamFrameStatus::Complete)
                  ++pictures;
          }))
    {
        stream->start();
    }
};

class XvfbCaptureTest : public ::testing::Test {
protected:
    XvfbCaptureTest()
    {
        // Trace level, so debug entries such as "Frame stopped" reach the captured log.
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
        // The known background is painted before any capturer exists, so each test starts from the
        // same screen.
        client.fill(0x203040, 0, 0, kWidth, kHeight);
    }

    void create(std::vector<std::string> arguments = {}, ObservedQueue::Options options = {},
                bool captureStreams = false)
    {
        // The old capturer goes before the delegate is replaced, so nothing can call into
        // listeners that are being dropped.
        capturer.reset();
        delegate = RecordingDelegate();
        auto services = rc::ScreenServices::forDisplay(xvfb.display());
        services.useCaptureStreams = captureStreams;
        // The queue is handed over as a unique_ptr; queue keeps a non-owning pointer to the latest
        // one made, for tests that count its pictures or reach its inner queue.
        services.createDisplayStreamQueue = [this, options, display = xvfb.display()](std::string const& name) {
            auto made = std::make_unique<ObservedQueue>(osapi::createDisplayStreamQueue(name, display), options);
            queue = made.get();
            return made;
        };
        auto result = rc::ScreenCapturerFactory::create(&delegate, params(arguments), services);
        ASSERT_EQ(result.code, rc::IScreenCapturer::ResultCode::Success);
        capturer = std::move(result.capturer);
    }

    // The one display of this server has id "0"; its listener is where the sink is attached.
    void giveSink(RecordingSink& sink) { delegate.listeners.at("0")->OnVideoFrameSinkChange(&sink); }

    SharedSinkReset sinkState;
    fixtures::LogCapture log;
    fixtures::PrivateXvfb xvfb{kWidth, kHeight};
    XClient client{xvfb.display()};
    RecordingDelegate delegate;
    ObservedQueue* queue = nullptr;
    RecordingSink sink; // these outlive the capturer that feeds them
    std::deque<RecordingSink> sinks;
    std::unique_ptr<rc::IScreenCapturer> capturer;
};

} // namespace

TEST_F(XvfbCaptureTest, DrawnRectanglesReachTheSinkByteForByte)
{
    // Padding is the first ObservedQueue option, extra bytes at each row's end; with 0 and with 64
    // the sink must receive the same tightly packed pixels.
    for (std::uint32_t const padding : {0u, 64u}) {
        RecordingSink& sink = sinks.emplace_back();
        create({}, {padding, {}});
        giveSink(sink);
        client.fill(0xff0000, 10, 20, 30, 40);
        client.fill(0x00ff80, 600, 400, 40, 80);
        client.fill(0x123456, 320, 0, 1, kHeight);
        // The expected bytes are read back from the server after drawing, so the comparison is
        // byte for byte against what X holds, including the one-pixel line at x 320.
        auto const expected = client.read(0, 0, kWidth, kHeight);
        auto const picture = sink.waitFor([&](Picture const& p) { return p.pixels == expected; });
        EXPECT_TRUE(picture) << "row padding " << padding;
        capturer.reset();
        // The background is repainted after the capturer goes, so the next case starts from the
        // same screen.
        client.fill(0x203040, 0, 0, kWidth, kHeight);
    }
}

TEST_F(XvfbCaptureTest, WithoutASinkFramesAreDroppedAndTheFirstFrameIsCountedOnDelivery)
{
    create();
    // Paints a new 16x16 colour each round and waits for the queue to report one more picture,
    // until four have been reported with no sink attached.
    for (std::uint32_t colour = 1; queue->pictures() < 4; ++colour) {
        auto const before = queue->pictures();
        client.fill(colour, 0, 0, 16, 16);
        ASSERT_TRUE(fixtures::eventually([&] { return queue->pictures() > before; }));
    }
    // Four dropped frames give a single error entry, and no first-frame entry is written until a
    // picture is delivered.
    EXPECT_EQ(log.count("DisplayInfo", "error", "Frame could not be sent. Sink is not available."), 1u);
    EXPECT_FALSE(log.has("DisplayInfo", "info", "tag=healthy-first-frame-sent"));

    giveSink(sink); // restarts the stream: a first picture comes
    // Each round uses a new colour and waits for it at (0, 0), so three distinct pictures reach
    // the sink; the first-frame entry is still written only once.
    for (std::uint32_t colour = 100; sink.count() < 3; ++colour) {
        client.fill(colour, 0, 0, 16, 16);
        ASSERT_TRUE(sink.waitFor([&](Picture const& p) { return p.pixel(0, 0) == XClient::bgra(colour); }));
    }
    EXPECT_EQ(log.count("DisplayInfo", "info", "tag=healthy-first-frame-sent, version=\"5.14.0.1361\""), 1u);
}

TEST_F(XvfbCaptureTest, StoppingWaitsUntilTheStreamHasStopped)
{
    create();
    giveSink(sink);
    ASSERT_TRUE(sink.waitForCount(1));

    // pauseCapturing returns only after the stream's stopped report, which the debug entry shows.
    capturer->pauseCapturing();
    EXPECT_TRUE(log.has("DisplayInfo", "debug", "Frame stopped. DisplayId:"));
    auto const delivered = sink.count();
    // Built on the real queue inside the observer, so its pictures do not add to the capturer's
    // counts.
    Witness witness(queue->inner());
    // Its first picture is awaited before painting, so the second one reflects the change.
    ASSERT_TRUE(fixtures::eventually([&] { return witness.pictures >= 1; }));
    client.fill(0xffffff, 0, 0, 16, 16);
    // The witness, on its own queue, sees the change; the paused display does not.
    ASSERT_TRUE(fixtures::eventually([&] { return witness.pictures >= 2; }));
    EXPECT_EQ(sink.count(), delivered);

    // Resuming brings the white square that was painted while paused.
    capturer->startCapturing();
    EXPECT_TRUE(sink.waitFor([](Picture const& p) { return p.pixel(0, 0) == XClient::bgra(0xffffff); }));
}

TEST_F(XvfbCaptureTest, TheFrameRateSpacesThePicturesAndTheSecondBackEndKeepsAThirtieth)
{
    struct Case {
        const char* frameRate;
        bool captureStreams;
        std::chrono::duration<double> spacing;
    };
    // At 60 pictures a second the spacing is 1/60 s; the capture-stream back-end keeps 1/30 s
    // whatever the setting; "0" sets no minimum, so any spacing passes.
    const Case cases[] = {{"60", false, 1.0s / 60}, {"60", true, 1.0s / 30}, {"0", false, 0s}};
    for (auto const& c : cases) {
        RecordingSink& sink = sinks.emplace_back();
        create({"-ScreenCaptureFPS", c.frameRate}, {}, c.captureStreams);
        giveSink(sink);
        {
            // Draws without pause while in scope, so pictures keep coming until 12 have arrived;
            // leaving the block stops it before the times are read.
            fixtures::ContinuousPainter painter(xvfb.display());
            ASSERT_TRUE(sink.waitForCount(12)) << c.frameRate;
        }
        // Over many pictures the minimum shows, whatever one picture's way to
        // the sink cost (one interval of slack), and the pace is kept from
        // one due time to the next, so a late picture is followed by one
        // that comes sooner (another interval).
        auto const times = sink.times();
        // From times[1] to the last of n pictures there are n - 2 intervals, two of them given up
        // as slack; with 12 pictures at 60 a second the span must be at least 8 × 1/60 s, about
        // 0.133 s.
        EXPECT_GE(times.back() - times[1], (times.size() - 4) * c.spacing)
            << c.frameRate << (c.captureStreams ? " on the capture pool" : "");
        capturer.reset(); // before its sink goes
    }
}

TEST_F(XvfbCaptureTest, ThePointerIsDrawnOnlyWhenTheSettingSaysSo)
{
    constexpr std::uint32_t kGrey = 0x808080, kRed = 0xff0000;
    // An 8-pixel square cursor in kRed over a kGrey window that fills the screen; with the pointer
    // at (200, 100), pixel (203, 103) lies inside the cursor and (220, 120) outside it.
    client.showWindowWithSquareCursor(kGrey, kRed, 8, 0, 0, kWidth, kHeight);
    client.movePointer(200, 100);
    struct Case {
        std::vector<std::string> arguments;
        std::uint32_t atPointer;
    };
    // No argument behaves as "0": the pointer is drawn only with -DrawMouseCursor 1.
    const Case cases[] = {{{"-DrawMouseCursor", "1"}, kRed}, {{}, kGrey}, {{"-DrawMouseCursor", "0"}, kGrey}};
    for (auto const& c : cases) {
        RecordingSink& sink = sinks.emplace_back();
        create(c.arguments);
        giveSink(sink);
        // Waiting for grey at (0, 0) skips pictures taken before the window was shown.
        auto const picture = sink.waitFor([](Picture const& p) { return p.pixel(0, 0) == XClient::bgra(kGrey); });
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->pixel(203, 103), XClient::bgra(c.atPointer)) << c.arguments.size();
        EXPECT_EQ(picture->pixel(220, 120), XClient::bgra(kGrey));
        capturer.reset(); // before its sink goes
    }
}
