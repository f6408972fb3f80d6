// The remote-control application over a recording interprocess controller,
// on a manual clock: how long it waits for a lost service, and what quitting
// leaves behind.

#include "rc/rc_application.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "interprocess/messages/ipcmessages.h"
#include "logcapture/log_capture.h"
#include "rc/client_desktop.h"
#include "rc/permission_requester.h"
#include "scheduler_fixture.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"

namespace {

using namespace std::chrono_literals;
namespace ipc = interprocess::ipcmessages;

// What the application asked of the transport: "connect <peer>", "send <to> <json>", "stop".
class RecordingController final : public interprocess::IIpcController {
public:
    void startServer() override { seen.push_back("listen"); }
    void send(common::ApplicationType const& to, std::string const& json) override
    {
        seen.push_back("send " + common::ToString(to) + " " + json);
    }
    void connectToService(std::string const& peer) override { seen.push_back("connect " + peer); }
    // Records nothing, so a disconnect of a single application never shows in `seen`; only
    // `disconnectAndStop` leaves a "stop" entry.
    void disconnectApplication(common::ApplicationType const&) override {}
    void disconnectAndStop() override { seen.push_back("stop"); }

    // Counts whole entries that match exactly, so "connect Attended" never matches a longer entry
    // such as a "send" line.
    std::size_t count(std::string const& entry) const { return std::count(seen.begin(), seen.end(), entry); }
    std::vector<std::string> seen;
};

// A desktop that records its calls.
class RecordingDesktop final : public rc::IClientDesktop {
public:
    // Keeps a reference to a vector owned by the fixture, which outlives every application made
    // inside a test body.
    explicit RecordingDesktop(std::vector<std::string>& seen) : seen_(seen) {}
    // Logging the destruction lets tests check both that the application let go of its desktop and
    // that this came after "cleanup".
    ~RecordingDesktop() override { seen_.push_back("desktop gone"); }
    bool disableWallpaper() override
    {
        seen_.push_back("disable");
        return true;
    }
    bool restoreWallpaper() override
    {
        seen_.push_back("restore");
        return true;
    }
    void cleanup() override { seen_.push_back("cleanup"); }

private:
    std::vector<std::string>& seen_;
};

struct ApplicationTest : ::testing::Test {
    ApplicationTest()
    {
        // The in-memory layer is added and ApplicationType set to "1" before any application is
        // made, so construction already sees the value.
        params.addLayer(std::make_unique<common::WritableInMemoryParams>(), 99, false);
        params.setValue("ApplicationType", "1", false);
    }

    std::unique_ptr<rc::RCApplication> make()
    {
        rc::RCApplicationOptions options;
        // The application's wall clock is this field, moved by hand to drive the one-hour wait;
        // the retry pauses run instead on the scheduler's clock in `fixture`.
        options.now = [this] { return wallClock; };
        options.permissionRequester = [](std::unique_ptr<common::ITaskQueue> queue) {
            return std::make_unique<rc::PermissionRequester>(
                std::move(queue), osapi::PlatformVersion{10, 13, 0}, rc::PermissionFunctions{});
        };
        // Every desktop the application creates writes into the fixture's `desktop` vector, so the
        // quit sequence can be compared as a whole.
        options.clientDesktop = [this](rc::MediaSessionControllerDelegate&, common::IParams&) {
            return std::make_unique<RecordingDesktop>(desktop);
        };
        options.eventBus = &fixture.bus;
        return std::make_unique<rc::RCApplication>(*scheduler, params, controller, options);
    }
    void runDue()
    {
        // Twenty calls give tasks queued by earlier tasks a chance to run too; work needing more
        // steps than that is left pending.
        for (int i = 0; i < 20; ++i)
            scheduler->runNextTask("", true);
    }
    std::size_t connects() const { return controller.count("connect Attended"); }

    fixtures::LogCapture log;
    SchedulerFixture fixture;
    std::shared_ptr<common::TaskScheduler> scheduler = fixture.makeScheduler();
    common::Params params;
    RecordingController controller;
    std::vector<std::string> desktop;
    // 24 * 365 * 50 hours, which is 438000 hours after the epoch, so adding or subtracting minutes
    // never lands before the epoch.
    std::chrono::system_clock::time_point wallClock{std::chrono::hours(24 * 365 * 50)};
};

TEST_F(ApplicationTest, ALostServiceIsAwaitedForOneHourAfterTheLastLossThenItQuits)
{
    auto application = make();
    // Construction alone makes the first connect attempt.
    EXPECT_EQ(connects(), 1u);

    // Never connected: the hour counts from construction; every failed attempt tries again.
    wallClock += 59min;
    // 59 minutes after construction is still inside the hour, so the loss is retried.
    application->onIpcClientDisconnected("Attended");
    runDue();
    EXPECT_EQ(connects(), 2u);

    // Connected, then lost: the hour starts again at the loss.
    application->onIpcClientConnected("Attended");
    wallClock += 10min;
    application->onIpcClientDisconnected("Attended");
    runDue();
    EXPECT_EQ(connects(), 3u);
    // Each pass moves the clock to a delay after the same loss and then puts it back, so all three
    // delays count from one loss; 60min still retries, so the hour is inclusive, and the three
    // retries take connects from 3 to 6.
    for (const auto later : {30min, 59min, 60min}) {
        SCOPED_TRACE(later.count());
        const auto lost = wallClock;
        wallClock = lost + later;
        application->onIpcClientDisconnected("Attended");
        runDue();
        wallClock = lost;
    }
    EXPECT_EQ(connects(), 6u);
    EXPECT_EQ(controller.count("stop"), 0u);

    // One second past the hour: no new attempt, and the application quits.
    wallClock += 60min + 1s;
    application->onIpcClientDisconnected("Attended");
    runDue();
    EXPECT_EQ(connects(), 6u);
    EXPECT_TRUE(log.has("RcApplication", "warning", "Waiting for service connection timed out, service probably not running anymore"));
    // quit: the desktop cleaned up and gone, the connection closed.
    EXPECT_EQ(desktop, (std::vector<std::string>{"cleanup", "desktop gone"}));
    EXPECT_EQ(controller.count("stop"), 1u);
    EXPECT_TRUE(log.has("RcApplication", "info", "rc over and out"));
}

TEST_F(ApplicationTest, AttemptsToReachALostServiceComeAtOnceThenWithGrowingPausesAndOneLogLine)
{
    auto application = make();
    application->onIpcClientConnected("Attended");
    // Each failed attempt reports a disconnect: the first attempt after the
    // loss comes at once, the later ones after the pause shown.
    const std::chrono::milliseconds pauses[] = {0ms, 100ms, 200ms, 400ms, 800ms, 1600ms, 3000ms, 3000ms};
    // The pauses double from 100ms and are capped at 3000ms, so 1600ms is followed by 3000ms, not
    // 3200ms.
    for (const auto pause : pauses) {
        SCOPED_TRACE(pause.count());
        const auto before = connects();
        application->onIpcClientDisconnected("Attended");
        // With a zero pause the attempt must already be due; otherwise the clock stops 1ms short,
        // where no attempt may run, and then takes the last 1ms.
        if (pause > 0ms) {
            fixture.clock->advance(pause - 1ms);
            scheduler->runNextTask("", false);
            EXPECT_EQ(connects(), before) << "not before its pause";
            fixture.clock->advance(1ms);
        }
        scheduler->runNextTask("", false);
        EXPECT_EQ(connects(), before + 1);
    }
    // Eight failed attempts after one loss produce a single log line.
    EXPECT_EQ(log.count("RcApplication", "info", "ipc client disconnected"), 1u);

    // Reached again: the next loss is tried at once and logged again.
    application->onIpcClientConnected("Attended");
    application->onIpcClientDisconnected("Attended");
    const auto before = connects();
    scheduler->runNextTask("", false);
    EXPECT_EQ(connects(), before + 1);
    EXPECT_EQ(log.count("RcApplication", "info", "ipc client disconnected"), 2u);
}

TEST_F(ApplicationTest, QuitRunsOnceAndLaterMessagesFindNothingToDo)
{
    auto application = make();
    const auto quit = ipc::IpcMessage(ipc::QuitRequest{}).ToString();
    application->onIpcClientMessageReceived(common::ApplicationType::Attended, quit);
    // The second quit request must not stop or clean up again.
    application->onIpcClientMessageReceived(common::ApplicationType::Attended, quit);
    runDue();
    EXPECT_EQ(controller.count("stop"), 1u);
    EXPECT_EQ(desktop, (std::vector<std::string>{"cleanup", "desktop gone"}));

    // A wallpaper command after the end is dropped with its queue.
    controller.seen.clear();
    application->onIpcClientMessageReceived(
        common::ApplicationType::Attended,
        ipc::IpcMessage(ipc::WallpaperToggleCommand{ipc::WallpaperToggleCommand::Command::Disable}).ToString());
    runDue();
    EXPECT_TRUE(controller.seen.empty());
    // Destroyed here, while the fixture's scheduler, controller and vectors are still alive.
    application.reset();
}

} // namespace
