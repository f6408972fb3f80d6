#pragma once
// The customer's desktop pictures while the technician works, and the screen
// blanker.
//
// On the technician's request ClientDesktop replaces every screen's desktop
// picture by a plain one (the bundle's "transparent" picture on black) and
// later puts the customer's pictures back. The customer's pictures are saved
// as JSON in the parameter "DesktopBackground" and the state in
// "DesktopBackgroundDisabled" ("1"/"0"); each change is stored in the
// parameters (so an attended service's "rc.json" keeps it) and sent to the
// service as SetParameter, so a restarted process knows the state and the
// saved pictures: one that starts disabled puts the plain picture up again,
// and a restore brings back the pictures saved before.
//
// The saved JSON: {"<screen number>": {"url": "...", "options": {...}}},
// the options as osapi/desktop_pictures.h names them, the fill colour as
// "#rrggbb".
//
// disableWallpaper() and restoreWallpaper() report success when they changed
// at least one screen's picture (or had nothing to do); cleanup() restores
// the pictures of a disabled desktop and, when that worked, records the
// desktop as enabled again. Main thread only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "osapi/desktop_pictures.h"

namespace common {
class IParams;
class ILogger;
} // namespace common

namespace rc {

class MediaSessionControllerDelegate;

class IClientDesktop {
public:
    virtual ~IClientDesktop() = default;
    virtual bool disableWallpaper() = 0;
    virtual bool restoreWallpaper() = 0;
    virtual void cleanup() = 0;
};

// The saved state and where its changes go.
struct ClientDesktopParams {
    ClientDesktopParams(MediaSessionControllerDelegate& delegate, common::IParams& params);

    // Store the value in the parameters and send it to the service.
    void setWallpaper(std::string const& text);
    void setWallpaperDisabled(bool disabled);

    std::string wallpaper;          // "DesktopBackground"
    bool wallpaperDisabled = false; // "DesktopBackgroundDisabled"
    MediaSessionControllerDelegate& delegate;
    common::IParams& params;
};

// "#rrggbb", lower case.
std::string hexadecimalValue(osapi::RgbColor const& color);
// One leading "#" dropped, then the hexadecimal number at the start of the
// rest (0 when there is none): red, green, blue from its low 24 bits.
osapi::RgbColor colorFromHexadecimalValue(std::string const& text);

// The pictures' side: saving, plain pictures and restoring, over the desktop.
class ClientDesktopImpl {
public:
    ClientDesktopImpl(ClientDesktopParams& params, common::ILogger& logger,
                      std::unique_ptr<osapi::IDesktopPictures> pictures, std::filesystem::path plainPicture);
    ~ClientDesktopImpl();

    // Saves every screen's picture (sent as "DesktopBackground") and puts up
    // the plain one: true when at least one screen shows it.
    bool disableWallpaper();
    // The saved pictures back: false when they cannot be read or no screen
    // got its picture back.
    bool restoreWallpaper();
    bool cleanup() { return restoreWallpaper(); }
    // The plain picture on every screen, saving nothing.
    void setDisabledWallpaper();

private:
    bool disableWallpaper(std::uint32_t screen);

    ClientDesktopParams& params_;
    common::ILogger& logger_;
    std::unique_ptr<osapi::IDesktopPictures> pictures_;
    std::string plainPictureUrl_;
};

class ClientDesktop final : public IClientDesktop {
public:
    // The desktop of the process's display and the bundle's plain picture.
    ClientDesktop(MediaSessionControllerDelegate& delegate, common::IParams& params);
    ClientDesktop(MediaSessionControllerDelegate& delegate, common::IParams& params,
                  std::unique_ptr<osapi::IDesktopPictures> pictures, std::filesystem::path plainPicture);
    ~ClientDesktop() override;

    bool disableWallpaper() override;
    bool restoreWallpaper() override;
    void cleanup() override;

    bool wallpaperDisabled() const { return params_.wallpaperDisabled; }

private:
    std::unique_ptr<common::ILogger> logger_;
    ClientDesktopParams params_;
    std::unique_ptr<ClientDesktopImpl> impl_;
};

// The bundle's plain picture, "transparent.png" in its resources.
std::filesystem::path plainDesktopPicturePath();

// Blanking the customer's screens; this platform has none.
class IScreenBlanker {
public:
    virtual ~IScreenBlanker() = default;
    virtual bool startBlanking() = 0;
    virtual bool stopBlanking() = 0;
    virtual void displayChanged() = 0;

    static std::unique_ptr<IScreenBlanker> create();
};

class DummyScreenBlanker final : public IScreenBlanker {
public:
    bool startBlanking() override { return false; }
    bool stopBlanking() override { return false; }
    void displayChanged() override {}
};

} // namespace rc
