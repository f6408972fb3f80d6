#pragma once
// One message of the agent's link arrives as the bytes of one WebSocket
// message, text or binary alike, and is one JSON text that ends at its first
// NUL byte: whatever follows a NUL is not part of the message.

#include <string>
#include <vector>

namespace corvale::unattended {

// The message's text: the bytes up to the first NUL, or all of them.
std::string messageText(std::vector<unsigned char> const& bytes);

} // namespace corvale::unattended
