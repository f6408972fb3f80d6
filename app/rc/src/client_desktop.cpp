/*
 * Keeps a record of each screen's desktop picture in the "DesktopBackground" parameter as a JSON
 * object, replaces the pictures with a plain one, and later restores them from that record.
 * ClientDesktopParams holds the record and the "DesktopBackgroundDisabled" flag, and writes each
 * change both to the local params and, as a SetParameter IPC message, to the service process.
 * ClientDesktopImpl does the per-screen work through osapi::IDesktopPictures. ClientDesktop guards
 * it with the flag, so disabling and restoring only act when the state would change, and it runs
 * cleanup on destruction.
 */
#include "rc/client_desktop.h"

#include <cstdio>
#include <cstdlib>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/logging/ilogger.h"
#include "jsontext/parse.h"
#include "common/util/application_paths.h"
#include "interprocess/messages/ipcmessages.h"
#include "rc/media/media_session_controller.h"
#include "service-runtime/params/iparams.h"

namespace rc {

namespace {

constexpr const char* kWallpaperKey = "DesktopBackground";
constexpr const char* kWallpaperDisabledKey = "DesktopBackgroundDisabled";
// Passed as the scaling option of the plain picture.
constexpr int kNoScaling = 2;

// Sends the change to the service process as the text of an IpcMessage that wraps SetParameter.
void sendParameter(MediaSessionControllerDelegate& delegate, std::string const& key, std::string const& value)
{
    delegate.sendMessageToServiceProcess(
        interprocess::ipcmessages::IpcMessage(interprocess::ipcmessages::SetParameter{key, value, false}).ToString());
}

std::string fileUrl(std::filesystem::path const& path)
{
    std::string url = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            url += escape;
        }
    }
    return url;
}

} // namespace

// Lower-case "#rrggbb", seven characters plus the terminator; {255,128,0} gives "#ff8000".
std::string hexadecimalValue(osapi::RgbColor const& color)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
    return text;
}

// Strips one leading '#', so "#ff8000" and "ff8000" both give {255,128,0}; an empty text, or one
// that does not start with a hexadecimal digit, gives black.
osapi::RgbColor colorFromHexadecimalValue(std::string const& text)
{
    const std::string digits = text.starts_with('#') ? text.substr(1) : text;
    // The number at the start: hexadecimal digits only (no sign, no "0x").
    std::size_t length = 0;
    while (length < digits.size() && std::isxdigit(static_cast<unsigned char>(digits[length])))
        ++length;
    // Only the low 24 bits count; longer texts keep their last digits.
    const auto kept = digits.substr(0, length);
    // Eight digits fit in 32 bits, so strtoul cannot overflow even where unsigned long is 32 bits;
    // "123456789abc" keeps "56789abc" and yields {0x78,0x9a,0xbc}.
    const auto tail = kept.size() > 8 ? kept.substr(kept.size() - 8) : kept;
    const unsigned long value = tail.empty() ? 0 : std::strtoul(tail.c_str(), nullptr, 16);
    return {std::uint8_t((value >> 16) & 0xFF), std::uint8_t((value >> 8) & 0xFF), std::uint8_t(value & 0xFF)};
}

// With no stored record the wallpaper text is empty; the flag is false when tryGetValueAs gives no
// value.
ClientDesktopParams::ClientDesktopParams(MediaSessionControllerDelegate& delegate, common::IParams& params)
    : wallpaper(params.getValue(kWallpaperKey, "")),
      wallpaperDisabled(params.tryGetValueAs<bool>(kWallpaperDisabledKey).value_or(false)),
      delegate(delegate),
      params(params)
{
}

// The member is updated first, then the value is stored locally and sent to the service process.
void ClientDesktopParams::setWallpaper(std::string const& text)
{
    wallpaper = text;
    params.setValue(kWallpaperKey, text, true);
    sendParameter(delegate, kWallpaperKey, text);
}

// The flag is stored and sent as "1" or "0".
void ClientDesktopParams::setWallpaperDisabled(bool disabled)
{
    wallpaperDisabled = disabled;
    params.setValue(kWallpaperDisabledKey, disabled ? "1" : "0", true);
    sendParameter(delegate, kWallpaperDisabledKey, disabled ? "1" : "0");
}

// The plain picture's path is turned into a file URL once, here.
ClientDesktopImpl::ClientDesktopImpl(ClientDesktopParams& params, common::ILogger& logger,
                                     std::unique_ptr<osapi::IDesktopPictures> pictures,
                                     std::filesystem::path plainPicture)
    : params_(params), logger_(logger), pictures_(std::move(pictures)), plainPictureUrl_(fileUrl(plainPicture))
{
}

ClientDesktopImpl::~ClientDesktopImpl() = default;

// Records every screen under its number as {"url":...,"options":{...}}, with only the options the
// picture has set, then puts the plain picture on that screen. Returns true when at least one
// screen took the plain picture; the record is written even when none did.
bool ClientDesktopImpl::disableWallpaper()
{
    rapidjson::Document saved(rapidjson::kObjectType);
    auto& allocator = saved.GetAllocator();
    bool anyChanged = false;
    for (const auto screen : pictures_->screens()) {
        const auto picture = pictures_->picture(screen);
        rapidjson::Value options(rapidjson::kObjectType);
        if (picture.options.fillColor)
            options.AddMember("fillColor", rapidjson::Value(hexadecimalValue(*picture.options.fillColor).c_str(), allocator),
                              allocator);
        if (picture.options.scaling)
            options.AddMember("scaling", *picture.options.scaling, allocator);
        if (picture.options.allowClipping)
            options.AddMember("allowClipping", *picture.options.allowClipping, allocator);
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("url", rapidjson::Value(picture.url.c_str(), allocator), allocator);
        entry.AddMember("options", options, allocator);
        saved.AddMember(rapidjson::Value(std::to_string(screen).c_str(), allocator), entry, allocator);
        // The call comes first so that short-circuiting never skips a screen once one has
        // succeeded.
        anyChanged = disableWallpaper(screen) || anyChanged;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // When the record cannot be serialised, the stored one stays as it was.
    if (saved.Accept(writer))
        params_.setWallpaper(buffer.GetString());
    else
        logger_.warning("Could not serialize to params: %s", "the pictures cannot be written as JSON");
    return anyChanged;
}

// A truthy error from setPicture means the screen kept its picture; that is logged at info level
// only.
bool ClientDesktopImpl::disableWallpaper(std::uint32_t screen)
{
    osapi::DesktopPicture plain{plainPictureUrl_, {osapi::RgbColor{0, 0, 0}, kNoScaling, std::nullopt}};
    if (const auto error = pictures_->setPicture(screen, plain)) {
        logger_.info("Cannot disable background for screen %u: %s", screen, error.message().c_str());
        return false;
    }
    return true;
}

// Puts the plain picture back without recording anything, so the stored originals from an earlier
// disable are not overwritten with the plain picture.
void ClientDesktopImpl::setDisabledWallpaper()
{
    for (const auto screen : pictures_->screens())
        disableWallpaper(screen);
}

// Gives false without touching any screen when the record does not parse or is not an object. Each
// current screen is looked up by its number; screens missing from the record are skipped, and
// fields missing from an entry keep their default values. Returns true when at least one screen
// was restored.
bool ClientDesktopImpl::restoreWallpaper()
{
    rapidjson::Document saved;
    const auto parsed = jsontext::parse(saved, params_.wallpaper);
    if (!parsed || !saved.IsObject()) {
        logger_.warning("Could not deserialize from params: %s",
                        parsed ? "the saved pictures are not a JSON object" : parsed.message().c_str());
        return false;
    }
    bool anyRestored = false;
    for (const auto screen : pictures_->screens()) {
        const auto name = std::to_string(screen);
        if (!saved.HasMember(name.c_str()) || !saved[name.c_str()].IsObject()) {
            logger_.warning("Cannot restore background for screen %u: monitor was removed", screen);
            continue;
        }
        auto const& entry = saved[name.c_str()];
        osapi::DesktopPicture picture;
        if (entry.HasMember("url") && entry["url"].IsString())
            picture.url = entry["url"].GetString();
        if (entry.HasMember("options") && entry["options"].IsObject()) {
            auto const& options = entry["options"];
            if (options.HasMember("fillColor") && options["fillColor"].IsString())
                picture.options.fillColor = colorFromHexadecimalValue(options["fillColor"].GetString());
            if (options.HasMember("scaling") && options["scaling"].IsInt())
                picture.options.scaling = options["scaling"].GetInt();
            if (options.HasMember("allowClipping") && options["allowClipping"].IsBool())
                picture.options.allowClipping = options["allowClipping"].GetBool();
        }
        if (const auto error = pictures_->setPicture(screen, picture)) {
            logger_.warning("Cannot restore background for screen %u: %s", screen, error.message().c_str());
            continue;
        }
        anyRestored = true;
    }
    return anyRestored;
}

ClientDesktop::ClientDesktop(MediaSessionControllerDelegate& delegate, common::IParams& params)
    : ClientDesktop(delegate, params, osapi::createDesktopPictures(), plainDesktopPicturePath())
{
}

// impl_ holds references to params_ and to *logger_, so both must exist before it and outlive it.
ClientDesktop::ClientDesktop(MediaSessionControllerDelegate& delegate, common::IParams& params,
                             std::unique_ptr<osapi::IDesktopPictures> pictures, std::filesystem::path plainPicture)
    : logger_(common::ILogger::create("ClientDesktop")),
      params_(delegate, params),
      impl_(std::make_unique<ClientDesktopImpl>(params_, *logger_, std::move(pictures), std::move(plainPicture)))
{
    // A flag left set by an earlier run means the originals are still in the record, so only the
    // plain picture is put back.
    if (params_.wallpaperDisabled)
        impl_->setDisabledWallpaper();
    logger_->debug("Wallpaper is %s at startup", params_.wallpaperDisabled ? "disabled" : "enabled");
}

ClientDesktop::~ClientDesktop()
{
    cleanup();
}

// Already disabled gives true without touching any screen. Otherwise the flag becomes true only if
// some screen changed, so a call where no screen changed returns false and can be tried again.
bool ClientDesktop::disableWallpaper()
{
    if (params_.wallpaperDisabled)
        return true;
    logger_->debug("Disabling wallpaper...");
    params_.setWallpaperDisabled(impl_->disableWallpaper());
    return params_.wallpaperDisabled;
}

// The flag is cleared only when at least one screen was restored; otherwise it stays set so that a
// later call can retry.
bool ClientDesktop::restoreWallpaper()
{
    if (!params_.wallpaperDisabled)
        return true;
    logger_->debug("Enabling wallpaper...");
    params_.setWallpaperDisabled(!impl_->restoreWallpaper());
    return !params_.wallpaperDisabled;
}

// Once the pictures are back the desktop counts as enabled, so that the next
// start does not put the plain picture up again unasked.
void ClientDesktop::cleanup()
{
    if (!params_.wallpaperDisabled)
        return;
    logger_->debug("Wallpaper is %s at cleanup", "disabled");
    if (impl_->cleanup())
        params_.setWallpaperDisabled(false);
}

std::filesystem::path plainDesktopPicturePath()
{
    return common::util::getResourcePath() / "transparent.png";
}

// This always returns a DummyScreenBlanker.
std::unique_ptr<IScreenBlanker> IScreenBlanker::create()
{
    return std::make_unique<DummyScreenBlanker>();
}

} // namespace rc
