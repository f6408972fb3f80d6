#pragma once
// The desktop picture of each screen.
//
// A screen is one RandR monitor of the X screen; its number is the monitor's
// index in the server's list (osapi/displays.h), so it stays the same while
// the layout does. The pictures are kept per user in a store file,
// desktopPicturesStorePath() (the user's home under the system root):
//
//   {"0": {"url": "file:///home/alice/lake.png", "fillColor": "#1e90ff", "scaling": 3}}
//
// Setting a picture stores it and paints every screen's picture on its
// monitor's part of the root window (the part outside any monitor is black),
// so the desktop shows it at once. A picture is a PNG file named by a
// "file://" URL; the options say how it fills the monitor:
//
//   scaling        0 shrink to fit, keeping the proportions; 1 stretch to the
//                  monitor; 2 as it is, centred; 3 fit, shrinking or growing
//   fillColor      what shows around a picture smaller than the monitor
//   allowClipping  kept for the caller; the painting never clips a fitted picture
//
// A screen with no stored picture shows the plain fill colour (black) and
// reports an empty URL.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace osapi {

struct RgbColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(RgbColor const&, RgbColor const&) = default;
};

struct DesktopPictureOptions {
    std::optional<RgbColor> fillColor;
    std::optional<int> scaling;
    std::optional<bool> allowClipping;

    friend bool operator==(DesktopPictureOptions const&, DesktopPictureOptions const&) = default;
};

struct DesktopPicture {
    std::string url; // "file:///..." of a PNG; empty: the plain fill colour
    DesktopPictureOptions options;

    friend bool operator==(DesktopPicture const&, DesktopPicture const&) = default;
};

class IDesktopPictures {
public:
    virtual ~IDesktopPictures() = default;

    // The screen numbers, in the server's order; empty when the X server
    // cannot be reached.
    virtual std::vector<std::uint32_t> screens() const = 0;
    // The screen's stored picture.
    virtual DesktopPicture picture(std::uint32_t screen) const = 0;
    // Stores the picture and repaints the desktop. Fails, storing nothing, for
    // a screen that does not exist (ENODEV), a URL that is not a "file://"
    // URL of an absolute path (EINVAL), a file that cannot be read (its error)
    // or is not a PNG (EILSEQ); an unwritable store gives its error after the
    // painting.
    virtual std::error_code setPicture(std::uint32_t screen, DesktopPicture const& picture) = 0;
};

// The user's store: "<home>/Library/Preferences/desktop-pictures.json" under the system root.
std::filesystem::path desktopPicturesStorePath();

// The pictures of the X server named `displayName` (DISPLAY when empty), kept in `store`.
std::unique_ptr<IDesktopPictures> createDesktopPictures(std::optional<std::string> displayName = std::nullopt,
                                                        std::filesystem::path store = desktopPicturesStorePath());

} // namespace osapi
