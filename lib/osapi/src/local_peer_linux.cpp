#include "osapi/local_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include "osapi/console_user.h"

namespace common::util {

std::optional<std::uint32_t> localPeerUserId(int descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

bool isTrustedLocalUser(std::uint32_t userId)
{
    if (userId == 0 || userId == ::geteuid())
        return true;
    // Nobody at the console reads as 0, which is settled above.
    return userId == GetActiveUserId();
}

bool isTrustedLocalPeer(int descriptor)
{
    const auto user = localPeerUserId(descriptor);
    return user && isTrustedLocalUser(*user);
}

} // namespace common::util
