#pragma once
// The machine's network identity for reports and backend requests: its
// hardware (MAC) addresses, its IPv4 addresses, its name and its serial
// number. Every call asks the system afresh; nothing is cached.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace osapi {
class INetworkIdentity;
class IMachineIdentity;
} // namespace osapi

namespace common {

// A hardware address, six bytes in transmission order.
using MacAddress = std::array<std::uint8_t, 6>;

class AddressInfo {
public:
    // The machine's own interfaces and identity.
    AddressInfo();
    // Another source of both (tests); they must outlive this object.
    AddressInfo(osapi::INetworkIdentity const& network, osapi::IMachineIdentity const& machine);

    // The hardware addresses of the interfaces that are not loopbacks, in the
    // system's order; addresses that are all zero, or not six bytes long, are
    // left out; a repeated address is repeated.
    std::vector<MacAddress> getMacAddresses() const;

    // getMacAddresses() as 12 lower-case hexadecimal digits each, joined by
    // ", "; empty when there is none.
    std::string getAllMacAddresses() const;

    // The IPv4 addresses of all interfaces in the system's order, in dotted
    // decimal, except those whose text begins with "127". Filtering by
    // interface type is not supported: a given type fails an assertion and
    // the list is not filtered.
    std::vector<std::string> getIpAddresses(std::optional<unsigned> interfaceType = std::nullopt) const;

    // getIpAddresses() joined by ", "; empty when there is none.
    std::string getIpAddressesString() const;

    // The machine's name for people (UTF-8); empty when the system has none.
    std::string getHostName() const;

    // The platform serial number when it has at most 31 bytes; else empty.
    std::string getBiosSerialNumber() const;

private:
    osapi::INetworkIdentity const& network_;
    osapi::IMachineIdentity const& machine_;
};

} // namespace common
