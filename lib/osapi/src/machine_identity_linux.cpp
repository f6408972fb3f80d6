/*
 * Picks a serial number for this machine: the DMI product serial when it has a first line that is
 * not a known placeholder, otherwise the first line of the machine-id file. One shared
 * LinuxMachineIdentity answers every caller.
 */
#include "osapi/machine_identity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "osapi/system_root.h"
#include "system_text.h"

namespace osapi {

namespace {

// Values firmware writers leave in place of a serial; many machines share them.
bool isPlaceholder(std::string const& serial)
{
    // Entries are lowercase because the serial is lowered before an exact, whole-string
    // comparison, so "Default String" matches but " none" with a leading blank does not.
    static constexpr std::array<std::string_view, 10> kPlaceholders = {
        "to be filled by o.e.m.", "default string", "not specified", "not applicable", "none",
        "system serial number",   "chassis serial number", "0", "0123456789", "n/a",
    };
    std::string lowered = serial;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kPlaceholders.begin(), kPlaceholders.end(), lowered) != kPlaceholders.end();
}

class LinuxMachineIdentity final : public IMachineIdentity {
public:
    std::string platformSerialNumber() const override
    {
        auto serial = firstLineOf(systemPath("/sys/class/dmi/id/product_serial"));
        if (!serial.empty() && !isPlaceholder(serial))
            return serial;
        return firstLineOf(systemPath("/etc/machine-id"));
    }
};

} // namespace

IMachineIdentity const& systemMachineIdentity()
{
    static const LinuxMachineIdentity identity;
    return identity;
}

} // namespace osapi
