// Capture streams on an Xvfb of the tests' own, drawn on by the test.

#include "osapi/capture_stream.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "xvfb/x_client.h"
#include "xvfb/x_server.h"
#include "screen_recorder.h"

namespace {

using fixtures::XClient;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;

// One answer of getShareableContent, with the thread it was delivered on.
struct Lookup {
    std::optional<std::vector<osapi::ShareableDisplay>> displays;
    std::string error;
    std::thread::id thread;
};

// Blocks until the callback has fired. The callback refers to `answer` in this frame, and get()
// does not return before set_value has run.
Lookup lookUp(osapi::ICaptureStreams& streams)
{
    std::promise<Lookup> answer;
    streams.getShareableContent([&](auto displays, std::string const& error) {
        answer.set_value({std::move(displays), error, std::this_thread::get_id()});
    });
    return answer.get_future().get();
}

} // namespace

TEST(CaptureStreams, TheDisplaysAreLookedUpOnAWorker)
{
    fixtures::PrivateXvfb xvfb{kWidth, kHeight};
    auto const streams = osapi::createCaptureStreams(2, xvfb.display());
    auto const found = lookUp(*streams);
    ASSERT_TRUE(found.displays.has_value()) << found.error;
    ASSERT_EQ(found.displays->size(), 1u);
    EXPECT_EQ(found.displays->front().bounds, (osapi::DisplayBounds{0, 0, kWidth, kHeight}));
    // The answer has to come from a thread other than the caller's.
    EXPECT_NE(found.thread, std::this_thread::get_id());

    // A display name with no server behind it: the lookup fails with a text, and no stream can be
    // made for it.
    auto const unreachable = osapi::createCaptureStreams(1, ":65000");
    auto const failed = lookUp(*unreachable);
    EXPECT_FALSE(failed.displays.has_value());
    EXPECT_FALSE(failed.error.empty());
    EXPECT_FALSE(unreachable->createStream({0, {0, 0, kWidth, kHeight}}, {kWidth, kHeight}, [](auto const&) {}));
}

TEST(CaptureStreams, AStartedStreamDeliversChangesAtItsFrameInterval)
{
    fixtures::PrivateXvfb xvfb{kWidth, kHeight};
    XClient client(xvfb.display());
    // A black screen first, so the painter's later drawing is a change the stream must report.
    client.fill(0x000000, 0, 0, kWidth, kHeight);
    auto const streams = osapi::createCaptureStreams(2, xvfb.display());
    auto const display = lookUp(*streams).displays->front();

    ScreenRecorder recorder;
    // The frame interval is a thirtieth of a second, about 33 ms.
    auto const stream = streams->createStream(display, {kWidth, kHeight, 1.0s / 30, false},
                                              [&](osapi::ScreenImage const& image) {
                                                  recorder.record(osapi::DisplayStreamFrameStatus::Complete, &image);
                                              });
    ASSERT_TRUE(stream);
    std::promise<std::optional<std::string>> started;
    stream->startCapture([&](std::optional<std::string> error) { started.set_value(error); });
    EXPECT_EQ(started.get_future().get(), std::nullopt);
    // Waits for the first picture after start, before any painting begins.
    ASSERT_TRUE(recorder.waitForPicture([](auto const&) { return true; }));

    {
        // The painter draws only within this block and stops at its closing brace, before the
        // reports are read.
        fixtures::ContinuousPainter painter(xvfb.display());
        ASSERT_TRUE(recorder.waitUntil([](auto const& reports) { return reports.size() >= 10; }));
    }
    // Over many pictures the interval shows (an interval of slack for the
    // lateness of the picture the count starts from, one for its way to the
    // recorder).
    auto const reports = recorder.reports();
    // Example: for i = 10, picture 10 must come at least 7 × 33 ms ≈ 233 ms after picture 1,
    // although nine intervals lie between them; the two missing intervals are the slack.
    for (std::size_t i = 3; i < reports.size(); ++i)
        EXPECT_GE(reports[i].at - reports[1].at, (i - 3) * (1.0s / 30)) << "picture " << i;
}
