#pragma once
// The version of the platform the program behaves as.
//
// Some behaviour depends on the version of the operating system it was
// designed for (screen capture switches its back-end at 15.0, permission
// checks differ between releases). This system has no such version of its
// own, so it is a setting: the environment variable HELMORA_PLATFORM_VERSION
// ("major[.minor[.patch]]", e.g. "15.0"), 14.0 when unset or unreadable.
// Every version gate reads it here.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace osapi {

struct PlatformVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    friend auto operator<=>(PlatformVersion const&, PlatformVersion const&) = default;

    // "major.minor.patch"
    std::string toString() const;
};

inline constexpr PlatformVersion kDefaultPlatformVersion{14, 0, 0};

// Reads "major[.minor[.patch]]": decimal numbers without sign or blanks;
// empty for anything else.
std::optional<PlatformVersion> parsePlatformVersion(std::string_view text);

// The setting, read on every call.
PlatformVersion platformVersion();

// Whether platformVersion() is `version` or later.
bool platformVersionAtLeast(PlatformVersion const& version);

} // namespace osapi
