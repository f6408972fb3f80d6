#include "osapi/machine_identity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string_view>

#include "osapi/system_root.h"

namespace osapi {

namespace {

std::string trimmed(std::string text)
{
    const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
    return text;
}

std::string firstLineOf(std::string_view systemFile)
{
    std::ifstream file(systemPath(systemFile));
    std::string line;
    std::getline(file, line);
    return trimmed(line);
}

// Values firmware writers leave in place of a serial; many machines share them.
bool isPlaceholder(std::string const& serial)
{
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
        auto serial = firstLineOf("/sys/class/dmi/id/product_serial");
        if (!serial.empty() && !isPlaceholder(serial))
            return serial;
        return firstLineOf("/etc/machine-id");
    }
};

} // namespace

IMachineIdentity const& systemMachineIdentity()
{
    static const LinuxMachineIdentity identity;
    return identity;
}

} // namespace osapi
