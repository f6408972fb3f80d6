// The menu-bar process started by the launchd stand-in as a launch agent of
// the console user, as the agent registers it, from a bundle the console
// user can reach, with no agent to connect to: ten seconds after its start
// it removes its own job (the job runner stops it with SIGTERM, which it
// takes as a quit) and the job is gone. The job file is root's, which the
// console user may not delete: that is only logged.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include "common/util/application_paths.h"
#include "fixtures/child_process.h"
#include "fixtures/console_user.h"
#include "fixtures/temp_dir.h"
#include "launchd/runner_files.h"
#include "osapi/notification_hub.h"
#include "service-runtime/registration/launchd_registration.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MenuBarUnderLaunchd : public ::testing::Test {
protected:
    MenuBarUnderLaunchd()
    {
        ::chmod(root.path().c_str(), 0755);
        for (const char* folder : {"Library/LaunchAgents", "var/run", "var/tmp"})
            fs::create_directories(root / folder);
        fs::create_directories(root / fs::path(osapi::kNotificationHubFolder).relative_path());
        for (const char* folder : {"var/tmp", "var/tmp/helmora-notifications"})
            fs::permissions(root / folder, fs::perms::all | fs::perms::sticky_bit);
        user = fixtures::consoleUserForTests();
        fixtures::seatAtConsole(root.path(), user);
        fixtures::copyProgram(MENU_BAR_PATH, macos / "BrivantRemoteSupportUnattended");
        fixtures::copyProgram(LIBHELMORA_PATH, macos / fs::path(LIBHELMORA_PATH).filename());
        fixtures::copyProgram(MEDIA_LIBRARY_PATH, macos / fs::path(MEDIA_LIBRARY_PATH).filename());
        fixtures::copyProgram(CRASHPAD_HANDLER_PATH, macos / "crashpad_handler");
        fixtures::copyProgram(fs::path(MENU_BAR_PATH).parent_path() / "messages.bin",
                              bundle / "Contents/Resources/messages.bin");
        // Where the console user's process writes its log.
        fs::create_directories(work / "appdata");
        fs::permissions(work / "appdata", fs::perms::all | fs::perms::sticky_bit);
    }
    ~MenuBarUnderLaunchd() override
    {
        if (const pid_t pid = launchd::runningRunnerPid(launchd::runnerFiles()); pid > 0)
            ::kill(pid, SIGTERM);
        fixtures::eventually([] { return launchd::runningRunnerPid(launchd::runnerFiles()) == 0; });
    }

    std::string log() const
    {
        const auto file = work / "appdata/BrivantRemoteSupportUnattended.log";
        return fs::exists(file) ? fixtures::readFile(file) : std::string();
    }

    const bool display = [] {
        uitest::useOwnDisplay();
        uitest::application();
        return true;
    }();
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    // The process removes its own job as the console user, who may not reach
    // a build folder only its owner can enter: launchctl and its job runner are
    // staged in the root.
    fixtures::ScopedEnv launchctl{"HELMORA_LAUNCHCTL", [this] {
                                      const auto staged = root / "usr/bin/launchctl";
                                      fixtures::copyProgram(LAUNCHCTL_PATH, staged);
                                      fixtures::copyProgram(fs::path(LAUNCHCTL_PATH).parent_path() / "launchd-runner",
                                                            staged.parent_path() / "launchd-runner");
                                      return staged.string();
                                  }()};
    fixtures::TestUser user;
    const fs::path work = root / "Applications";
    const fs::path bundle = work / "Helmora.app";
    const fs::path macos = bundle / "Contents/MacOS";
};

TEST_F(MenuBarUnderLaunchd, WithoutTheAgentItRemovesItsOwnJobAndEnds)
{
    const std::string label = "UnattendedUi.company-1";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(common::launchctl::registerAgent(
        user.account.name, user.account.uid, common::launchctl::AgentNamespace::AllUsers, label,
        boost::filesystem::path((macos / "BrivantRemoteSupportUnattended").string()),
        boost::filesystem::path(work.string()),
        {"-InstallationId", "launchd-test", "-CompanyId", "company-1"}, common::launchctl::SessionType::Aqua));

    // It runs as the console user ...
    std::vector<pid_t> jobs;
    ASSERT_TRUE(fixtures::eventually(
        [&] {
            jobs = fixtures::childProcesses(launchd::runningRunnerPid(launchd::runnerFiles()), "BrivantRemoteSu");
            return !jobs.empty();
        },
        60s));
    struct stat owner {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(jobs.front())).c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, user.account.uid);

    // ... and ends of itself, once the agent has been missing for ten seconds.
    ASSERT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(jobs.front()); }, 90s)) << log();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
    const auto logged = log();
    EXPECT_NE(logged.find("Waiting for service connection timed out"), std::string::npos) << logged;
    EXPECT_NE(logged.find("ui over and out"), std::string::npos) << logged;

    // The job file is root's: the process could only log that it stays.
    const auto jobLabel = "com.brivant.remotesupport.agent." + label;
    EXPECT_TRUE(fs::exists(root / "Library/LaunchAgents" / (jobLabel + ".plist")));
    EXPECT_NE(logged.find("Couldn't remove"), std::string::npos) << logged;

    // The job is gone: removing it again fails.
    fixtures::ChildProcess again({LAUNCHCTL_PATH, "bootout", "gui/" + std::to_string(user.account.uid) + "/" + jobLabel},
                                 root / "bootout");
    const auto status = again.wait(60s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0) << fixtures::readFile(root / "bootout");
}

} // namespace
