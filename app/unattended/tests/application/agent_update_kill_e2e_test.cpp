// An update the agent is killed in the middle of, as an OOM kill or a power
// cut would end it: a preloaded library (kill_after_rename.c) kills the
// daemon with SIGKILL right after one of the moves of its bundle. Whatever
// step it ends at, the bundle's path holds a whole bundle, old or new:
// launchd starts the agent again from it, it links, its companions' programs
// are there, and what the update left in the holding folder goes at the
// agent's start.
#include <cstdlib>
#include <ostream>

#include "agent_daemon_fixture.h"

namespace agenttest {
namespace {

struct KillStep {
    std::string name;
    int renames;                   // the bundle's moves the daemon finishes before it is killed
    std::string versionAfterwards; // what the bundle's "Contents/version" says then; empty: the old bundle
};

std::ostream& operator<<(std::ostream& out, KillStep const& step)
{
    return out << step.name;
}

// The environment that loads the killer into every process launchd starts.
// The sanitizers' runtime wants to be the first library a program loads; it
// is not, after a preloaded one, and is told not to mind.
struct PreloadedKiller {
    PreloadedKiller(fs::path const& library, int renames, fs::path const& mark)
        : preload{"LD_PRELOAD", library.string()}, program{"HELMORA_KILL_PROGRAM", "BrivantRemoteSupportUnattendedDaemon"},
          name{"HELMORA_KILL_NAME", "BrivantRemoteSupportUnattended.app"},
          after{"HELMORA_KILL_AFTER_RENAME", std::to_string(renames)}, markFile{"HELMORA_KILL_MARK", mark.string()},
          sanitizer{"ASAN_OPTIONS", sanitizerOptions()}
    {
    }
    static std::string sanitizerOptions()
    {
        const char* options = std::getenv("ASAN_OPTIONS");
        return (options && *options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0";
    }
    fixtures::ScopedEnv preload, program, name, after, markFile, sanitizer;
};

class AnUpdateKilledMidSwap : public AgentDaemonTest, public ::testing::WithParamInterface<KillStep> {};

TEST_P(AnUpdateKilledMidSwap, LeavesAWholeBundleThatLaunchdStartsAgainAndThatLinks)
{
    // Loaded by processes of the console user too: staged where they reach it.
    const auto killer = fixtures::stageForEveryUser(KILL_AFTER_RENAME_PATH, root / "usr/lib/helmora-tests");
    const auto mark = root / "killed";
    PreloadedKiller preloaded(killer, GetParam().renames, mark);
    // launchd starts a job that ended again a second later.
    fixtures::ScopedEnv throttle{"HELMORA_LAUNCHD_THROTTLE_MS", "1000"};
    const pid_t daemon = orderUpdateOverTheLink("5.99.0.1");
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(fixtures::eventually([&] { return fs::exists(mark) && !fixtures::isRunning(daemon); }, 120s))
        << daemonLog();

    pid_t again = 0;
    EXPECT_TRUE(fixtures::eventually([&] { return (again = daemonPid()) > 0 && again != daemon; }, 60s))
        << fixtures::readFile(launchd::runnerFiles().log);
    EXPECT_TRUE(link(1)) << daemonLog() << fixtures::readFile(launchd::runnerFiles().log);
    const auto version = bundle.bundle / "Contents/version";
    EXPECT_EQ(fs::exists(version) ? fixtures::readFile(version) : std::string(), GetParam().versionAfterwards);
    for (auto const& label : {kMenuBarLabel, kRemoteControlLabel}) {
        const auto companion = agentJobFile(label);
        ASSERT_FALSE(companion.arguments.empty()) << label;
        EXPECT_TRUE(fs::is_regular_file(companion.arguments.front())) << companion.arguments.front();
    }
    EXPECT_TRUE(fixtures::eventually([&] { return !fs::exists(bundle.installRoot / "old"); }, 60s)) << daemonLog();
}

INSTANTIATE_TEST_SUITE_P(Launchd, AnUpdateKilledMidSwap,
                         ::testing::Values(KillStep{"AfterTheFirstMove", 1, ""},
                                           KillStep{"AfterTheSecondMove", 2, "5.99.0.1\n"}),
                         [](auto const& info) { return info.param.name; });

} // namespace
} // namespace agenttest
