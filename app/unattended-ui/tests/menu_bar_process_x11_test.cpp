// The menu-bar process as the real program (BrivantRemoteSupportUnattended
// behind the exported UnattendedUiEntry), on an X server of the test's own,
// with the test playing its parent ("Unattended", or offline
// "CustomerAttendedApp") on the real interprocess transport: the screen-lock
// state at start and each change, power-off notices, the ten-second rule
// when the parent is missing or lost (the launchd agent removed), and its
// end on the parent's quit, each with exit code 0.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/console_user.h"
#include "fixtures/records.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "osapi/notification_hub.h"
#include "qtplatform/qt_core_platform.h"
#include "parent_peer.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;
using ipc::IpcMessage;

using menubartest::kInstallationId;
using menubartest::ParentPeer;
// The company id passed to the process. The job label the later tests look for in the launchctl
// record ends in "UnattendedUi." followed by this id.
constexpr char kCompanyId[] = "company-1";

// Each test gets a fresh temporary root, exported to the child through the root environment
// variable. It also gets a scheduler-driven Qt platform for the parent peer and at most one child
// process.
class MenuBarProcess : public ::testing::Test {
protected:
    // The root is opened to 0755, and var/tmp and the work folder are made before any launch. The
    // console test user's desktop session is written under the root before the child starts.
    MenuBarProcess()
    {
        ::chmod(root.path().c_str(), 0755);
        std::filesystem::create_directories(root / "var/tmp");
        std::filesystem::create_directories(work);
        fixtures::writeDesktopSession(root.path(), fixtures::consoleUserForTests().account);
    }
    // The child goes first, then the peer, then the platform the peer was built on. Member
    // destruction would give the same order; the resets make it explicit.
    ~MenuBarProcess() override
    {
        process.reset();
        parent.reset();
        platform.reset();
    }

    // Turns the test's scheduler, which carries the peer's callbacks, until `done` holds or
    // `timeout` passes. Returns whether `done` held.
    bool pump(std::function<bool()> const& done, std::chrono::milliseconds timeout = 60s)
    {
        return uitest::runUntil(*scheduler, done, timeout);
    }

    // The fixed arguments go in front of any extra ones. For example, {"-Offline", "1"} yields the
    // program path, the installation and company ids, the work folder and log level 0, then
    // -Offline 1. The child's output goes to root/output.
    void launch(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.begin(), {MENU_BAR_PATH, "-InstallationId", kInstallationId, "-CompanyId",
                                             kCompanyId, "-WorkFolder", work.string(), "-LogLevel", "0"});
        process = std::make_unique<fixtures::ChildProcess>(arguments, root / "output");
    }

    // The process's exit status once it ended within `timeout`.
    std::optional<int> ended(std::chrono::milliseconds timeout = 60s)
    {
        std::optional<int> status;
        // wait(0ms) only polls. Between polls the scheduler keeps turning, so messages from the
        // child are still handled while the test waits for its end. The result stays empty if the
        // timeout passes first.
        pump([&] { return (status = process->wait(0ms)).has_value(); }, timeout);
        return status;
    }

    std::string launchctlCalls() const
    {
        // The recorder writes a file only once it has been run. An empty string therefore means
        // launchctl was never called, which is how the first test shows that no bootout happened.
        return std::filesystem::exists(launchctlRecord) ? fixtures::readFile(launchctlRecord) : "";
    }

    static void expectCleanExit(std::optional<int> const& status)
    {
        // These ASSERTs only return from this helper. A child killed by a signal fails the
        // WIFEXITED check and never reaches the exit-code check.
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    // The Qt application, on an X server of the test's own, before anything else.
    const bool display = [] {
        uitest::useOwnDisplay();
        uitest::application();
        return true;
    }();
    fixtures::TempDir root;
    fixtures::ScopedEnv systemRoot{"HELMORA_ROOT", root.path().string()};
    const std::filesystem::path launchctlRecord = root / "launchctl.record";
    // The child runs a launchctl recorder in place of launchctl, and the recorder appends each
    // call to launchctlRecord. Because members initialise in declaration order, these variables
    // are set before anything is launched.
    fixtures::ScopedEnv launchctl{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv launchctlRecordFile{"HELMORA_LAUNCHCTL_RECORD", launchctlRecord.string()};
    const std::filesystem::path work = root / "work";
    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(10ms, common::SessionId(-1), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    std::unique_ptr<ParentPeer> parent;
    std::unique_ptr<fixtures::ChildProcess> process;
};

TEST_F(MenuBarProcess, TellsTheAgentOfLocksAndPowerOffAndQuitsWhenTold)
{
    parent = std::make_unique<ParentPeer>(*platform, *scheduler, ApplicationType::Unattended);
    launch();
    ASSERT_TRUE(pump([&] { return !parent->connected.empty(); }));
    // The name the child announces on connecting, which depends on the parent type. The offline
    // test expects "CustomerAttendedAppUi".
    EXPECT_EQ(parent->connected.front(), "UnattendedUi");

    // The state at start, then each change.
    ASSERT_TRUE(pump([&] { return !parent->all<ipc::ScreenLockEvent>().empty(); }));
    // The first event reports the state at start. A fresh private display is unlocked.
    EXPECT_EQ(parent->all<ipc::ScreenLockEvent>().front().lockEvent, common::SessionChangeEvent::ScreenUnlock);
    auto hub = osapi::createNotificationHub();
    // Each posted notice should add exactly one event. That is why the test waits for two events,
    // then three, and reads them by index.
    ASSERT_TRUE(hub->post({osapi::kScreenLockedNotice}));
    ASSERT_TRUE(pump([&] { return parent->all<ipc::ScreenLockEvent>().size() >= 2; }));
    ASSERT_TRUE(hub->post({osapi::kScreenUnlockedNotice}));
    ASSERT_TRUE(pump([&] { return parent->all<ipc::ScreenLockEvent>().size() >= 3; }));
    const auto locks = parent->all<ipc::ScreenLockEvent>();
    EXPECT_EQ(locks[1].lockEvent, common::SessionChangeEvent::ScreenLock);
    EXPECT_EQ(locks[2].lockEvent, common::SessionChangeEvent::ScreenUnlock);

    // A log-out announced.
    ASSERT_TRUE(hub->post({osapi::kPowerOffNotice, static_cast<std::uint64_t>(osapi::PowerOffReason::Logout)}));
    // The power-off notice carries its reason as a plain number. A Logout reason comes back to the
    // parent as a RebootByUser of type Logout.
    ASSERT_TRUE(pump([&] { return !parent->all<ipc::RebootByUser>().empty(); }));
    EXPECT_EQ(parent->all<ipc::RebootByUser>().front().rebootType, ipc::RebootByUser::Type::Logout);

    // What the agent sends reaches the windows: the About request comes back as a diagnostic.
    parent->send(ipc::PublicKeyAndCompanyIdMismatch{});
    // The response shows that the request went through the controller to the windows and back out
    // to the parent.
    ASSERT_TRUE(pump([&] { return !parent->all<ipc::PublicKeyAndCompanyIdMismatchResponse>().empty(); }));

    ipc::QuitRequest quit;
    quit.finalQuit = false;
    // A non-final quit still ends the child with code 0. It does not boot out the launchd job,
    // because quitting on request leaves the job in place.
    parent->send(quit);
    expectCleanExit(ended());
    EXPECT_EQ(launchctlCalls().find("bootout"), std::string::npos) << launchctlCalls();
}

TEST_F(MenuBarProcess, OfflineItsParentIsTheCustomersAttendedProgram)
{
    parent = std::make_unique<ParentPeer>(*platform, *scheduler, ApplicationType::CustomerAttendedApp);
    launch({"-Offline", "1"});
    ASSERT_TRUE(pump([&] { return !parent->connected.empty(); }));
    EXPECT_EQ(parent->connected.front(), "CustomerAttendedAppUi");
    ASSERT_TRUE(pump([&] { return !parent->all<ipc::ScreenLockEvent>().empty(); }));
    // A default-constructed QuitRequest is enough to end the child offline.
    parent->send(ipc::QuitRequest{});
    expectCleanExit(ended());
}

TEST_F(MenuBarProcess, WithoutAnAgentItRemovesItsJobAndEndsAfterTenSeconds)
{
    const auto started = std::chrono::steady_clock::now();
    launch();
    // No peer ever listens, so the child waits about ten seconds, boots out its own job and exits
    // with 0. 90s leaves room on a loaded machine.
    const auto status = ended(90s);
    const auto took = std::chrono::steady_clock::now() - started;
    expectCleanExit(status);
    EXPECT_GE(took, 10s);
    EXPECT_NE(launchctlCalls().find("bootout"), std::string::npos) << launchctlCalls();
    EXPECT_NE(launchctlCalls().find("com.brivant.remotesupport.agent.UnattendedUi.company-1"), std::string::npos)
        << launchctlCalls();
}

TEST_F(MenuBarProcess, ALossAfterALongLinkGivesAFreshTenSeconds)
{
    parent = std::make_unique<ParentPeer>(*platform, *scheduler, ApplicationType::Unattended);
    launch();
    ASSERT_TRUE(pump([&] { return !parent->connected.empty(); }));
    // Connected longer than the wait itself.
    uitest::runFor(11s);
    // After 11 seconds of link the child is still running. A connected parent keeps it alive past
    // the ten-second wait.
    ASSERT_FALSE(process->wait(0ms));
    const auto lost = std::chrono::steady_clock::now();
    parent->stop();
    const auto status = ended(90s);
    const auto took = std::chrono::steady_clock::now() - lost;
    expectCleanExit(status);
    // Had the wait been counted from the start, the child would end at once on the loss, since 11s
    // is already past 10s.
    EXPECT_GE(took, 9s); // counted from the loss, not from the start
    EXPECT_NE(launchctlCalls().find("com.brivant.remotesupport.agent.UnattendedUi.company-1"), std::string::npos)
        << launchctlCalls();
}

TEST_F(MenuBarProcess, SigtermFromLaunchdIsAQuit)
{
    parent = std::make_unique<ParentPeer>(*platform, *scheduler, ApplicationType::Unattended);
    launch();
    ASSERT_TRUE(pump([&] { return !parent->connected.empty(); }));
    // launchd stops a job with SIGTERM. The child must treat it as a quit and exit normally with
    // 0, not die by the signal.
    ASSERT_EQ(::kill(process->pid(), SIGTERM), 0);
    expectCleanExit(ended());
}

} // namespace
