#pragma once
// Wakes machines of the local network: each MAC address's magic packet
// (unattended/wakeonlan/magic_packet.h) goes out as UDP datagrams to every
// destination host, each on every destination port, in order. No answer is
// awaited; what goes wrong is only logged.

#include <cstdint>
#include <string>
#include <vector>

#include "common/logging/ilogger.h"

class IQtNetworkPlugin;

namespace corvale::unattended {

// Where the datagrams go. The agent uses the defaults; tests send to loopback.
struct WakeOnLanDestinations {
    // IPv4 broadcast, then the IPv6 all-nodes group.
    std::vector<std::string> hosts{"255.255.255.255", "ff02::1"};
    // For each host: echo, then discard.
    std::vector<std::uint16_t> ports{7, 9};
};

class WakeOnLanController {
public:
    explicit WakeOnLanController(IQtNetworkPlugin& plugin, WakeOnLanDestinations destinations = {});

    // One socket for the whole call; an address that gives no packet is
    // logged and skipped, the others still go out.
    void sendMagicPacket(std::vector<std::string> const& macs);

private:
    IQtNetworkPlugin& plugin_;
    const WakeOnLanDestinations destinations_;
    common::FmtLogger logger_{"WakeOnLanController"};
};

} // namespace corvale::unattended
