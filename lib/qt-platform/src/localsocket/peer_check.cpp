#include "localsocket/peer_check.h"

#include <sys/socket.h>
#include <unistd.h>

#include "common/util/mac_console_user.h"

namespace localsocket {

std::optional<uid_t> peerUser(int descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (descriptor < 0 || getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

bool isTrustedUser(uid_t user)
{
    if (user == 0 || user == geteuid())
        return true;
    // Nobody at the console reads as uid 0, which is already settled above.
    return user == common::util::GetActiveUserId();
}

} // namespace localsocket
