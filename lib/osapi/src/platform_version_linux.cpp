/*
 * Gives the platform version from an environment setting, falling back to kDefaultPlatformVersion
 * when the setting is unset or malformed.
 */
#include "osapi/platform_version.h"

#include <charconv>
#include <cstdlib>

namespace osapi {

std::string PlatformVersion::toString() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<PlatformVersion> parsePlatformVersion(std::string_view text)
{
    int parts[3] = {0, 0, 0};
    std::size_t count = 0;
    while (true) {
        // Requiring a digit first rules out the sign that from_chars would otherwise accept.
        if (count == 3 || text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), parts[count]);
        // A number too large for int also fails here.
        if (error != std::errc())
            return std::nullopt;
        ++count;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (text.empty())
            return PlatformVersion{parts[0], parts[1], parts[2]};
        if (text.front() != '.')
            return std::nullopt;
        text.remove_prefix(1);
    }
}

PlatformVersion platformVersion()
{
    const char* setting = std::getenv("HELMORA_PLATFORM_VERSION");
    if (!setting)
        return kDefaultPlatformVersion;
    return parsePlatformVersion(setting).value_or(kDefaultPlatformVersion);
}

bool platformVersionAtLeast(PlatformVersion const& version)
{
    return platformVersion() >= version;
}

} // namespace osapi
