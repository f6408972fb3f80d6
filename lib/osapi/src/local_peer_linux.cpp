/*
 * Reads the peer credentials of a connected Unix socket through SO_PEERCRED to get the peer's user
 * or process id. A peer is accepted when its user is root, this process's effective user or the
 * active console user.
 */
#include "osapi/local_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include "osapi/console_user.h"

namespace common::util {

namespace {

std::optional<ucred> peerCredentials(int descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // A negative descriptor, a failed call or a reply of the wrong size all give nullopt.
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return std::nullopt;
    return credentials;
}

} // namespace

std::optional<std::uint32_t> localPeerUserId(int descriptor)
{
    const auto credentials = peerCredentials(descriptor);
    return credentials ? std::optional<std::uint32_t>(credentials->uid) : std::nullopt;
}

std::optional<std::int32_t> localPeerProcessId(int descriptor)
{
    const auto credentials = peerCredentials(descriptor);
    return credentials ? std::optional<std::int32_t>(credentials->pid) : std::nullopt;
}

bool isTrustedLocalUser(std::uint32_t userId)
{
    if (userId == 0 || userId == ::geteuid())
        return true;
    // Nobody at the console reads as 0, which is settled above.
    return userId == GetActiveUserId();
}

// A peer whose credentials cannot be read is rejected.
bool isTrustedLocalPeer(int descriptor)
{
    const auto user = localPeerUserId(descriptor);
    return user && isTrustedLocalUser(*user);
}

} // namespace common::util
