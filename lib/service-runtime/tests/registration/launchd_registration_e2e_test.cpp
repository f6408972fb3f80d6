// launchd registration with the real launchctl and job runner stand-ins, in a
// temporary system root, with a job that records each of its starts.
#include "service-runtime/registration/launchd_registration.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/console_user.h"
#include "fixtures/temp_dir.h"
#include "launchd/runner_files.h"
#include "osapi/desktop_session.h"

using namespace common::launchctl;
namespace fs = std::filesystem;

namespace {

struct Start {
    pid_t pid = 0;
    uid_t uid = 0;
};

class LaunchctlE2E : public ::testing::Test {
protected:
    LaunchctlE2E()
    {
        // The job may run as another user: it must reach its program and record.
        ::chmod(root.path().c_str(), 0755);
        fs::create_directories(root / "work");
        fs::create_directories(root / "Library/LaunchDaemons");
        fs::create_directories(root / "Library/LaunchAgents");
        fixtures::writeFile(record, "");
        ::chmod(record.c_str(), 0666);
    }

    ~LaunchctlE2E() override
    {
        // A runner left behind by a failed test is told to stop its jobs.
        const auto files = launchd::runnerFiles();
        if (const pid_t pid = launchd::runningRunnerPid(files); pid > 0)
            ::kill(pid, SIGTERM);
        EXPECT_TRUE(fixtures::eventually([&] { return launchd::runningRunnerPid(files) == 0; }))
            << "the job runner did not end";
    }

    std::vector<Start> starts() const
    {
        std::vector<Start> all;
        std::istringstream lines(fixtures::readFile(record));
        // "<pid> <uid> <working folder> ...": one start a line.
        for (std::string line; std::getline(lines, line);) {
            Start start;
            if (std::istringstream(line) >> start.pid >> start.uid)
                all.push_back(start);
        }
        return all;
    }

    std::vector<Start> waitForStarts(std::size_t count) const
    {
        fixtures::eventually([&] { return starts().size() >= count; }, std::chrono::seconds(10));
        return starts();
    }

    // Registers with `registration`, checks the job runs and comes back after
    // a kill and runs as `expectedUser`, then stops it with `unregistration`.
    void runsComesBackAndStops(std::function<bool()> const& registration, std::function<void()> const& unregistration,
                               fs::path const& file, uid_t expectedUser)
    {
        ASSERT_TRUE(registration());
        ASSERT_TRUE(fs::exists(file));
        auto first = waitForStarts(1);
        ASSERT_EQ(first.size(), 1u) << "the job did not start";
        EXPECT_EQ(first[0].uid, expectedUser);

        ::kill(first[0].pid, SIGKILL);
        auto again = waitForStarts(2);
        ASSERT_EQ(again.size(), 2u) << "the KeepAlive job did not come back";
        EXPECT_NE(again[1].pid, first[0].pid);

        unregistration();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(again[1].pid); }))
            << "the job was not stopped";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(starts().size(), 2u) << "a booted-out job was started again";
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_PATH};
    fixtures::ScopedEnv throttleEnv{"HELMORA_LAUNCHD_THROTTLE_MS", "100"};
    fixtures::ScopedEnv exitTimeoutEnv{"HELMORA_LAUNCHD_EXIT_TIMEOUT_MS", "500"};
    const fs::path record = root / "record";
    const boost::filesystem::path job{LAUNCHD_TEST_JOB_PATH};
    const boost::filesystem::path work{(root / "work").string()};
};

} // namespace

TEST_F(LaunchctlE2E, ADaemonRunsComesBackAfterAKillAndStopsOnUnregistration)
{
    runsComesBackAndStops([&] { return registerDaemon("Job", job, work, {record.string()}); },
                          [] { unregisterDaemonAsync("Job"); },
                          root / "Library/LaunchDaemons/com.brivant.remotesupport.daemon.Job.plist", ::getuid());
}

TEST_F(LaunchctlE2E, AnAgentRunsAsItsUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may start a job as another user";
    // As root the console user is another user, who runs the job.
    const osapi::ConsoleUser user = fixtures::consoleUserForTests().account;
    // The job runs as that user, who may not reach the build.
    const boost::filesystem::path job = fixtures::stageForEveryUser(LAUNCHD_TEST_JOB_PATH, root / "bin").string();

    // The console user, whose agent unregistration removes.
    fixtures::writeDesktopSession(root.path(), user);

    runsComesBackAndStops(
        [&] {
            return registerAgent(user.name, user.uid, AgentNamespace::AllUsers, "Job", job, work,
                                 {record.string()}, SessionType::Aqua);
        },
        [] { unregisterAgent(AgentNamespace::AllUsers, "Job"); },
        root / "Library/LaunchAgents/com.brivant.remotesupport.agent.Job.plist", user.uid);
}
