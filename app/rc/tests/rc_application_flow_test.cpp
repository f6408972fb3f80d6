// Remote control on the application object, with fakes for its parts (the
// capturer, the media session, the frames and the input applier) on a manual
// clock: the start and its failures, media offers, display changes and
// capture made anew, the data channel's tests, screen-sharing pauses, video
// settings and the capturer switch.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fixtures/records.h"
#include "interprocess/messages/ipcmessages.h"
#include "logcapture/log_capture.h"
#include "protocol/data_channel.h"
#include "protocol/wire.h"
#include "rc/client_desktop.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "rc/permission_requester.h"
#include "rc/rc_application.h"
#include "scheduler_fixture.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"
#include "support/console_messages.h"

namespace {

using namespace std::chrono_literals;
namespace ipc = interprocess::ipcmessages;
using Code = rc::IScreenCapturer::ResultCode;
using State = rc::RCApplication::MediaControllerState;

// What the application sent the service, as records.
class ServiceLink final : public interprocess::IIpcController {
public:
    void startServer() override {}
    void send(common::ApplicationType const&, std::string const& json) override
    {
        // Parses each JSON text back into a message, so tests can pick out records by type.
        messages.push_back(ipc::IpcMessage::FromString(json));
    }
    void connectToService(std::string const&) override {}
    void disconnectApplication(common::ApplicationType const&) override {}
    // Records the teardown so the quit test can see the service link stopped.
    void disconnectAndStop() override { stopped = true; }

    template <class T>
    std::vector<T> all() const
    {
        // Filters the stored messages down to the records of type `T`, in the order they were
        // sent.
        return fixtures::recordsOf<T>(messages);
    }

    std::vector<ipc::IpcMessage> messages;
    bool stopped = false;
};

// A capturer over a fixed list of displays; every call is written to `calls`.
class FakeCapturer final : public rc::IScreenCapturer {
public:
    // `calls` is the fixture's list, held by reference, so it must outlive the capturer; the
    // monitors are taken by value, and selection changes stay inside this capturer.
    FakeCapturer(std::vector<rc::Monitor> monitors, std::vector<std::string>& calls)
        : monitors_(std::move(monitors)), calls_(calls)
    {
    }
    ResultCode init() override { return ResultCode::Success; }
    std::vector<common::MonitorData> getCurrentMonitorRects() const override
    {
        std::vector<common::MonitorData> rects;
        // Reports nothing until a selection has succeeded, and never reports the all-monitors
        // entry.
        if (capturing)
            for (auto const& monitor : monitors_)
                if (monitor.isSelected && !monitor.isAllMonitors)
                    rects.push_back({monitor.id, monitor.rect});
        return rects;
    }
    rc::MonitorInfo getMonitorInfo() const override
    {
        rc::MonitorInfo info;
        for (auto const& monitor : monitors_)
            info.addMonitorInfo(monitor);
        return info;
    }
    bool selectMonitors(std::span<const std::uint32_t> ids) override
    {
        // Logged before validation, so a refused selection still appears in `calls`.
        calls_.push_back("select " + std::to_string(ids.size()));
        for (auto const id : ids)
            if (std::none_of(monitors_.begin(), monitors_.end(), [&](auto const& m) { return m.id == id; }))
                return false;
        for (auto& monitor : monitors_)
            monitor.isSelected = std::find(ids.begin(), ids.end(), monitor.id) != ids.end();
        capturing = true;
        return true;
    }
    void startCapturing() override { calls_.push_back("start capturing"); }
    void stopCapturing() override { calls_.push_back("stop capturing"); }
    void pauseCapturing() override { calls_.push_back("pause capturing"); }
    void simulateScreenCaptureError() override {}
    void setCursor(float) override {}

    bool capturing = false;

private:
    std::vector<rc::Monitor> monitors_;
    std::vector<std::string>& calls_;
};

// A media session that keeps what it was told.
class FakeMediaSession final : public rc::IMediaSessionController {
public:
    explicit FakeMediaSession(std::vector<std::string>& calls) : calls_(calls) {}
    // Logs its own destruction, so tests can see when the application drops the session relative
    // to `stop`.
    ~FakeMediaSession() override { calls_.push_back("media session gone"); }

    void start(common::shapes::Resolution const& r) override
    {
        calls_.push_back("start " + std::to_string(r.width) + "x" + std::to_string(r.height));
    }
    bool stop() override
    {
        calls_.push_back("stop");
        return true;
    }
    void setJingleLogging(std::uint8_t) override {}
    void setVideoCaptureListener(std::string const& track, qvxmedialib::IVideoCaptureListener* listener) override
    {
        // For example, track "0" with a listener logs "listener 0", and with null it logs
        // "listener 0 none".
        calls_.push_back("listener " + track + (listener ? "" : " none"));
    }
    void removeAllVideoCaptureListeners() override {}
    void startLocalStreamSending() override { calls_.push_back("start sending"); }
    void stopLocalStreamSending() override { calls_.push_back("stop sending"); }
    void setVideoBandwidthEstimate(std::int32_t min, std::int32_t max) override
    {
        calls_.push_back("bandwidth " + std::to_string(min) + " " + std::to_string(max));
    }
    void setVideoMaxQuantization(std::int32_t) override {}
    void setStreamSendingResolution(common::shapes::Resolution const& r) override
    {
        calls_.push_back("resolution " + std::to_string(r.width) + "x" + std::to_string(r.height));
    }
    void setStreamSendingFps(std::uint8_t fps) override { calls_.push_back("fps " + std::to_string(fps)); }
    void offerReceived(std::string const& offer) override { calls_.push_back("offer " + offer); }
    bool sendMessageOnDataChannel(const char* text) override
    {
        // Keeps every text sent on the data channel; the fixture separates pings from monitor
        // lists by comparing against the ping text.
        sent.push_back(text);
        return true;
    }
    void onMediaSessionConnectionFailed(qvxmedialib::ErrorCode, std::string const&) override {}

    std::vector<std::string> sent;

private:
    std::vector<std::string>& calls_;
};

class FakeFrames final : public rc::IUIController {
public:
    void postDrawRects(std::vector<common::MonitorData>) override {}
    void postShowAllFrame() override { ++shown; }
    void postHideAllFrame() override { ++hidden; }
    int shown = 0;
    int hidden = 0;
};

class FakeInput final : public rc::IUserInputApplier {
public:
    // Stores the result of `initWorks` in `running`, so a failed init also reports the applier as
    // not running.
    bool init() override { return running = initWorks; }
    void deInit() override { running = false; }
    bool isRunning() const override { return running; }
    bool isRcPaused() const override { return pauses > 0; }
    void setScreenRect(std::vector<common::MonitorData> const&) override {}
    bool applyKeyboardKey(std::uint32_t, std::uint32_t, bool) override { return true; }
    bool applyNativeKeyHookKey(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
    bool generateKeyboardEvent(CQVXKeyboardEventArgs const&) override { return true; }
    bool applyCtrlAltDel() override { return true; }
    bool applyPasteEvent() override { return true; }
    bool applyMouseMove(std::int32_t, std::int32_t) override { return true; }
    bool applyMouseKey(MouseButton, bool, std::int32_t, std::int32_t) override { return true; }
    bool applyMouseWheel(std::int32_t) override { return true; }
    bool ignoreUserInputApplyWhenLocalUserIsActive(bool) override { return true; }
    bool releaseAllPressedButtons() override { return true; }
    void enableLocalInput(bool, bool) override {}
    void onDataChannelMessage(KinloProtocol::Channels::ConsoleToApplet::Message const*) override { ++messages; }
    void pause() override { ++pauses; }
    // Each resume cancels one pause and never drops the count below zero, so input stays paused
    // while any pause is outstanding.
    void resume(bool) override { pauses = std::max(0, pauses - 1); }
    bool setAgentInputLogging(bool) override { return true; }
    void overrideHotkeyHandler(std::function<void()>) override {}

    bool initWorks = true;
    bool running = false;
    int pauses = 0;
    int messages = 0;
};

class NoDesktop final : public rc::IClientDesktop {
public:
    bool disableWallpaper() override { return true; }
    bool restoreWallpaper() override { return true; }
    void cleanup() override {}
};

rc::Monitor display(std::uint32_t id, common::shapes::Rect rect, bool primary)
{
    rc::Monitor monitor;
    monitor.id = id;
    monitor.name = "Display " + std::to_string(id);
    monitor.rect = rect;
    monitor.isPrimary = primary;
    return monitor;
}

rc::Monitor allMonitors(std::uint32_t id, common::shapes::Rect rect)
{
    // Starts from an ordinary display entry, then flags it so the capturer leaves it out of the
    // monitor rects.
    auto monitor = display(id, rect, false);
    monitor.name = "AllMonitor";
    monitor.isAllMonitors = true;
    return monitor;
}

template <class Message>
std::string text(Message const& message)
{
    return ipc::IpcMessage(message).ToString();
}

struct FlowTest : ::testing::Test {
    FlowTest()
    {
        // The application's listeners start in shared-sink mode; the monitor-selection test
        // expects the application to clear the flag.
        rc::MultiplexedVideoCaptureListener::_useSharedSink = true;
        // Adds a writable in-memory layer so the application and the tests can set parameters such
        // as `UseDesktopDuplication` and `VideoSettings`.
        params.addLayer(std::make_unique<common::WritableInMemoryParams>(), 99, false);
        params.setValue("ApplicationType", "1", false);
    }
    ~FlowTest() override
    {
        // Destroys the application before resetting the flag, so its teardown runs in the mode it
        // was using and the flag does not carry into other tests.
        application.reset();
        rc::MultiplexedVideoCaptureListener::_useSharedSink = false;
    }

    void make()
    {
        rc::RCApplicationOptions options;
        options.permissionRequester = [](std::unique_ptr<common::ITaskQueue> queue) {
            // Platform 10.13 needs no permissions, so the empty permission functions are never
            // called and remote control is not held back.
            return std::make_unique<rc::PermissionRequester>(std::move(queue), osapi::PlatformVersion{10, 13, 0},
                                                             rc::PermissionFunctions{});
        };
        options.clientDesktop = [](rc::MediaSessionControllerDelegate&, common::IParams&) {
            return std::make_unique<NoDesktop>();
        };
        options.eventBus = &fixture.bus;
        // The factories keep raw pointers to the fakes they hand over; these stay valid only while
        // the application owns them and are left stale when a capturer or session is replaced.
        options.uiController = [this](std::unique_ptr<common::ITaskQueue>) {
            auto made = std::make_unique<FakeFrames>();
            frames = made.get();
            return made;
        };
        options.userInputApplier = [this](std::unique_ptr<common::ITaskQueue>) {
            auto made = std::make_unique<FakeInput>();
            made->initWorks = inputWorks;
            input = made.get();
            return made;
        };
        options.screenCapturer = [this](rc::IScreenCapturerDelegate* delegate, common::IParams const&) {
            rc::CreateResult result;
            // Uses the next queued result, or Success once the queue is empty; the code is logged
            // as a number, so MonitorEnumerationFailed shows up in the tests as "capturer 4".
            result.code = captureResults.empty() ? Code::Success : captureResults.front();
            if (!captureResults.empty())
                captureResults.pop_front();
            calls.push_back("capturer " + std::to_string(static_cast<int>(result.code)));
            // A failed creation returns no capturer and announces no listeners.
            if (result.code != Code::Success)
                return result;
            auto made = std::make_unique<FakeCapturer>(monitors, calls);
            capturer = made.get();
            // The capturer announces one listener per entry while it starts.
            for (auto const& monitor : monitors)
                delegate->captureListenerCreated(std::to_string(monitor.id), &listener);
            result.capturer = std::move(made);
            return result;
        };
        options.mediaSessionController = [this](std::unique_ptr<common::ITaskQueue>, rc::IDataChannelHandler&,
                                                std::shared_ptr<qvxmedialib::ProxyInfo>, common::IParams&,
                                                rc::FrameTransformer&, bool) {
            auto made = std::make_unique<FakeMediaSession>(calls);
            media = made.get();
            // Counts the sessions made, so tests can tell whether a start or a failure built one.
            ++mediaSessions;
            return made;
        };
        options.wakeDisplay = [] { return true; };
        application = std::make_unique<rc::RCApplication>(*scheduler, params, service, options);
    }

    void receive(ipc::IpcMessage const& message)
    {
        // Delivers the text as if the attended application had sent it, then runs the tasks that
        // are already due.
        application->onIpcClientMessageReceived(common::ApplicationType::Attended, message.ToString());
        runDue();
    }
    void start(bool paused = false) { receive(ipc::IpcMessage(ipc::StartRemoteControlRequest{"session-1", paused})); }

    void runDue()
    {
        // Runs up to 50 due tasks without moving the clock, so timed work waits for `advance`.
        for (int i = 0; i < 50; ++i)
            scheduler->runNextTask("", false);
    }
    // Lets `time` pass on the manual clock, running what falls due.
    void advance(std::chrono::milliseconds time, std::chrono::milliseconds step = 10ms)
    {
        // With the default 10 ms step, `advance(500ms)` makes 50 clock steps, and each step runs
        // everything that is due.
        for (auto passed = 0ms; passed < time; passed += step) {
            fixture.clock->advance(step);
            runDue();
        }
    }

    std::size_t count(std::string const& call) const { return std::count(calls.begin(), calls.end(), call); }
    std::vector<ipc::FatalError> fatalErrors() const { return service.all<ipc::FatalError>(); }
    std::size_t fatalErrorsOfType(ipc::FatalError::Type type) const
    {
        const auto errors = fatalErrors();
        return std::count_if(errors.begin(), errors.end(), [&](auto const& e) { return e.type == type; });
    }
    // The data-channel texts that were pings, and the monitor lists.
    std::size_t pings() const
    {
        return media ? std::count(media->sent.begin(), media->sent.end(), protocol::pingText()) : 0;
    }
    // Treats every non-ping text as a monitor list; this holds only while the application sends
    // nothing else on the channel.
    std::size_t monitorLists() const { return media ? media->sent.size() - pings() : 0; }
    void consoleSays(rc::test::ConsoleMessage const& message)
    {
        const auto bytes = message.bytes();
        // Encodes the console message as data-channel text and delivers it the way the media layer
        // would.
        application->onDataChannelMessage(protocol::toDataChannelText(bytes).c_str());
        runDue();
    }

    fixtures::LogCapture log;
    SchedulerFixture fixture;
    std::shared_ptr<common::TaskScheduler> scheduler = fixture.makeScheduler();
    common::Params params;
    ServiceLink service;
    // One primary 1920x1080 display, unless a test replaces the list before `make`.
    std::vector<rc::Monitor> monitors{display(0, {0, 0, 1920, 1080}, true)};
    std::deque<Code> captureResults;
    bool inputWorks = true;
    std::vector<std::string> calls;
    // A single listener stands in for every track the capturer announces.
    rc::MultiplexedVideoCaptureListener listener;
    FakeCapturer* capturer = nullptr;
    FakeMediaSession* media = nullptr;
    FakeFrames* frames = nullptr;
    FakeInput* input = nullptr;
    int mediaSessions = 0;
    std::unique_ptr<rc::RCApplication> application;
};

TEST_F(FlowTest, AStartBuildsCaptureAndTheMediaSessionAndHandsOverWhatWaited)
{
    make();
    // Offers before remote control wait for the media session.
    receive(ipc::IpcMessage(ipc::MediaOffer{"offer-1"}));
    receive(ipc::IpcMessage(ipc::MediaOffer{"offer-2"}));
    start();
    EXPECT_EQ(service.all<ipc::StartRemoteControlResponse>().size(), 1u);
    EXPECT_EQ(service.all<ipc::StartRemoteControlResponse>().front().res,
              ipc::StartRemoteControlResponse::Result::Success);
    // Listeners announced while capture started (shared sink: the first only),
    // then the offers in order.
    const std::vector<std::string> expected{"capturer 0", "select 1",       "start 1920x1080",
                                            "listener 0", "offer offer-1", "offer offer-2"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(application->mediaControllerState(), State::ScreenCapturingStarted);

    // A later offer goes straight in; a second start's media session gets none of the old ones.
    receive(ipc::IpcMessage(ipc::MediaOffer{"offer-3"}));
    EXPECT_EQ(count("offer offer-3"), 1u);
    calls.clear();
    // The second start builds a new media session, and neither the queued offers nor the later
    // ones are handed to it.
    start();
    EXPECT_EQ(mediaSessions, 2);
    EXPECT_EQ(count("offer offer-1"), 0u);
    EXPECT_EQ(count("offer offer-3"), 0u);
}

TEST_F(FlowTest, OffersWaitingForAMediaSessionAreBounded)
{
    make();
    const auto bound = rc::RCApplication::kMaxPendingMediaOffers;
    // With a bound of N, offers 0 through N+3 arrive before the start; the oldest four are
    // dropped, so offer-4 through offer-(N+3), N in all, reach the session.
    for (std::size_t i = 0; i < bound + 4; ++i)
        receive(ipc::IpcMessage(ipc::MediaOffer{"offer-" + std::to_string(i)}));
    start();
    EXPECT_EQ(count("offer offer-3"), 0u);
    EXPECT_EQ(count("offer offer-4"), 1u);
    EXPECT_EQ(count("offer offer-" + std::to_string(bound + 3)), 1u);
}

TEST_F(FlowTest, ACaptureThatFailsGivesTheServiceOnlyItsReport)
{
    struct Case {
        Code code;
        std::optional<ipc::FatalError::RequiredAction> action; // none: RdpWindowMinimized instead
        std::string message;
    };
    using Action = ipc::FatalError::RequiredAction;
    // For the RDP-minimized code, the service gets an `RdpWindowMinimized` message in place of a
    // fatal error, so that case has no action and no message.
    const Case cases[] = {
        {Code::MonitorEnumerationFailed, Action::Restart, "Unable to initialize screen capturer!"},
        {Code::UnsupportedColorDepth, Action::Restart, "Unsupported Color Depth. Supported: 16 bit or 32 bit!"},
        {Code::DesktopDuplicationAccessDenied, Action::Nothing, "Create desktop duplication access denied."},
        {Code::DesktopDuplicationAccessDeniedRdpMinimized, std::nullopt, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        service.messages.clear();
        calls.clear();
        // Each case gets a fresh application and clean records, so reports from the previous case
        // do not count.
        application.reset();
        make();
        // Queued after `make`, because the capturer factory runs only at the start.
        captureResults = {c.code};
        start();
        EXPECT_TRUE(service.all<ipc::StartRemoteControlResponse>().empty());
        // A failed capture stops the start before any media session is built.
        EXPECT_EQ(mediaSessions, 0);
        if (c.action) {
            ASSERT_EQ(fatalErrors().size(), 1u);
            EXPECT_EQ(fatalErrors().front().type, ipc::FatalError::Type::InitFailed);
            EXPECT_EQ(fatalErrors().front().requiredAction, *c.action);
            EXPECT_EQ(fatalErrors().front().message, c.message);
            EXPECT_TRUE(service.all<ipc::RdpWindowMinimized>().empty());
        } else {
            EXPECT_TRUE(fatalErrors().empty());
            EXPECT_EQ(service.all<ipc::RdpWindowMinimized>().size(), 1u);
        }
        // The channel opening without capture or media session touches neither.
        application->onDataChannelOpened();
        runDue();
        // With no capture running, the channel opening still reports screen sharing as ended by
        // the customer.
        ASSERT_FALSE(service.all<ipc::DisplayChanged>().empty());
        EXPECT_EQ(service.all<ipc::DisplayChanged>().back().state, ipc::ScreenShare::State::CustomerEnded);
        // Video settings without a media session only log.
        receive(ipc::IpcMessage(ipc::SetVideoSettings{}));
        EXPECT_TRUE(log.has("RcApplication", "info", "MediaSessionController is null, possibly permission missing. "));
        application->onDataChannelClosed();
    }
}

TEST_F(FlowTest, AStartWhoseInputDoesNotRunIsAFatalError)
{
    inputWorks = false;
    make();
    start();
    // An input applier that fails to initialize gets neither a start response nor a media session,
    // only the fatal error.
    EXPECT_TRUE(service.all<ipc::StartRemoteControlResponse>().empty());
    ASSERT_EQ(fatalErrors().size(), 1u);
    EXPECT_EQ(fatalErrors().front().message, "Fatal error while starting remote control!");
}

TEST_F(FlowTest, DisplayChangesMakeCaptureAnewOnceAndAFailureDoesNotStopTheNext)
{
    // Two displays side by side and an all-monitors entry that spans both.
    monitors = {display(0, {0, 0, 1920, 1080}, true), display(1, {1920, 0, 4480, 1440}, false),
                allMonitors(2, {0, 0, 4480, 1440})};
    make();
    start();
    ASSERT_NE(capturer, nullptr);
    calls.clear();

    // Two changes within the delay: one re-creation, 1000 ms after the first.
    application->screenCapturerDisplayChanged();
    advance(500ms);
    application->uiControllerDisplayChanged();
    EXPECT_TRUE(log.has("RcApplication", "info", "Screencapturer init is in progress."));
    // 500 ms plus 490 ms is 990 ms, just short of the 1000 ms delay that counts from the first
    // change.
    advance(490ms);
    EXPECT_EQ(count("capturer 0"), 0u);
    advance(20ms);
    EXPECT_EQ(count("capturer 0"), 1u);
    // The second change was merged into the first, so three more seconds bring no second
    // re-creation.
    advance(3000ms, 100ms);
    EXPECT_EQ(count("capturer 0"), 1u);
    // The new capturer reports the displays it shares, by their ids.
    ASSERT_FALSE(service.all<ipc::DisplayChanged>().empty());
    const auto changed = service.all<ipc::DisplayChanged>().back();
    EXPECT_EQ(changed.state, ipc::ScreenShare::State::CustomerStarted);
    EXPECT_EQ(changed.monitorIDs, (std::vector<std::uint32_t>{0}));
    // The all-monitors entry's id, 2, is reported separately from the shared displays.
    EXPECT_EQ(changed.allMonitorId, 2u);

    // A re-creation that gives up reports once and lets the next change try again.
    captureResults = {Code::MonitorEnumerationFailed};
    application->screenCapturerDisplayChanged();
    advance(1100ms);
    // The capturer's own report, then the re-creation's.
    ASSERT_EQ(fatalErrors().size(), 2u);
    EXPECT_EQ(fatalErrors().front().message, "Unable to initialize screen capturer!");
    EXPECT_EQ(fatalErrors().back().message, "Fatal error while changing display!");
    advance(3000ms, 100ms);
    // A failed re-creation is not retried on its own.
    EXPECT_EQ(count("capturer 4"), 1u);
    // Capture is gone; the frames still see the screens change.
    application->uiControllerDisplayChanged();
    advance(1100ms);
    // The queued failure has been used up, so this creation falls back to Success and adds no new
    // errors.
    EXPECT_EQ(count("capturer 0"), 2u);
    EXPECT_EQ(fatalErrors().size(), 2u);
}

TEST_F(FlowTest, ASwitchBeforeTheStartIsKeptAndAFailedSwitchLetsTheNextOneTryAgain)
{
    make();
    receive(ipc::IpcMessage(ipc::UseScreenServer{}));
    // The switch before the start is stored as parameter "0", and nothing is built until the
    // start.
    EXPECT_EQ(params.getValue("UseDesktopDuplication", {}), "0");
    advance(2000ms, 100ms);
    EXPECT_TRUE(calls.empty());
    start();
    // The start reads the stored switch and creates the fallback capturer.
    EXPECT_TRUE(log.has("RcApplication", "info", "Create screen capture, use fallback screen capture: 1"));
    calls.clear();
    captureResults = {Code::MonitorEnumerationFailed};
    receive(ipc::IpcMessage(ipc::UseScreenServer{}));
    // After the start, a switch stops capture at once and re-creates it after the 1000 ms delay.
    EXPECT_EQ(count("stop capturing"), 1u);
    advance(1100ms);
    EXPECT_EQ(count("capturer 4"), 1u);
    ASSERT_EQ(fatalErrors().size(), 2u);
    EXPECT_EQ(fatalErrors().back().message, "Fatal error while changing display!");
    // A failed switch asks for a restart, the same as the display-change path.
    EXPECT_EQ(fatalErrors().back().requiredAction, ipc::FatalError::RequiredAction::Restart);
    // Capture is gone, but the next switch makes it again.
    receive(ipc::IpcMessage(ipc::UseDesktopDuplicaton{}));
    // The switch back is stored as "1", and capture is made anew even though the previous attempt
    // failed.
    EXPECT_EQ(params.getValue("UseDesktopDuplication", {}), "1");
    advance(1100ms);
    EXPECT_EQ(count("capturer 0"), 1u);
    EXPECT_EQ(fatalErrors().size(), 2u);
}

TEST_F(FlowTest, ASilentChannelIsReportedOnceAfterOneHundredTwentyPings)
{
    make();
    start();
    application->onDataChannelOpened();
    runDue();
    // An unanswered channel is not reported before about a minute has passed.
    advance(59s, 100ms);
    EXPECT_EQ(fatalErrorsOfType(ipc::FatalError::Type::DataChannelInitFailed), 0u);
    advance(2s, 100ms);
    ASSERT_EQ(fatalErrorsOfType(ipc::FatalError::Type::DataChannelInitFailed), 1u);
    EXPECT_EQ(fatalErrors().back().message, "Datachannel cannot be initialized!");
    // The first ping, then one every 500 ms: 120 in all.
    EXPECT_EQ(pings(), 120u);
    // Reopened and silent again: pinged, but not reported a second time.
    application->onDataChannelClosed();
    application->onDataChannelOpened();
    advance(70s, 100ms);
    EXPECT_GT(pings(), 240u);
    EXPECT_EQ(fatalErrorsOfType(ipc::FatalError::Type::DataChannelInitFailed), 1u);
}

TEST_F(FlowTest, AnAnsweredChannelGetsTheMonitorListAndLaterSilenceIsReported)
{
    make();
    start();
    receive(ipc::IpcMessage(ipc::DataChannelPingSettings{1000, 3000}));
    // The third value is how many periods fit in the timeout: 3000 / 1000 = 3.
    EXPECT_EQ(application->pingSettings(), (rc::RCApplication::PingSettings{1000, 3000, 3}));
    application->onDataChannelOpened();
    runDue();
    // The console answers: the monitor list goes out and the periodic test starts.
    consoleSays(rc::test::emptyPayload(KinloProtocol::Channels::ConsoleToApplet::Payload_Pong));
    // A pong is the first answer; the monitor list follows within 500 ms.
    advance(500ms);
    EXPECT_EQ(monitorLists(), 1u);
    // Traffic keeps it alive; then silence: the tick after the last answer
    // sees it, three silent ticks ping, and the fourth reports.
    for (int i = 0; i < 5; ++i) {
        advance(1000ms);
        consoleSays(rc::test::emptyPayload(KinloProtocol::Channels::ConsoleToApplet::Payload_Pong));
    }
    EXPECT_EQ(fatalErrorsOfType(ipc::FatalError::Type::DataChannelConnectionLost), 0u);
    // 4900 ms stops just short of the report, and the next 200 ms crosses it.
    advance(4900ms);
    EXPECT_EQ(fatalErrorsOfType(ipc::FatalError::Type::DataChannelConnectionLost), 0u);
    advance(200ms);
    ASSERT_EQ(fatalErrorsOfType(ipc::FatalError::Type::DataChannelConnectionLost), 1u);
    EXPECT_EQ(fatalErrors().back().message, "Datachannel connection became unreliable!");
    // Once lost, the connection is reported only once, however long the silence lasts.
    advance(10s, 100ms);
    EXPECT_EQ(fatalErrorsOfType(ipc::FatalError::Type::DataChannelConnectionLost), 1u);
}

TEST_F(FlowTest, PingSettingsAreClampedToTheirBounds)
{
    using Settings = rc::RCApplication::PingSettings;
    struct Case {
        std::uint32_t period, timeout;
        Settings expected;
    };
    const Case cases[] = {
        {100, 1000000, {500, 120000, 240}},
        {20000, 3000, {20000, 3000, 1}},
        {5000, 15000, {5000, 15000, 3}},
        {30000, 2000, {20000, 3000, 1}},
        {700, 3000, {700, 3000, 5}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + "/" + std::to_string(c.timeout));
        EXPECT_EQ(rc::RCApplication::clampedPingSettings(c.period, c.timeout), c.expected);
    }
}

TEST_F(FlowTest, VideoSettingsShrinkTheStreamKeepingItsProportions)
{
    using Resolution = common::shapes::Resolution;
    using Level = ipc::SetVideoSettings::QualityLevel;
    struct Case {
        const char* name;
        Resolution max;
        boost::optional<Resolution> resolution;
        boost::optional<int> level;
        std::vector<Resolution> active;
        std::optional<Resolution> expected;
    };
    const Resolution hd{1920, 1080};
    const Case cases[] = {
        {"same proportions", hd, Resolution{1280, 720}, {}, {}, Resolution{1280, 720}},
        {"width limits", hd, Resolution{1000, 1000}, {}, {}, Resolution{1000, 563}},
        {"height limits", hd, Resolution{1920, 540}, {}, {}, Resolution{960, 540}},
        {"larger than the stream", hd, Resolution{3840, 2160}, {}, {}, hd},
        {"no area, no level", hd, Resolution{0, 720}, {}, {}, hd},
        {"level 1 on a large stream", {2560, 1440}, {}, 1, {}, hd},
        {"level 0, equal displays", {3840, 1080}, {}, 0, {hd, hd}, Resolution{3840, 1080}},
        {"level 0, a large display", {5760, 2160}, {}, 0, {hd, {3840, 2160}}, Resolution{3840, 1440}},
        {"level 2, one display", hd, {}, 2, {hd}, hd},
        {"level 3", hd, {}, 3, {hd, hd}, hd},
        {"negative level", hd, {}, -1, {hd, {3840, 2160}}, hd},
        {"nothing asked", hd, {}, {}, {}, hd},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ipc::SetVideoSettings settings;
        settings.resolution = c.resolution;
        if (c.level)
            settings.level = static_cast<Level>(*c.level);
        EXPECT_EQ(rc::RCApplication::videoSettingsTarget(settings, c.max, c.active), c.expected);
    }
}

TEST_F(FlowTest, VideoSettingsReachTheMediaSessionAndAreStoredWithTheService)
{
    make();
    start();
    calls.clear();
    ipc::SetVideoSettings tooFast;
    tooFast.fps = 60;
    receive(ipc::IpcMessage(tooFast));
    // 60 fps produces no fps call, and nothing is stored with the service; only the stream's
    // resolution is sent.
    EXPECT_EQ(calls, (std::vector<std::string>{"resolution 1920x1080"}));
    EXPECT_TRUE(service.all<ipc::SetParameter>().empty());

    calls.clear();
    ipc::SetVideoSettings settings;
    settings.resolution = common::shapes::Resolution{1280, 720};
    settings.fps = 25;
    receive(ipc::IpcMessage(settings));
    // A change that is accepted sends the resolution, then the fps, then a bandwidth estimate of
    // -1 -1, and is stored once, not persisted.
    EXPECT_EQ(calls, (std::vector<std::string>{"resolution 1280x720", "fps 25", "bandwidth -1 -1"}));
    ASSERT_EQ(service.all<ipc::SetParameter>().size(), 1u);
    const auto stored = service.all<ipc::SetParameter>().front();
    EXPECT_EQ(stored.key, "VideoSettings");
    EXPECT_FALSE(stored.persistToRegistry);

    // Stored, they come back after the next selection.
    params.setValue("VideoSettings", stored.value, false);
    calls.clear();
    const std::vector<std::uint32_t> first{0};
    // Selecting a monitor applies the stored settings again, so the 1280x720 stream comes back.
    consoleSays(rc::test::activeMonitors(&first));
    EXPECT_EQ(count("resolution 1280x720"), 1u);
}

TEST_F(FlowTest, ScreenSharingPausesAndResumesTheStream)
{
    make();
    start();
    calls.clear();
    using Share = ipc::ScreenShare::State;
    receive(ipc::IpcMessage(ipc::ScreenShare{Share::TechnicianStarted}));
    // The technician sharing a screen pauses capture, stops sending and hides the frames; the
    // report lists no displays.
    EXPECT_EQ(calls, (std::vector<std::string>{"pause capturing", "stop sending"}));
    EXPECT_EQ(frames->hidden, 1);
    ASSERT_FALSE(service.all<ipc::DisplayChanged>().empty());
    EXPECT_EQ(service.all<ipc::DisplayChanged>().back().state, Share::TechnicianStarted);
    EXPECT_TRUE(service.all<ipc::DisplayChanged>().back().monitorIDs.empty());
    EXPECT_EQ(application->mediaControllerState(), State::ScreenCapturingStopped);

    // The customer pauses too: the technician's end does not resume.
    calls.clear();
    receive(ipc::IpcMessage(ipc::ScreenShare{Share::CustomerPaused}));
    // The customer's own pause holds the stream, so the technician ending the share resumes
    // nothing.
    receive(ipc::IpcMessage(ipc::ScreenShare{Share::TechnicianEnded}));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(application->mediaControllerState(), State::ScreenCapturingPaused);

    receive(ipc::IpcMessage(ipc::ScreenShare{Share::CustomerResumed}));
    // Resuming restarts sending first, then capture; the frames are shown again and display 0 is
    // reported.
    EXPECT_EQ(calls, (std::vector<std::string>{"start sending", "start capturing"}));
    EXPECT_EQ(service.all<ipc::DisplayChanged>().back().state, Share::CustomerResumed);
    EXPECT_EQ(service.all<ipc::DisplayChanged>().back().monitorIDs, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(frames->shown, 1);
    EXPECT_EQ(application->mediaControllerState(), State::ScreenCapturingStarted);
}

TEST_F(FlowTest, APausedStartHoldsInputAndStreamUntilTheCustomerResumes)
{
    make();
    start(true);
    EXPECT_EQ(application->mediaControllerState(), State::ScreenCapturingPaused);
    // A paused start pauses input once as well as the stream, and reports the customer's pause.
    EXPECT_EQ(input->pauses, 1);
    ASSERT_FALSE(service.all<ipc::DisplayChanged>().empty());
    EXPECT_EQ(service.all<ipc::DisplayChanged>().back().state, ipc::ScreenShare::State::CustomerPaused);
    // Only the customer's resume lifts a pause the customer started; the technician's end leaves
    // it in place.
    receive(ipc::IpcMessage(ipc::ScreenShare{ipc::ScreenShare::State::TechnicianEnded}));
    EXPECT_EQ(application->mediaControllerState(), State::ScreenCapturingPaused);
    receive(ipc::IpcMessage(ipc::ScreenShare{ipc::ScreenShare::State::CustomerResumed}));
    EXPECT_EQ(input->pauses, 0);
    EXPECT_EQ(application->mediaControllerState(), State::ScreenCapturingStarted);
}

TEST_F(FlowTest, TheConsolesMonitorSelectionChangesModeAndAnUnknownIdIsRefused)
{
    monitors = {display(0, {0, 0, 1920, 1080}, true), display(1, {1920, 0, 3840, 1080}, false),
                allMonitors(2, {0, 0, 3840, 1080})};
    make();
    start();
    application->onDataChannelOpened();
    runDue();
    calls.clear();
    const std::vector<std::uint32_t> both{0, 1};
    consoleSays(rc::test::activeMonitors(&both));
    // Choosing more than one display turns off the shared sink for all listeners.
    EXPECT_FALSE(rc::MultiplexedVideoCaptureListener::_useSharedSink);
    EXPECT_EQ(service.all<ipc::DisplayChanged>().back().monitorIDs, both);
    // Each display is 1920x1080: so is the stream.
    EXPECT_EQ(count("resolution 1920x1080"), 1u);
    const auto lists = monitorLists();
    EXPECT_GE(lists, 1u);
    // One sink per display now: capture is made anew after 1000 ms, every listener handed on.
    advance(1100ms);
    EXPECT_EQ(count("capturer 0"), 1u);
    // Without the shared sink, each of the three announced listeners, the all-monitors entry's
    // included, is handed to the new media session.
    EXPECT_EQ(count("listener 0") + count("listener 1") + count("listener 2"), 3u);

    consoleSays(rc::test::selectMonitor(7));
    // An unknown id is refused with a warning, and the monitor list is sent again.
    EXPECT_TRUE(log.has("RcApplication", "warning", "Invalid monitor ID"));
    EXPECT_GT(monitorLists(), lists);
}

TEST_F(FlowTest, QuitStopsTheMediaSessionAndTearsDownInOrder)
{
    make();
    start();
    calls.clear();
    receive(ipc::IpcMessage(ipc::QuitRequest{}));
    // The session is stopped before it is destroyed, and then the service link is stopped.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "media session gone"}));
    EXPECT_TRUE(service.stopped);
    EXPECT_TRUE(log.has("RcApplication", "info", "rc over and out"));
}

} // namespace
