/*
 * Reports this machine's interface addresses and host name. Addresses come from one getifaddrs
 * snapshot, and each entry that has an address becomes an InterfaceAddress. The host name prefers
 * the PRETTY_HOSTNAME setting in the machine-info file and falls back to gethostname.
 */
#include "osapi/network_identity.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string_view>
#include <unistd.h>

#include "osapi/system_root.h"

namespace osapi {

namespace {

// Requires a non-null ifa_addr; interfaceAddresses filters out entries without one.
InterfaceAddress toInterfaceAddress(ifaddrs const& entry)
{
    InterfaceAddress address;
    address.interfaceName = entry.ifa_name ? entry.ifa_name : "";
    address.loopback = (entry.ifa_flags & IFF_LOOPBACK) != 0;
    switch (entry.ifa_addr->sa_family) {
    case AF_PACKET: {
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
        address.family = InterfaceAddress::Family::Link;
        // Clamped to the 8-byte sll_addr array, so an Ethernet entry with sll_halen 6 yields six
        // bytes.
        const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
        address.linkAddress.assign(link->sll_addr, link->sll_addr + length);
        break;
    }
    case AF_INET: {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
        address.family = InterfaceAddress::Family::IPv4;
        // The four bytes are kept in network order, as the socket address holds them.
        std::memcpy(address.ipv4.data(), &ipv4->sin_addr.s_addr, address.ipv4.size());
        break;
    }
    // Only the family is set; no IPv6 address bytes are taken.
    case AF_INET6:
        address.family = InterfaceAddress::Family::IPv6;
        break;
    default:
        break;
    }
    return address;
}

// The value of PRETTY_HOSTNAME in a file of shell-style assignments; quotes
// around the value are removed.
std::string prettyHostName(std::filesystem::path const& machineInfo)
{
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::ifstream file(machineInfo);
    std::string line;
    while (std::getline(file, line)) {
        // The key must start the line, so indented or commented-out assignments are skipped.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        // Strips one pair of matching quotes: "\"Lab box\"" gives Lab box, while a value that
        // opens with " and closes with ' stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The first matching line wins, and an unreadable file yields an empty name.
        return value;
    }
    return {};
}

class LinuxNetworkIdentity final : public INetworkIdentity {
public:
    std::vector<InterfaceAddress> interfaceAddresses() const override
    {
        std::vector<InterfaceAddress> addresses;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0)
            return addresses;
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
            if (entry->ifa_addr)
                addresses.push_back(toInterfaceAddress(*entry));
        ::freeifaddrs(list);
        return addresses;
    }

    std::string hostName() const override
    {
        auto name = prettyHostName(systemPath("/etc/machine-info"));
        if (!name.empty())
            return name;
        char buffer[HOST_NAME_MAX + 1] = {};
        // The buffer is zeroed and one byte is held back, so the name stays terminated even if
        // gethostname truncates it.
        if (::gethostname(buffer, sizeof buffer - 1) != 0)
            return {};
        return buffer;
    }
};

} // namespace

INetworkIdentity const& systemNetworkIdentity()
{
    static const LinuxNetworkIdentity identity;
    return identity;
}

} // namespace osapi
