#pragma once
// Who is at the other end of a local socket connection.

#include <optional>

#include <sys/types.h>

namespace localsocket {

// The user of the process at the other end of the connected socket
// `descriptor` (SO_PEERCRED); nullopt when the system does not tell.
std::optional<uid_t> peerUser(int descriptor);

// Root, this process's user, or the user logged in at the console.
bool isTrustedUser(uid_t user);

} // namespace localsocket
