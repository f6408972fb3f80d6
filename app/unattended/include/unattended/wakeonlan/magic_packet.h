#pragma once
// Wake-on-LAN magic packets: six bytes 0xFF, then the machine's MAC address
// sixteen times.
//
//   createMagicPacket("00:11:22:33:44:55")  -> 102 bytes
//   createMagicPacket("00-11-22-33-44-55")  -> IncorrectMacAddressLength
//   createMagicPacket("0011223344zz")       -> InvalidMacAddressFormat

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace common::util {

enum class WakeOnLanError : int {
    IncorrectMacAddressLength = 1,
    InvalidMacAddressFormat = 2,
};

// The category "wakeonlan": "No error" for 0, the errors above by their
// messages, "Unknown WakeOnLan error <n>" for any other value.
boost::system::error_category const& wakeonlan_category();
boost::system::error_code make_error_code(WakeOnLanError error);

// The packet for a MAC address written as twelve hexadecimal digits (either
// case), with ':' anywhere between them; no other separator is accepted.
boost::system::result<std::vector<std::uint8_t>> createMagicPacket(std::string const& mac);

// The packet for the address bytes `mac`, of any length.
std::vector<std::uint8_t> buildMagicPacket(std::span<const std::uint8_t> mac);

} // namespace common::util

template <>
struct boost::system::is_error_code_enum<common::util::WakeOnLanError> : std::true_type {};
