// The agent's rule of whom its server takes under which role.
#include "unattended/startup/peer_admission.h"

#include <gtest/gtest.h>

using corvale::unattended::admitsAgentPeer;
using corvale::unattended::AgentUsers;

namespace {

// User ids the cases combine: root, the console user and a third user who is neither.
constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kConsole = 501;
constexpr std::uint32_t kOther = 502;

TEST(AgentPeerAdmission, EachRoleOnlyFromItsUsers)
{
    struct Case {
        const char* role;
        std::uint32_t peer;
        AgentUsers users;
        bool admitted;
    };
    // AgentUsers takes the agent's uid first and the console uid second, here an agent running as
    // root with 501 at the console.
    const AgentUsers rootAgent{kRoot, kConsole};
    const Case cases[] = {
        // The console user's processes.
        {"UnattendedUi", kConsole, rootAgent, true},
        {"UnattendedUi", kRoot, rootAgent, true},
        {"UnattendedUi", kOther, rootAgent, false},
        {"CustomerAttendedAppUi", kConsole, rootAgent, true},
        {"CustomerAttendedAppUi", kOther, rootAgent, false},
        {"RemoteControl", kConsole, rootAgent, true},
        {"RemoteControl", kRoot, rootAgent, true},
        {"RemoteControl", kOther, rootAgent, false},
        // Nobody at the console: root only.
        {"UnattendedUi", kConsole, {kRoot, 0}, false},
        {"RemoteControl", kRoot, {kRoot, 0}, true},
        // The agent's child, of the agent's user only.
        {"NetworkChecker", kRoot, rootAgent, true},
        {"NetworkChecker", kConsole, rootAgent, false},
        {"NetworkChecker", kOther, {kOther, kConsole}, true},
        {"NetworkChecker", kRoot, {kOther, kConsole}, false},
        // Services and agents, which may ask this one to quit: root only.
        {"Attended", kRoot, rootAgent, true},
        {"Attended", kConsole, rootAgent, false},
        {"LeaveBehindAttended", kRoot, rootAgent, true},
        {"Unattended", kRoot, rootAgent, true},
        {"Unattended", kConsole, rootAgent, false},
        {"CustomerAttendedApp", kRoot, rootAgent, true},
        {"CustomerAttendedApp", kConsole, rootAgent, false},
        // Every other name, whoever gives it.
        {"AttendedUi", kRoot, rootAgent, false},
        {"AttendedUi", kConsole, rootAgent, false},
        {"LoggerProcess", kRoot, rootAgent, false},
        {"ProcessChecker", kRoot, rootAgent, false},
        {"UnattendedUpdater", kRoot, rootAgent, false},
        {"None", kRoot, rootAgent, false},
        {"", kRoot, rootAgent, false},
        {"unattendedui", kConsole, rootAgent, false},
        {"UnattendedUi ", kConsole, rootAgent, false},
    };
    for (auto const& c : cases) {
        // The role is quoted in the trace so an empty name or a trailing blank can be seen in a
        // failure.
        SCOPED_TRACE(std::string("\"") + c.role + "\" of user " + std::to_string(c.peer) + ", agent " +
                     std::to_string(c.users.agent) + ", console " + std::to_string(c.users.console));
        EXPECT_EQ(admitsAgentPeer(c.role, c.peer, c.users), c.admitted);
    }
}

} // namespace
