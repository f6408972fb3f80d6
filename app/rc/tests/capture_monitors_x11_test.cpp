// Screen capture of two 1920x1080 monitors side by side, on an Xorg with the
// dummy driver of the tests' own: ids and order, and the all-monitors picture.

#include <deque>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"
#include "osapi/display_stream.h"
#include "osapi/displays.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "rc/screen_capturer.h"
#include "support/capturer_fixture.h"
#include "support/observed_queue.h"
#include "support/recording_sink.h"
#include "support/sink_state.h"

namespace {

using fixtures::DummyXorg;
using fixtures::XClient;
using Rect = common::shapes::Rect;

// The left 1920 columns get kLeftColour and the right 1920 get kRightColour, so a column's colour
// tells which half of the 3840-wide screen it came from, whichever display is the main one.
constexpr std::uint32_t kLeftColour = 0x336699, kRightColour = 0x996633;

// The real display list with its order turned round, as a system that does
// not list its main display first would give it.
class ReversedDisplays final : public osapi::IDisplays {
public:
    // Wraps another display source and reorders its answer; the capturer under test sees only this
    // wrapper.
    explicit ReversedDisplays(std::shared_ptr<osapi::IDisplays> real) : real_(std::move(real)) {}
    std::optional<std::vector<osapi::DisplayDescription>> activeDisplays() const override
    {
        // A failed lookup (nullopt) passes through as it is; a present list is reversed in place,
        // so [main, second] arrives as [second, main].
        auto displays = real_->activeDisplays();
        if (displays)
            std::reverse(displays->begin(), displays->end());
        return displays;
    }

private:
    // Shared with the services the wrapper was built from, so the real source lives as long as the
    // wrapper does.
    std::shared_ptr<osapi::IDisplays> real_;
};

// Members are destroyed in reverse order, so the capturer goes first, before the sinks, delegate
// and X server it uses.
class MonitorsCaptureTest : public ::testing::Test {
protected:
    void create(rc::ScreenServices services)
    {
        // The delegate records every per-display listener the factory creates, keyed by monitor
        // id; the tests attach sinks through these listeners.
        auto result = rc::ScreenCapturerFactory::create(&delegate, params(), std::move(services));
        ASSERT_EQ(result.code, rc::IScreenCapturer::ResultCode::Success);
        capturer = std::move(result.capturer);
    }

    rc::ScreenServices services(ObservedQueue::Options options = {})
    {
        auto made = rc::ScreenServices::forDisplay(xorg.display());
        made.useCaptureStreams = false; // the display streams, whatever the platform version
        // Options and the display are captured by value, so every queue the capturer asks for,
        // whatever its name, is the real display-stream queue wrapped in an ObservedQueue with the
        // same options, e.g. the same failsToStart predicate.
        made.createDisplayStreamQueue = [options, display = xorg.display()](std::string const& name) {
            return std::make_unique<ObservedQueue>(osapi::createDisplayStreamQueue(name, display), options);
        };
        return made;
    }

    void paintBothHalves()
    {
        // Paints through a separate X connection; the fills go by screen coordinate, not by
        // display, so the left half is always kLeftColour.
        XClient client(xorg.display());
        client.fill(kLeftColour, 0, 0, 1920, 1080);
        client.fill(kRightColour, 1920, 0, 1920, 1080);
    }

    // Waits for an all-monitors picture of 3840x1080 whose every row holds
    // `left` up to byte 1920 x 4 and `right` from there.
    bool mixedAs(RecordingSink& sink, std::uint32_t left, std::uint32_t right)
    {
        // Only the edges of each half are checked in every row: x 0 and 1919 must be left, x 1920
        // and 3839 right; at 4 bytes a pixel the right half starts at byte 7680 of the row.
        // waitFor yields an empty result when no matching picture arrives, which becomes false.
        return sink
            .waitFor([&](Picture const& p) {
                if (p.width != 3840 || p.height != 1080)
                    return false;
                for (int y = 0; y < p.height; ++y)
                    if (p.pixel(0, y) != left || p.pixel(1919, y) != left || p.pixel(1920, y) != right
                        || p.pixel(3839, y) != right)
                        return false;
                return true;
            })
            .has_value();
    }

    SharedSinkReset sinkState;
    fixtures::LogCapture log;
    DummyXorg xorg;
    RecordingDelegate delegate;
    RecordingSink sink; // these outlive the capturer that feeds them
    // A deque keeps the references returned by emplace_back valid as later cases add sinks, which
    // a vector's reallocation would not.
    std::deque<RecordingSink> sinks;
    std::unique_ptr<rc::IScreenCapturer> capturer;
};

} // namespace

// The main display is listed first here, so the ids follow the list, 0 then 1, and the
// all-monitors entry takes the next id, 2; a Rect holds left, top, right, bottom, as the second
// display's {1920, 0, 3840, 1080} shows.
TEST_F(MonitorsCaptureTest, IdsOrderAndTheAllMonitorsEntry)
{
    xorg.twoMonitors();
    create(services());
    EXPECT_EQ(delegate.created, (std::vector<std::string>{"0", "1", "2"}));
    auto const info = capturer->getMonitorInfo();
    ASSERT_EQ(ids(info), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(info.monitors()[0].rect, (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(info.monitors()[0].isPrimary);
    EXPECT_TRUE(info.monitors()[0].isSelected);
    EXPECT_EQ(info.monitors()[1].rect, (Rect{1920, 0, 3840, 1080}));
    EXPECT_FALSE(info.monitors()[1].isPrimary);
    EXPECT_TRUE(info.monitors()[2].isAllMonitors);
    EXPECT_EQ(info.monitors()[2].rect, (Rect{0, 0, 3840, 1080}));
}

// After reversal the main display comes second in the list and is given id 1, yet the capturer
// puts it first among the listeners and in the monitor info, with the origin rect and the primary
// and selected marks.
TEST_F(MonitorsCaptureTest, AMainDisplayListedSecondKeepsItsIdAndStandsFirst)
{
    xorg.twoMonitors();
    paintBothHalves();
    auto reversed = services();
    reversed.displays = std::make_shared<ReversedDisplays>(reversed.displays);
    create(std::move(reversed));
    EXPECT_EQ(delegate.created, (std::vector<std::string>{"1", "0", "2"}));
    auto const info = capturer->getMonitorInfo();
    ASSERT_EQ(ids(info), (std::vector<std::uint32_t>{1, 0, 2}));
    EXPECT_EQ(info.monitors()[0].rect, (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(info.monitors()[0].isPrimary);
    EXPECT_TRUE(info.monitors()[0].isSelected);

    // Attaching a sink to listener "1" proves that id belongs to the display at the origin: its
    // 1920-wide picture shows the left colour at (100, 100).
    delegate.listeners.at("1")->OnVideoFrameSinkChange(&sink);
    auto const picture = sink.waitFor([](auto const&) { return true; });
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1920);
    EXPECT_EQ(picture->pixel(100, 100), XClient::bgra(kLeftColour));
}

TEST_F(MonitorsCaptureTest, TheAllMonitorsPictureHasTheRightDisplayAtByte1920x4OfEveryRow)
{
    struct Case {
        DummyXorg::SecondMonitor second;
        const char* name;
    };
    const Case cases[] = {{DummyXorg::SecondMonitor::Right, "second right of the main display"},
                          {DummyXorg::SecondMonitor::Left, "second left of the main display"}};
    // Each case makes its own capturer on the same server after rearranging the monitors and
    // repainting, with a fresh sink from the deque.
    for (auto const& c : cases) {
        xorg.twoMonitors(c.second);
        paintBothHalves();
        RecordingSink& sink = sinks.emplace_back();
        create(services());
        // Id 2 is the all-monitors entry, one past the two displays.
        auto const all = static_cast<std::uint32_t>(2);
        delegate.listeners.at("2")->OnVideoFrameSinkChange(&sink);
        ASSERT_TRUE(capturer->selectMonitors(std::span(&all, 1)));
        EXPECT_TRUE(mixedAs(sink, XClient::bgra(kLeftColour), XClient::bgra(kRightColour))) << c.name;
        auto const info = capturer->getMonitorInfo();
        // With the second display left of the main one, the main display starts at x 1920 but
        // still stands first in the info; the picture of all is still left colour then right
        // colour because the paint goes by screen position.
        EXPECT_EQ(info.monitors()[0].rect._left, c.second == DummyXorg::SecondMonitor::Right ? 0 : 1920) << c.name;
        // The sink is withdrawn and the capturer destroyed before the next case; a new delegate
        // drops the old listeners, so at("2") finds the next capturer's.
        delegate.listeners.at("2")->OnVideoFrameSinkChange(nullptr);
        capturer.reset();
        delegate = RecordingDelegate();
    }
}

TEST_F(MonitorsCaptureTest, ADisplayThatCannotStartLeavesTheOthersStreaming)
{
    xorg.twoMonitors();
    paintBothHalves();
    ObservedQueue::Options failing;
    // Only the display whose bounds start at x 1920, the second one, refuses to start.
    failing.failsToStart = [](osapi::DisplayBounds const& bounds) { return bounds.x == 1920; };
    create(services(failing));
    delegate.listeners.at("2")->OnVideoFrameSinkChange(&sink);
    auto const all = static_cast<std::uint32_t>(2);
    // Selecting all still succeeds; the refusal shows only in the error log and in the current
    // rects, which keep just the main display.
    ASSERT_TRUE(capturer->selectMonitors(std::span(&all, 1)));
    EXPECT_TRUE(log.has("ScreenCapturer", "error", "Start screen capture failed one of all monitors"));
    auto const rects = capturer->getCurrentMonitorRects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, (Rect{0, 0, 1920, 1080}));

    // The working display goes on streaming into the picture of all.
    XClient(xorg.display()).fill(0xabcdef, 0, 0, 1920, 1080);
    // The picture of all shrinks to the 1920 width of the one running display, and both of its
    // corners must show the new colour.
    EXPECT_TRUE(sink.waitFor([](Picture const& p) {
        return p.width == 1920 && p.pixel(0, 0) == XClient::bgra(0xabcdef) && p.pixel(1919, 1079) == XClient::bgra(0xabcdef);
    }));
    delegate.listeners.at("2")->OnVideoFrameSinkChange(nullptr);
}
