#include "rc/surface_mixer.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "support/recording_sink.h"

namespace {

using common::shapes::Rect;

rc::VideoFrame frameOf(std::uint32_t width, std::uint32_t height, std::uint32_t value)
{
    rc::VideoFrame frame;
    frame.width = width;
    frame.data.resize(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < frame.data.size(); i += 4)
        std::memcpy(&frame.data[i], &value, 4);
    return frame;
}

Picture merged(rc::SurfaceMixer& mixer)
{
    auto const frame = mixer.extractMergedFrame();
    Picture picture;
    if (auto const* bgra = dynamic_cast<wendrix::BgraFrame const*>(frame.get())) {
        picture.width = bgra->width();
        picture.height = bgra->height();
        picture.pixels.assign(bgra->data(), bgra->data() + std::size_t(bgra->stride()) * bgra->height());
    }
    return picture;
}

// Every pixel of the picture, row by row, as the character of its value's
// table entry ('.' for zero).
std::vector<std::string> layout(Picture const& picture, std::map<std::uint32_t, char> const& names)
{
    std::vector<std::string> rows;
    for (int y = 0; y < picture.height; ++y) {
        std::string row;
        for (int x = 0; x < picture.width; ++x) {
            auto const found = names.find(picture.pixel(x, y));
            row += found == names.end() ? '?' : found->second;
        }
        rows.push_back(row);
    }
    return rows;
}

constexpr std::uint32_t A = 0xff0000aa, B = 0xff00bb00;
// What no display covers is black; the media library's frames are opaque.
std::map<std::uint32_t, char> const kNames{{0xff000000, '.'}, {A, 'A'}, {B, 'B'}};

} // namespace

TEST(SurfaceMixer, PaintsEveryDisplayAtItsPlaceInTheUnion)
{
    struct Case {
        const char* name;
        Rect first, second;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"second right of the first", {0, 0, 3, 2}, {3, 0, 5, 2}, {"AAABB", "AAABB"}},
        {"second left of the first, negative x", {0, 0, 3, 2}, {-2, 0, 0, 2}, {"BBAAA", "BBAAA"}},
        {"second above, shifted", {0, 0, 2, 2}, {1, -1, 3, 0}, {".BB", "AA.", "AA."}},
    };
    for (auto const& c : cases) {
        rc::SurfaceMixer mixer;
        auto const size = [](Rect const& r) { return std::pair(r._right - r._left, r._bottom - r._top); };
        mixer.mixIn(1, c.first, frameOf(size(c.first).first, size(c.first).second, A));
        mixer.mixIn(2, c.second, frameOf(size(c.second).first, size(c.second).second, B));
        EXPECT_EQ(layout(merged(mixer), kNames), c.expected) << c.name;
    }
}

TEST(SurfaceMixer, ThePictureGrowsWhenAnotherDisplayComesAndOnlyChangesAreRepainted)
{
    rc::SurfaceMixer mixer;
    mixer.mixIn(1, {0, 0, 2, 1}, frameOf(2, 1, A));
    EXPECT_EQ(layout(merged(mixer), kNames), (std::vector<std::string>{"AA"}));

    mixer.mixIn(2, {2, 0, 4, 1}, frameOf(2, 1, B));
    EXPECT_EQ(layout(merged(mixer), kNames), (std::vector<std::string>{"AABB"}));

    mixer.mixIn(1, {0, 0, 2, 1}, frameOf(2, 1, B));
    EXPECT_EQ(layout(merged(mixer), kNames), (std::vector<std::string>{"BBBB"}));
}

TEST(SurfaceMixer, AFrameLargerThanItsPlaceIsCutToThePicture)
{
    // A display whose resolution grew before the capturer was made again: its
    // rows go on from its place, as far as the picture reaches.
    rc::SurfaceMixer mixer;
    mixer.mixIn(1, {0, 0, 2, 2}, frameOf(2, 2, A));
    mixer.mixIn(2, {2, 0, 3, 1}, frameOf(3, 3, B));
    EXPECT_EQ(layout(merged(mixer), kNames), (std::vector<std::string>{"AAB", "AAB"}));
}

TEST(SurfaceMixer, ACapturedPictureWithPaddedRowsIsPaintedWithoutThePadding)
{
    // A shared-memory picture's rows may be longer than its pixels: here two
    // pixels of B and one pixel's worth of padding (A) each.
    std::vector<std::uint32_t> const rows = {B, B, A, B, B, A};
    rc::SurfaceMixer mixer;
    mixer.mixIn(1, {0, 0, 1, 2}, frameOf(1, 2, A));
    mixer.mixIn(2, {1, 0, 3, 2},
                osapi::ScreenImage{reinterpret_cast<std::uint8_t const*>(rows.data()), 2, 2, 3 * 4});
    EXPECT_EQ(layout(merged(mixer), kNames), (std::vector<std::string>{"ABB", "ABB"}));
}

TEST(SurfaceMixer, NothingToSendAfterClearOrForAnEmptyUnion)
{
    fixtures::LogCapture log;
    rc::SurfaceMixer mixer;
    EXPECT_FALSE(mixer.extractMergedFrame());
    mixer.mixIn(1, {0, 0, 2, 2}, frameOf(2, 2, A));
    EXPECT_TRUE(mixer.extractMergedFrame());
    mixer.clear();
    EXPECT_FALSE(mixer.extractMergedFrame(true));
    EXPECT_FALSE(mixer.extractMergedFrame());

    mixer.mixIn(3, {5, 5, 5, 9}, rc::VideoFrame());
    EXPECT_TRUE(log.has("SurfaceMixer", "error", "Dimension is invalid w: 0 h: 4"));
    EXPECT_FALSE(mixer.extractMergedFrame());
}

TEST(SurfaceMixer, ThePictureIsTakenOnceForEachChangeUnlessAskedForAgain)
{
    rc::SurfaceMixer mixer;
    mixer.mixIn(1, {0, 0, 2, 1}, frameOf(2, 1, A));
    mixer.mixIn(2, {2, 0, 4, 1}, frameOf(2, 1, B));
    EXPECT_TRUE(mixer.waitForChange(std::chrono::milliseconds(0)));
    EXPECT_TRUE(mixer.extractMergedFrame());
    EXPECT_FALSE(mixer.waitForChange(std::chrono::milliseconds(0)));
    EXPECT_FALSE(mixer.extractMergedFrame()); // a still screen: nothing to send
    EXPECT_EQ(layout(merged(mixer), kNames), (std::vector<std::string>{})); // nothing, as a picture
    EXPECT_TRUE(mixer.extractMergedFrame(true)); // a new sink gets the still picture
    mixer.mixIn(2, {2, 0, 4, 1}, frameOf(2, 1, A));
    EXPECT_EQ(layout(merged(mixer), kNames), (std::vector<std::string>{"AAAA"}));
}

TEST(AllMonitorsMixing, SendsTheMergedPictureUntilStoppedAndLogsAMissingSinkOnceAMinute)
{
    fixtures::LogCapture log;
    common::FmtLogger logger("ScreenCapturer");
    rc::SurfaceMixer mixer;
    rc::MultiplexedVideoCaptureListener listener;
    listener.OnVideoFrameSinkChange(nullptr);
    std::atomic<bool> stop{false};

    // No sink: one error line.
    std::thread withoutSink(rc::runAllMonitorsMixing, std::ref(mixer), std::cref(listener), std::cref(stop),
                            std::cref(logger), 100);
    while (log.count("ScreenCapturer", "error", "Sink is not available") == 0)
        std::this_thread::yield();
    // Pictures come, but without a sink the thread stays asleep.
    mixer.mixIn(1, {0, 0, 2, 2}, frameOf(2, 2, A));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    mixer.wakeWaiters();
    withoutSink.join();
    EXPECT_EQ(log.count("ScreenCapturer", "error", "Frame could not be sent for 'All' monitor. Sink is not available."),
              1u);
    mixer.clear();

    // A sink, but nothing mixed yet: nothing is sent until a display delivers.
    RecordingSink sink;
    listener.OnVideoFrameSinkChange(&sink);
    stop = false;
    std::thread withSink(rc::runAllMonitorsMixing, std::ref(mixer), std::cref(listener), std::cref(stop),
                         std::cref(logger), 5);
    mixer.mixIn(1, {0, 0, 2, 2}, frameOf(2, 2, A));
    EXPECT_TRUE(sink.waitForCount(1));
    // A still screen: nothing more is sent, however long it stays still.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(sink.times().size(), 1u);
    // A change is sent.
    mixer.mixIn(1, {0, 0, 2, 2}, frameOf(2, 2, B));
    EXPECT_TRUE(sink.waitForCount(2));
    // A new sink gets the still picture once.
    RecordingSink another;
    listener.OnVideoFrameSinkChange(&another);
    EXPECT_TRUE(another.waitForCount(1));
    stop = true;
    mixer.wakeWaiters();
    withSink.join();
    EXPECT_EQ(sink.times().size(), 2u);
    EXPECT_EQ(another.times().size(), 1u);
    auto const last = another.waitFor([](auto const&) { return true; });
    EXPECT_EQ(last->pixel(1, 1), B);
    listener.OnVideoFrameSinkChange(nullptr);
}

// The rate is pictures a second, and no rate is the default one, never a loop
// without a pause: while the screens change all the time, in any half second
// the thread sends at most half its rate (and the one that opens it).
TEST(AllMonitorsMixing, SendsAtMostItsRateOfPictures)
{
    common::FmtLogger logger("ScreenCapturer");
    for (std::uint64_t const rate : {std::uint64_t{4}, std::uint64_t{0}}) {
        SCOPED_TRACE(rate);
        const auto perSecond = rate > 0 ? rate : rc::kDefaultMixingFps;
        rc::SurfaceMixer mixer;
        rc::MultiplexedVideoCaptureListener listener;
        RecordingSink sink;
        listener.OnVideoFrameSinkChange(&sink);
        std::atomic<bool> stop{false};
        // The screens change all the time.
        std::thread display([&] {
            for (std::uint32_t n = 0; !stop; ++n) {
                mixer.mixIn(1, {0, 0, 2, 2}, frameOf(2, 2, n % 2 ? A : B));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::thread mixing(rc::runAllMonitorsMixing, std::ref(mixer), std::cref(listener), std::cref(stop),
                           std::cref(logger), rate);
        EXPECT_TRUE(sink.waitForCount(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        stop = true;
        mixer.wakeWaiters();
        mixing.join();
        display.join();
        listener.OnVideoFrameSinkChange(nullptr);
        const auto times = sink.times();
        const auto inHalfASecond = std::count_if(times.begin(), times.end(), [&](auto const& time) {
            return time - times.front() < std::chrono::milliseconds(500);
        });
        EXPECT_LE(static_cast<std::uint64_t>(inHalfASecond), perSecond / 2 + 1);
        EXPECT_GE(inHalfASecond, 1);
    }
}
