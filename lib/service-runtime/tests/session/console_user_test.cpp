/*
 * Tests how the console user and the logon state are read. One source is an
 * osapi::IDesktopSession, replaced here by a fake holding a fixed state. The other is a session
 * file under a system root that an environment variable redirects to a temporary directory.
 * GetActiveUser turns the session state into a user, while getLogonState also weighs the caller's
 * uid, the service mode and the last reported state.
 */
#include "service-runtime/session/logon_state.h"
#include "osapi/console_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "osapi/desktop_session.h"
#include "osapi/system_root.h"

using namespace common::util;
using osapi::ConsoleUser;
using osapi::DesktopSessionState;
using State = common::events::LogonSessionChangeEvent::State;

namespace {

// Reports whatever state the test last stored in current; watching does nothing because these
// calls only read the state.
class FakeDesktopSession final : public osapi::IDesktopSession {
public:
    DesktopSessionState current;

    DesktopSessionState state() const override { return current; }
    void watch(ChangeHandler) override {}
    void stopWatching() override {}
};

const ConsoleUser alice{"alice", 501, 20};

} // namespace

TEST(ConsoleUser, NobodyTheLoginWindowAndRootReadAsUidZero)
{
    // The two booleans are locked and at-login-window. A lock keeps the user, but the login window
    // or no user gives uid 0 with an empty name. Root keeps its gid of 80 yet loses its name.
    const std::pair<DesktopSessionState, MacConsoleUser> cases[] = {
        {{alice, false, false}, {"alice", 501, 20}},
        {{alice, true, false}, {"alice", 501, 20}},
        {{std::nullopt, false, true}, {"", 0, 0}},
        {{std::nullopt, false, false}, {"", 0, 0}},
        {{alice, false, true}, {"", 0, 0}}, // the login window in front of a running session
        {{ConsoleUser{"root", 0, 80}, false, false}, {"", 0, 80}},
    };
    FakeDesktopSession session;
    for (auto const& [state, expected] : cases) {
        session.current = state;
        EXPECT_EQ(GetActiveUser(session), expected) << expected.name << " " << expected.uid;
    }
}

TEST(ConsoleUser, ReadFromTheMachinesSessionFile)
{
    fixtures::TempDir root;
    // Points the system root at the temporary directory for this scope, so systemPath resolves the
    // session file inside it.
    fixtures::ScopedEnv env("HELMORA_ROOT", root.path().string());
    const auto file = osapi::systemPath(osapi::kDesktopSessionFile);
    std::filesystem::create_directories(file.parent_path());
    fixtures::writeFile(file, R"({"name": "bob", "uid": 1001, "gid": 1002, "locked": true})");
    ::chmod(file.c_str(), 0644);

    EXPECT_EQ(GetActiveUser(), (MacConsoleUser{"bob", 1001, 1002}));
    EXPECT_EQ(GetActiveUserId(), 1001u);
    EXPECT_EQ(GetActiveUsername(), "bob");
    // This test is no process of bob's session, so the lock is not seen.
    if (::getuid() != 1001) {
        // With service mode true these follow the rule for other callers: Locked maps to Lock and
        // SignedIn maps to None.
        EXPECT_EQ(getLogonState(true, State::Locked), LogonState::Lock);
        EXPECT_EQ(getLogonState(true, State::SignedIn), LogonState::None);
    }

    fixtures::writeFile(file, R"({"atLoginWindow": true})");
    EXPECT_EQ(GetActiveUser(), MacConsoleUser{});
    // With only atLoginWindow set, nobody counts as being at the console, so the result is Logon
    // whatever the last state was.
    EXPECT_EQ(getLogonState(false, State::SignedIn), LogonState::Logon);
}

TEST(LogonState, FromTheConsoleSessionOrTheLastKnownState)
{
    struct Case {
        DesktopSessionState session;
        std::uint32_t caller;
        State lastState;
        bool serviceMode;
        LogonState expected;
    };
    // A caller whose uid matches the console user counts as inside the session; uid 0 and 502
    // stand for other processes.
    const std::uint32_t inSession = alice.uid;
    const std::uint32_t daemon = 0;
    const Case cases[] = {
        // Nobody at the console: whatever the caller knows.
        {{std::nullopt, false, true}, inSession, State::Unlocked, false, LogonState::Logon},
        {{std::nullopt, false, false}, daemon, State::Locked, true, LogonState::Logon},
        {{alice, true, true}, inSession, State::Locked, true, LogonState::Logon},
        // In the user's session the lock decides.
        {{alice, true, false}, inSession, State::SignedIn, false, LogonState::Lock},
        {{alice, false, false}, inSession, State::Locked, true, LogonState::None},
        // A daemon goes by the last state it heard of.
        {{alice, true, false}, daemon, State::Unlocked, true, LogonState::None},
        {{alice, false, false}, daemon, State::SignedIn, true, LogonState::None},
        {{alice, false, false}, daemon, State::Locked, true, LogonState::Lock},
        {{alice, false, false}, daemon, State::SignedOut, true, LogonState::Lock},
        {{alice, false, false}, daemon, State::Locked, false, LogonState::None},
        // Another user's process is no part of the console session either.
        {{alice, false, false}, 502, State::Locked, true, LogonState::Lock},
    };
    FakeDesktopSession session;
    for (auto const& c : cases) {
        session.current = c.session;
        // Without a console user, the login window included, the answer is Logon. An in-session
        // caller follows the lock flag. Any other caller in service mode reports Lock only after
        // Locked or SignedOut, and outside service mode reports None.
        EXPECT_EQ(getLogonState(session, c.caller, c.serviceMode, c.lastState), c.expected)
            << "caller " << c.caller << ", last state " << static_cast<int>(c.lastState) << ", service "
            << c.serviceMode << ", locked " << c.session.locked;
    }
}

TEST(NameTables, GiveNamesAndAFallback)
{
    EXPECT_STREQ(common::util::toString(common::util::LogonState::Unknown), "Unknown");
    EXPECT_STREQ(common::util::toString(common::util::LogonState::Logon), "Logon");
    // A value past the named ones, here 4, falls back to "Undefined".
    EXPECT_STREQ(common::util::toString(static_cast<common::util::LogonState>(4)), "Undefined");
}
