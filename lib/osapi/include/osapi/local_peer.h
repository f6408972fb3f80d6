#pragma once
// Who is at the other end of a connected local (Unix-domain) socket, and
// whether the processes of this program may talk to it. Every local socket
// of the program, server or client, refuses a peer that is not trusted.

#include <cstdint>
#include <functional>
#include <optional>

namespace common::util {

// The effective user of the process at the other end of the connected socket
// `descriptor` (SO_PEERCRED); nullopt when the system does not tell.
std::optional<std::uint32_t> localPeerUserId(int descriptor);

// The process at the other end, as it was when it connected (SO_PEERCRED).
std::optional<std::int32_t> localPeerProcessId(int descriptor);

// Root, this process's effective user, or the user at the console.
bool isTrustedLocalUser(std::uint32_t userId);

// Decides whether the peer of a connected socket descriptor may talk to us.
using LocalPeerCheck = std::function<bool(int descriptor)>;

// The check every local socket uses: the peer's user is known and trusted.
bool isTrustedLocalPeer(int descriptor);

} // namespace common::util
