/*
 * Reports the machine's network and hardware identifiers: non-loopback MAC and IPv4 addresses, the
 * host name and the platform serial number. Each call asks the given network and machine
 * identities afresh, and nothing is cached. The default constructor uses the system's own
 * identities.
 */
#include "service-runtime/network/address_info.h"

#include <algorithm>
#include <arpa/inet.h>

#include <boost/algorithm/string/join.hpp>

#include "common/util/assertion.h"
#include "common/util/conversion.h"
#include "osapi/machine_identity.h"
#include "osapi/network_identity.h"

namespace common {

namespace {

// The serial number travels through a buffer of this size, terminator included.
constexpr std::size_t kSerialNumberBufferSize = 32;

// The four bytes go into s_addr in array order, so {192,168,1,5} prints as 192.168.1.5.
std::string dottedDecimal(std::array<std::uint8_t, 4> const& address)
{
    in_addr native{};
    std::copy(address.begin(), address.end(), reinterpret_cast<std::uint8_t*>(&native.s_addr));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &native, text, sizeof text);
    return text;
}

} // namespace

AddressInfo::AddressInfo() : AddressInfo(osapi::systemNetworkIdentity(), osapi::systemMachineIdentity()) {}

AddressInfo::AddressInfo(osapi::INetworkIdentity const& network, osapi::IMachineIdentity const& machine)
    : network_(network), machine_(machine)
{
}

std::vector<MacAddress> AddressInfo::getMacAddresses() const
{
    std::vector<MacAddress> addresses;
    for (auto const& entry : network_.interfaceAddresses()) {
        // Only link-layer entries carry a hardware address.
        if (entry.family != osapi::InterfaceAddress::Family::Link || entry.loopback)
            continue;
        // Links without an Ethernet-style address (tunnels, for one) have none.
        if (entry.linkAddress.size() != std::tuple_size_v<MacAddress>)
            continue;
        MacAddress address;
        std::copy(entry.linkAddress.begin(), entry.linkAddress.end(), address.begin());
        // An all-zero address identifies nothing and is dropped.
        if (std::all_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte == 0; }))
            continue;
        addresses.push_back(address);
    }
    return addresses;
}

std::string AddressInfo::getAllMacAddresses() const
{
    std::vector<std::string> texts;
    for (auto const& address : getMacAddresses())
        texts.push_back(conversion::StringToHex(address.data(), address.size(), false));
    // Empty when no address qualifies.
    return boost::algorithm::join(texts, ", ");
}

std::vector<std::string> AddressInfo::getIpAddresses(std::optional<unsigned> interfaceType) const
{
    BOOST_ASSERT_MSG(!interfaceType, "interface type filtering is not implemented");
    std::vector<std::string> addresses;
    for (auto const& entry : network_.interfaceAddresses()) {
        if (entry.family != osapi::InterfaceAddress::Family::IPv4)
            continue;
        auto text = dottedDecimal(entry.ipv4);
        // The text starts with 127 only when the first octet is 127, so the whole loopback block
        // is skipped.
        if (text.compare(0, 3, "127") == 0)
            continue;
        addresses.push_back(std::move(text));
    }
    return addresses;
}

std::string AddressInfo::getIpAddressesString() const
{
    return boost::algorithm::join(getIpAddresses(), ", ");
}

std::string AddressInfo::getHostName() const
{
    return network_.hostName();
}

std::string AddressInfo::getBiosSerialNumber() const
{
    auto serial = machine_.platformSerialNumber();
    // A serial of 32 characters or more does not fit with its terminator and gives an empty text;
    // one of 31 characters still passes.
    if (serial.size() >= kSerialNumberBufferSize)
        return {};
    return serial;
}

} // namespace common
