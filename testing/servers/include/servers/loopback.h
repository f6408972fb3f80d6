#pragma once
// Ports on 127.0.0.1 for servers that tests start.

#include <chrono>
#include <cstdint>

namespace servers {

// A port nobody listens on right now (0 when none could be found): where a
// server goes, or a proxy that refuses every connection.
std::uint16_t unusedPort();

// Whether a connection to 127.0.0.1:`port` is accepted within `timeout`.
bool acceptsConnections(std::uint16_t port, std::chrono::milliseconds timeout);

} // namespace servers
