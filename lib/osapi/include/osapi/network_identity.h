#pragma once
// The machine's network interfaces and its name.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace osapi {

// One address of one interface, as the system lists them.
struct InterfaceAddress {
    enum class Family { Link, IPv4, IPv6, Other };

    std::string interfaceName;
    bool loopback = false;
    Family family = Family::Other;
    std::vector<std::uint8_t> linkAddress; // Link: the hardware address, as long as the link's addresses are
    std::array<std::uint8_t, 4> ipv4{};    // IPv4: the address in transmission order
};

class INetworkIdentity {
public:
    virtual ~INetworkIdentity() = default;

    // Every address of every interface in the system's order; entries without
    // an address are left out. Empty when the system cannot list them.
    virtual std::vector<InterfaceAddress> interfaceAddresses() const = 0;

    // The machine's name for people: the pretty host name the administrator
    // gave ("PRETTY_HOSTNAME" in /etc/machine-info, under the system root),
    // else the host name. Empty when there is none.
    virtual std::string hostName() const = 0;
};

// The system's: getifaddrs (link-level entries are AF_PACKET) and the host
// name.
INetworkIdentity const& systemNetworkIdentity();

} // namespace osapi
