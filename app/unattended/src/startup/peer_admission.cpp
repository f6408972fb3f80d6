/*
 * Decides whether the agent's IPC accepts a local peer, based on the role name the peer gives and
 * the peer's user id.
 */
#include "unattended/startup/peer_admission.h"

#include <unistd.h>

#include "common/application/application_type.h"
#include "osapi/console_user.h"

namespace corvale::unattended {

bool admitsAgentPeer(std::string const& role, std::uint32_t peerUserId, AgentUsers const& users)
{
    using common::ApplicationType;
    // FromString answers None for a name that is no role's.
    switch (common::FromString(role)) {
    case ApplicationType::UnattendedUi:
    case ApplicationType::CustomerAttendedAppUi:
    case ApplicationType::RemoteControl:
        // UI and remote-control peers must be root or the current console user; a console id of 0
        // adds nothing beyond the root case.
        return peerUserId == 0 || (users.console != 0 && peerUserId == users.console);
    case ApplicationType::NetworkChecker:
        // The network checker must run under the agent's own effective user.
        return peerUserId == users.agent;
    case ApplicationType::Attended:
    case ApplicationType::LeaveBehindAttended:
    case ApplicationType::Unattended:
    case ApplicationType::CustomerAttendedApp:
        return peerUserId == 0;
    default:
        return false;
    }
}

interprocess::PeerAdmission agentPeerAdmission()
{
    return [](std::string const& role, std::uint32_t peerUserId) {
        // The effective uid and the console user are read on each call, so a change at the console
        // applies to the next peer.
        return admitsAgentPeer(role, peerUserId, {::geteuid(), common::util::GetActiveUserId()});
    };
}

} // namespace corvale::unattended
