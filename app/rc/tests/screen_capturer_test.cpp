// The capturer through its factory, on fake screens: enumeration, ids and
// order, selection, the all-monitors mode, and what reaches the delegate.

#include "rc/screen_capturer.h"

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "fixtures/temp_dir.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "support/capturer_fixture.h"
#include "support/fake_screens.h"
#include "support/recording_sink.h"
#include "support/sink_state.h"

namespace {

using Code = rc::IScreenCapturer::ResultCode;

// Builds a description in field order. An empty product is later named "Unknown", as the
// two-display test shows.
osapi::DisplayDescription display(std::uint32_t id, osapi::DisplayBounds bounds, bool isMain,
                                  std::string product = "")
{
    return {id, bounds, isMain, std::move(product)};
}

class CapturerTest : public ::testing::Test {
protected:
    CapturerTest()
    {
        // Trace level on the JSON sink lets log.has and log.count see debug entries, such as the
        // mixing-thread message checked for absence.
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    }

    // A nullopt list makes the fake enumeration fail, while an empty list enumerates nothing.
    // startErrorFor is copied into the queue when it is made, so tests must set it before calling
    // create.
    rc::CreateResult create(std::optional<std::vector<osapi::DisplayDescription>> displays,
                            std::vector<std::string> arguments = {})
    {
        rc::ScreenServices services;
        services.displays = std::make_shared<FakeDisplays>(std::move(displays));
        // The capturer makes its stream queue through this hook; keeping the raw pointer lets the
        // test reach the streams later.
        services.createDisplayStreamQueue = [this](std::string const&) {
            auto made = std::make_unique<FakeDisplayStreamQueue>();
            made->startErrorFor = startErrorFor;
            queue = made.get();
            return made;
        };
        return rc::ScreenCapturerFactory::create(&delegate, params(std::move(arguments)), services);
    }

    // The fake stream of the display at `x`, the newest one made.
    FakeStreamState& streamAt(std::int32_t x)
    {
        // Searches newest first, because a display that is started again gets a new stream at the
        // same x. Throws when no stream has that x.
        for (auto it = queue->streams.rbegin(); it != queue->streams.rend(); ++it)
            if ((*it)->settings.bounds.x == x)
                return **it;
        throw std::runtime_error("no stream there");
    }

    SharedSinkReset sinkState;
    fixtures::LogCapture log;
    RecordingDelegate delegate;
    FakeDisplayStreamQueue* queue = nullptr;
    std::function<int(osapi::DisplayBounds const&)> startErrorFor;
};

} // namespace

// The braces end the result, so the capturer is destroyed before the delegate's destroyed list is
// checked.
TEST_F(CapturerTest, OneDisplay)
{
    {
        auto result = create(std::vector{display(41, {0, 0, 1280, 800}, true, "Panel 13")});
        ASSERT_EQ(result.code, Code::Success);
        EXPECT_EQ(result.type, rc::ScreenCapturerType::ScreenCapturerMac);
        EXPECT_EQ(delegate.created, (std::vector<std::string>{"0"}));
        auto const info = result.capturer->getMonitorInfo();
        ASSERT_EQ(info.monitors().size(), 1u);
        auto const& only = info.monitors().front();
        EXPECT_EQ(only.name, "Panel 13");
        EXPECT_EQ(only.rect, (common::shapes::Rect{0, 0, 1280, 800}));
        EXPECT_TRUE(only.isPrimary);
        EXPECT_TRUE(only.isSelected);
        // Without settings: 30 pictures a second at most, no pointer.
        EXPECT_DOUBLE_EQ(queue->streams.back()->settings.minimumFrameTime.count(), static_cast<float>(1.0 / 30));
        EXPECT_FALSE(queue->streams.back()->settings.showCursor);
        EXPECT_TRUE(log.has("ScreenCapturerFactory", "info", "tag=rcs-screen-capturer-mac"));
    }
    EXPECT_EQ(delegate.destroyed, (std::vector<std::string>{"0", "1"}));
}

// Input order is display 10 (x 1920, not main) and then display 11 (x 0, main). Ids follow the
// input position, so the main display gets id 1 and the other id 0. The main display is listed
// first, giving {1, 0, 2}. The all-monitors entry takes id 2, one past the last display, and its
// rect covers x 0 to 3840.
TEST_F(CapturerTest, TheMainDisplayKeepsItsIdButStandsFirst)
{
    auto result = create(std::vector{display(10, {1920, 0, 1920, 1080}, false), display(11, {0, 0, 1920, 1080}, true)},
                         {"-ScreenCaptureFPS", "60", "-DrawMouseCursor", "1"});
    ASSERT_EQ(result.code, Code::Success);
    EXPECT_EQ(delegate.created, (std::vector<std::string>{"1", "0", "2"}));
    auto const info = result.capturer->getMonitorInfo();
    EXPECT_EQ(ids(info), (std::vector<std::uint32_t>{1, 0, 2}));
    EXPECT_EQ(info.monitors()[0].name, "Unknown");
    EXPECT_TRUE(info.monitors()[0].isSelected); // init selects the main display
    EXPECT_FALSE(info.monitors()[1].isSelected);
    auto const& all = info.monitors()[2];
    EXPECT_TRUE(all.isAllMonitors);
    EXPECT_EQ(all.name, "AllMonitor");
    EXPECT_EQ(all.rect, (common::shapes::Rect{0, 0, 3840, 1080}));
    ASSERT_EQ(queue->streams.size(), 1u); // only the selected display has a stream
    EXPECT_EQ(queue->streams[0]->settings.bounds.x, 0);
    // -ScreenCaptureFPS 60 gives a minimum frame time of 1/60 s.
    EXPECT_DOUBLE_EQ(queue->streams[0]->settings.minimumFrameTime.count(), static_cast<float>(1.0 / 60));
    EXPECT_TRUE(queue->streams[0]->settings.showCursor);
}

TEST_F(CapturerTest, ADisplayListThatCannotBeHadGivesNoCapturer)
{
    struct Case {
        std::optional<std::vector<osapi::DisplayDescription>> displays;
        Code code;
        const char* text;
    };
    // A failed enumeration and an empty list are told apart: nullopt gives
    // MonitorEnumerationFailed, an empty vector gives PrimaryMonitorNotFound.
    const Case cases[] = {
        {std::nullopt, Code::MonitorEnumerationFailed, "couldn't enumerate monitors"},
        {std::vector<osapi::DisplayDescription>{}, Code::PrimaryMonitorNotFound, "couldn't find primary monitor"},
    };
    for (auto const& c : cases) {
        auto const result = create(c.displays);
        EXPECT_EQ(result.code, c.code);
        EXPECT_FALSE(result.capturer);
        EXPECT_TRUE(log.has("ScreenCapturerFactory", "error",
                            std::string("tag=rcs-create-screen-capturer-failed, error=\"") + c.text + "\""))
            << c.text;
    }
    EXPECT_TRUE(delegate.destroyed.empty()); // the all-monitors record never existed
}

// Unknown ids are refused only while a stream exists. With none left, selecting the same id
// succeeds and falls back to the main display.
TEST_F(CapturerTest, AnUnknownIdIsRefusedWhileADisplayStreams)
{
    auto result = create(std::vector{display(1, {0, 0, 800, 600}, true), display(2, {800, 0, 800, 600}, false)});
    auto& capturer = *result.capturer;
    std::uint32_t const unknown[] = {7};
    EXPECT_FALSE(capturer.selectMonitors(unknown));
    EXPECT_TRUE(log.has("ScreenCapturer", "warning", "Couldnt find the monitor by id. MonitorId: 7"));
    EXPECT_TRUE(capturer.getMonitorInfo().monitors()[0].isSelected);

    capturer.pauseCapturing(); // streams stopped but kept
    EXPECT_EQ(capturer.getCurrentMonitorRects().size(), 1u);
    capturer.stopCapturing(); // streams released
    EXPECT_TRUE(capturer.getCurrentMonitorRects().empty());
    EXPECT_TRUE(capturer.selectMonitors(unknown)); // with no stream the main display is taken
    auto const rects = capturer.getCurrentMonitorRects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, (common::shapes::Rect{0, 0, 800, 600}));
    // Named by the display's id, which the service keeps as the shared display.
    EXPECT_EQ(rects[0].monitorId, capturer.getMonitorInfo().monitors()[0].id);
}

TEST_F(CapturerTest, AllMonitorsMixesEveryDisplay)
{
    RecordingSink sink; // outlives the capturer that feeds it
    auto result = create(std::vector{display(1, {0, 0, 2, 1}, true), display(2, {2, 0, 2, 1}, false)});
    auto& capturer = *result.capturer;
    // With two displays the all-monitors entry has id 2, so its listener receives the mixed
    // picture.
    delegate.listeners.at("2")->OnVideoFrameSinkChange(&sink);
    std::uint32_t const all[] = {2};
    ASSERT_TRUE(capturer.selectMonitors(all));
    EXPECT_TRUE(log.has("ScreenCapturer", "info", "tag=rcs-all-monitor-selected, version=\"5.14.0.1361\""));
    EXPECT_EQ(streamAt(0).starts, 1);
    EXPECT_EQ(streamAt(2).starts, 1);
    EXPECT_EQ(capturer.getCurrentMonitorRects().size(), 2u);

    queue->picture(streamAt(0), TestImage(2, 1, 0xff0000aa));
    queue->picture(streamAt(2), TestImage(2, 1, 0xff00bb00));
    // Each display is 2×1, so the mixed picture is 4 wide: x 0–1 come from the display at x 0 and
    // x 2–3 from the one at x 2. The wait is needed because mixing runs on its own thread.
    auto const merged = sink.waitFor([](Picture const& p) { return p.width == 4 && p.pixel(3, 0) == 0xff00bb00; });
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->pixel(0, 0), 0xff0000aau);
    // Detached before the capturer ends, so no late picture reaches the sink.
    delegate.listeners.at("2")->OnVideoFrameSinkChange(nullptr);
}

TEST_F(CapturerTest, InAllMonitorsModeADisplayThatCannotStartStopsAlone)
{
    // Only the display at x 2 fails to start, with a nonzero code, while the one at x 0 starts
    // normally.
    startErrorFor = [](osapi::DisplayBounds const& bounds) { return bounds.x == 2 ? 1000 : 0; };
    RecordingSink sink; // outlives the capturer that feeds it
    auto result = create(std::vector{display(1, {0, 0, 2, 1}, true), display(2, {2, 0, 2, 1}, false)});
    delegate.listeners.at("2")->OnVideoFrameSinkChange(&sink);
    std::uint32_t const all[] = {2};
    ASSERT_TRUE(result.capturer->selectMonitors(all));
    EXPECT_TRUE(log.has("ScreenCapturer", "error", "Start screen capture failed one of all monitors: 2"));
    EXPECT_TRUE(streamAt(2).released);
    EXPECT_FALSE(streamAt(0).released);
    auto const rects = result.capturer->getCurrentMonitorRects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect._left, 0);

    queue->picture(streamAt(0), TestImage(2, 1, 0xff0000aa));
    // Without the failed display the picture stays 2 wide and holds only the left display's
    // pixels.
    EXPECT_TRUE(sink.waitFor([](Picture const& p) { return p.width == 2 && p.pixel(1, 0) == 0xff0000aa; }));
    delegate.listeners.at("2")->OnVideoFrameSinkChange(nullptr);
}

TEST_F(CapturerTest, InAllMonitorsModeNoMixingWhenNoDisplayStarts)
{
    // Every start fails, including the main display's first one during create.
    startErrorFor = [](osapi::DisplayBounds const&) { return 1000; };
    auto result = create(std::vector{display(1, {0, 0, 2, 1}, true), display(2, {2, 0, 2, 1}, false)});
    EXPECT_EQ(result.code, Code::Success); // the main display's failed start is only logged
    std::uint32_t const all[] = {2};
    ASSERT_TRUE(result.capturer->selectMonitors(all));
    // Both displays fail in all-monitors mode, so the mixing thread never starts and no rect is
    // reported.
    EXPECT_EQ(log.count("ScreenCapturer", "error", "Start screen capture failed one of all monitors"), 2u);
    EXPECT_FALSE(log.has("ScreenCapturer", "debug", "All monitor capture thread started."));
    EXPECT_TRUE(result.capturer->getCurrentMonitorRects().empty());
}

TEST(ScreenServices, TheSecondBackEndServesFromPlatformVersion15)
{
    struct Case {
        std::optional<std::string> version;
        bool captureStreams;
    };
    // Unset, 14.9 and anything below 15.0 use the first back end; 15.0 and 15.1 use the capture
    // streams.
    const Case cases[] = {{std::nullopt, false}, {"14.9", false}, {"15.0", true}, {"15.1", true}};
    for (auto const& c : cases) {
        fixtures::ScopedEnv version("HELMORA_PLATFORM_VERSION", c.version);
        EXPECT_EQ(rc::ScreenServices::forDisplay(":0").useCaptureStreams, c.captureStreams)
            << c.version.value_or("(unset)");
    }
}
