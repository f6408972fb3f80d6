#pragma once
// Whom the agent's interprocess server takes under each role. The agent runs
// as root and serves processes of the console user, so the role a peer names
// in its handshake is only believed together with the user the system says
// the peer runs as:
//
//   UnattendedUi, CustomerAttendedAppUi, RemoteControl   root or the console user
//   NetworkChecker                                       the agent's own user (its child)
//   Attended, LeaveBehindAttended, Unattended,           root only: a service or another
//   CustomerAttendedApp                                  agent, the only senders of QuitRequest
//   any other name                                       nobody
//
// Together with the catalogue's senders (interprocess/messages/senders.h),
// which the agent applies to every message, a QuitRequest is thus taken only
// from a root service or agent. The attended service installs no admission.
// The agent asks the rule again about its connected peers whenever the
// console user changes (interprocess::IIpcController::reviewAdmissions).

#include <cstdint>
#include <string>

#include "interprocess/iipc_controller.h"

namespace corvale::unattended {

// The users the rule is about.
struct AgentUsers {
    std::uint32_t agent = 0;
    // 0 when nobody is at the console (or root is).
    std::uint32_t console = 0;
};

bool admitsAgentPeer(std::string const& role, std::uint32_t peerUserId, AgentUsers const& users);

// The rule with this process's effective user and the user at the console
// when each peer connects; for interprocess::createIpcController.
interprocess::PeerAdmission agentPeerAdmission();

} // namespace corvale::unattended
