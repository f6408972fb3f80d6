/*
 * Turns MAC address text into a wake-on-LAN packet: six 0xFF bytes followed by the six address
 * bytes repeated sixteen times, 102 bytes in all. Parsing failures come back as error codes of the
 * wakeonlan category rather than as exceptions.
 */
#include "unattended/wakeonlan/magic_packet.h"

#include <algorithm>

namespace common::util {

namespace {

class WakeOnLanCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "wakeonlan"; }
    std::string message(int value) const override
    {
        switch (value) {
        case 0:
            return "No error";
        case static_cast<int>(WakeOnLanError::IncorrectMacAddressLength):
            return "Incorrect MAC address length";
        case static_cast<int>(WakeOnLanError::InvalidMacAddressFormat):
            return "Invalid MAC address format";
        default:
            return "Unknown WakeOnLan error " + std::to_string(value);
        }
    }
};

constexpr std::size_t kMacDigits = 12;
constexpr std::size_t kRepeats = 16;
constexpr std::size_t kSyncBytes = 6;

// Both letter cases are accepted; -1 marks any other character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

boost::system::error_category const& wakeonlan_category()
{
    // A single static instance: error codes compare categories by address, so every code must
    // point at this one object, and its initialisation is thread-safe.
    static const WakeOnLanCategory category;
    return category;
}

boost::system::error_code make_error_code(WakeOnLanError error)
{
    return {static_cast<int>(error), wakeonlan_category()};
}

boost::system::result<std::vector<std::uint8_t>> createMagicPacket(std::string const& mac)
{
    // Colons are removed wherever they are, so "001122334455" and "00:11:22:33:44:55" both pass.
    // Other separators stay, so "00-11-22-33-44-55" has 17 characters and fails the length check,
    // not the format check.
    std::string digits = mac;
    std::erase(digits, ':');
    if (digits.size() != kMacDigits)
        return make_error_code(WakeOnLanError::IncorrectMacAddressLength);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kMacDigits / 2);
    for (std::size_t i = 0; i < kMacDigits; i += 2) {
        const int high = hexValue(digits[i]);
        const int low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return make_error_code(WakeOnLanError::InvalidMacAddressFormat);
        // Each pair gives one byte, high digit first: "1A" is 1*16+10 = 26.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return buildMagicPacket(bytes);
}

std::vector<std::uint8_t> buildMagicPacket(std::span<const std::uint8_t> mac)
{
    std::vector<std::uint8_t> packet;
    // The size is 6 + 16 × mac.size(); an empty span yields just the six 0xFF bytes.
    packet.reserve(kRepeats * mac.size() + kSyncBytes);
    packet.insert(packet.end(), kSyncBytes, 0xFF);
    for (std::size_t i = 0; i < kRepeats; ++i)
        packet.insert(packet.end(), mac.begin(), mac.end());
    return packet;
}

} // namespace common::util
