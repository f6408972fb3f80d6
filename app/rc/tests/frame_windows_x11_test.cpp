// The frames around shared screens, on an Xorg with the dummy driver of the
// tests' own with two 1920x1080 monitors side by side, seen as the screen
// shows them and as screen capture delivers them.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "rc/screen_capturer.h"
#include "rc/ui_controller.h"
#include "support/capturer_fixture.h"
#include "support/manual_task_queue.h"
#include "support/recording_sink.h"
#include "support/sink_state.h"

namespace {

using fixtures::XClient;
using Listener = rc::MultiplexedVideoCaptureListener;
using namespace std::chrono_literals;

constexpr std::uint32_t kYellow = 0xffff00, kGrey = 0x606060;
const common::MonitorData kLeftScreen{0xFFFFFFFF, {0, 0, 1920, 1080}};
const common::MonitorData kRightScreen{0xFFFFFFFF, {1920, 0, 3840, 1080}};

fixtures::DummyXorg& twoMonitors(fixtures::DummyXorg& xorg)
{
    xorg.twoMonitors();
    return xorg;
}

class CountingDelegate final : public rc::IUIControllerDelegate {
public:
    void uiControllerDisplayChanged() override { ++changes; }
    std::atomic<int> changes{0};
};

class FrameWindowsTest : public ::testing::Test {
protected:
    FrameWindowsTest()
    {
        client.fill(kGrey, 0, 0, 3840, 1080);
        controller->setDelegate(&delegate);
    }
    ~FrameWindowsTest() override { controller->setDelegate(nullptr); }

    // Runs the controller's tasks and Qt's events until the screen's pixel at
    // (x, y) is, or is not, the frame's yellow.
    bool screenShows(int x, int y, bool yellow)
    {
        queue->runAll();
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, client.read(x, y, 1, 1).data(), 4);
            if ((pixel == XClient::bgra(kYellow)) == yellow)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    SharedSinkReset sinkState;
    fixtures::DummyXorg xorg;
    XClient client{twoMonitors(xorg).display()};
    fixtures::ScopedEnv display{"DISPLAY", xorg.display()};
    int argc = 1;
    char name[8] = "rc";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
    ManualTaskQueue* queue = new ManualTaskQueue();
    std::unique_ptr<rc::IUIController> controller = rc::IUIController::create(std::unique_ptr<ManualTaskQueue>(queue));
    CountingDelegate delegate;
};

class BelowWindow final : public QWidget {
public:
    std::atomic<int> presses{0};

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

} // namespace

TEST_F(FrameWindowsTest, TheFrameShowsInThePicturesOfItsScreenOnly)
{
    RecordingDelegate capture;
    RecordingSink left, right; // outlive the capturer that feeds them
    auto result = rc::ScreenCapturerFactory::create(&capture, params(), rc::ScreenServices::forDisplay(xorg.display()));
    ASSERT_EQ(result.code, rc::IScreenCapturer::ResultCode::Success);
    Listener::_useSharedSink = false; // a sink per display
    capture.listeners.at("0")->OnVideoFrameSinkChange(&left);
    capture.listeners.at("1")->OnVideoFrameSinkChange(&right);
    std::uint32_t const both[] = {0, 1};
    ASSERT_TRUE(result.capturer->selectMonitors(both));

    controller->postDrawRects({kLeftScreen});
    queue->runAll();
    auto const pump = [] { QCoreApplication::processEvents(); };
    auto const yellow = XClient::bgra(kYellow), grey = XClient::bgra(kGrey);
    EXPECT_TRUE(left.waitFor(
        [&](Picture const& p) {
            return p.pixel(0, 500) == yellow && p.pixel(7, 500) == yellow && p.pixel(8, 500) == grey
                   && p.pixel(1919, 500) == yellow && p.pixel(960, 0) == yellow && p.pixel(960, 1079) == yellow
                   && p.pixel(960, 540) == grey;
        },
        pump));
    // A change on the right screen makes a new picture of it: no frame there.
    client.fill(0x0000ff, 1000 + 1920, 500, 10, 10);
    auto const rightPicture =
        right.waitFor([](Picture const& p) { return p.pixel(1000, 500) == XClient::bgra(0x0000ff); }, pump);
    ASSERT_TRUE(rightPicture);
    for (auto const& [x, y] : {std::pair{0, 500}, {7, 500}, {1919, 500}, {960, 0}, {960, 1079}})
        EXPECT_EQ(rightPicture->pixel(x, y), grey) << x << "," << y;

    for (auto* listener : {capture.listeners.at("0"), capture.listeners.at("1")})
        listener->OnVideoFrameSinkChange(nullptr);
}

TEST_F(FrameWindowsTest, AClickOnTheFrameReachesTheWindowBelow)
{
    BelowWindow below;
    below.setGeometry(0, 0, 400, 400);
    below.show();
    ASSERT_TRUE(screenShows(3, 200, false));
    controller->postDrawRects({kLeftScreen});
    ASSERT_TRUE(screenShows(3, 200, true)); // the frame lies over the window

    client.movePointer(3, 200);
    client.click();
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (below.presses == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(below.presses, 1);
}

TEST_F(FrameWindowsTest, RectanglesMatchScreensOnTheirWholeGeometry)
{
    // The right screen has the same size and top as the left one: only its
    // own rectangle matches it. A rectangle of no screen gets no frame.
    controller->postDrawRects({kRightScreen, {0xFFFFFFFF, {0, 0, 800, 600}}});
    EXPECT_TRUE(screenShows(1920 + 3, 500, true));
    EXPECT_TRUE(screenShows(3, 500, false));

    controller->postHideAllFrame();
    EXPECT_TRUE(screenShows(1920 + 3, 500, false));
    controller->postShowAllFrame();
    EXPECT_TRUE(screenShows(1920 + 3, 500, true));
    controller->postDrawRects({});
    EXPECT_TRUE(screenShows(1920 + 3, 500, false));
}

TEST_F(FrameWindowsTest, AnOutputSwitchedOffReachesTheDelegate)
{
    ASSERT_TRUE(xorg.xrandr({"--output", "DUMMY1", "--off"}));
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (delegate.changes == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(delegate.changes, 1);
}
