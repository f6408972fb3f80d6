#include "osapi/desktop_pictures.h"

// RapidJSON before Xlib, whose macros (Bool, None) would rename its members.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <png.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "jsontext/parse.h"
#include "osapi/files.h"
#include "osapi/system_root.h"
#include "osapi/user_database.h"
#include "x11/connection.h"
#include "x11/randr_displays.h"

#include <X11/Xutil.h>
// The store's writer has a member of that name.
#undef Bool

namespace osapi {

namespace {

using Store = std::map<std::uint32_t, DesktopPicture>;

// This is the most bytes readStore reads from the store file.
constexpr std::size_t kStoreLimit = 1 << 20;
// Black is the fill used when a picture sets no fillColor.
constexpr RgbColor kBlack{};

std::error_code errnoError(int code)
{
    return {code, std::system_category()};
}

// "#rrggbb"
std::string colorText(RgbColor const& color)
{
    char text[8];
    // Eight bytes hold the seven characters plus the terminator. Red 255, green 0, blue 16 gives
    // "#ff0010".
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
    return text;
}

std::optional<RgbColor> parseColorText(std::string const& text)
{
    // Only '#' followed by exactly six hex digits is accepted; "#fff" gives nullopt.
    if (text.size() != 7 || text[0] != '#' ||
        !std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // Six hex digits fit in 24 bits: "#ff0010" gives 0xff0010, which the shifts split into 255, 0
    // and 16.
    const auto value = std::stoul(text.substr(1), nullptr, 16);
    return RgbColor{std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

Store parseStore(std::string const& text)
{
    Store store;
    rapidjson::Document document;
    // A file that does not parse, or is not an object, yields an empty store, so every monitor
    // falls back to the default picture.
    if (!jsontext::parse(document, text) || !document.IsObject())
        return store;
    for (auto const& entry : document.GetObject()) {
        const std::string name = entry.name.GetString();
        // Keys must be one to nine decimal digits, which keeps stoul at most 999999999 and inside
        // uint32. Other keys and non-object values are skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit) || name.size() > 9 ||
            !entry.value.IsObject())
            continue;
        DesktopPicture picture;
        auto const& value = entry.value;
        // Each field is optional and ignored when it has the wrong type; a fillColor that fails to
        // parse leaves the option empty.
        if (value.HasMember("url") && value["url"].IsString())
            picture.url = value["url"].GetString();
        if (value.HasMember("fillColor") && value["fillColor"].IsString())
            picture.options.fillColor = parseColorText(value["fillColor"].GetString());
        if (value.HasMember("scaling") && value["scaling"].IsInt())
            picture.options.scaling = value["scaling"].GetInt();
        if (value.HasMember("allowClipping") && value["allowClipping"].IsBool())
            picture.options.allowClipping = value["allowClipping"].GetBool();
        // Keys such as "1" and "01" name the same screen, and the later one wins.
        store[static_cast<std::uint32_t>(std::stoul(name))] = picture;
    }
    return store;
}

std::string storeText(Store const& store)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer writer(buffer);
    writer.StartObject();
    // Screens come out in ascending order because Store is a std::map. Unset options are left out,
    // while url is always written.
    for (auto const& [screen, picture] : store) {
        writer.Key(std::to_string(screen).c_str());
        writer.StartObject();
        writer.Key("url");
        writer.String(picture.url.c_str());
        if (picture.options.fillColor) {
            writer.Key("fillColor");
            writer.String(colorText(*picture.options.fillColor).c_str());
        }
        if (picture.options.scaling) {
            writer.Key("scaling");
            writer.Int(*picture.options.scaling);
        }
        if (picture.options.allowClipping) {
            writer.Key("allowClipping");
            writer.Bool(*picture.options.allowClipping);
        }
        writer.EndObject();
    }
    writer.EndObject();
    return buffer.GetString();
}

// A decoded picture: 0x00RRGGBB pixels, row after row.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

std::optional<std::filesystem::path> pathOfUrl(std::string const& url)
{
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme) || url.size() <= scheme.size() || url[scheme.size()] != '/')
        return std::nullopt;
    // Percent-escapes as a URL carries them.
    std::string path;
    for (std::size_t i = scheme.size(); i < url.size(); ++i) {
        // "%20" becomes a space, and a '%' without two hex digits after it is kept as is.
        if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
            path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += url[i];
        }
    }
    // A decoded %00 would end the path early at the C level, so such a URL is refused.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(path);
}

std::optional<Image> decodePng(std::vector<std::uint8_t> const& bytes)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // This reads only the header; width and height are known after it.
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return std::nullopt;
    // BGRA gives four bytes per pixel, so each pixel fills one uint32 of the buffer.
    png.format = PNG_FORMAT_BGRA;
    // Pictures beyond 16384 pixels a side are not desktop pictures.
    if (png.width == 0 || png.height == 0 || png.width > 16384 || png.height > 16384) {
        png_image_free(&png);
        return std::nullopt;
    }
    // Sides are capped at 16384, so the count fits; a row stride of 0 means rows are packed at the
    // image's width.
    Image image{png.width, png.height, std::vector<std::uint32_t>(std::size_t(png.width) * png.height)};
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    // BGRA bytes are 0xAARRGGBB little-endian; blend over black by alpha.
    for (auto& pixel : image.pixels) {
        // Each channel is multiplied by alpha and alpha is dropped. For example 0x80FF4020 gives
        // 255*128/255 = 128, 64*128/255 = 32 and 32*128/255 = 16, so 0x00802010.
        const std::uint32_t alpha = pixel >> 24;
        const auto channel = [&](int shift) { return (((pixel >> shift) & 0xFF) * alpha / 255) << shift; };
        pixel = channel(16) | channel(8) | channel(0);
    }
    return image;
}

std::optional<Image> loadPicture(std::string const& url, std::error_code& error)
{
    const auto path = pathOfUrl(url);
    if (!path) {
        // A URL that is not an absolute file path gives EINVAL; bytes that are not a PNG within
        // the size cap give EILSEQ; read errors come from readFile.
        error = errnoError(EINVAL);
        return std::nullopt;
    }
    const auto bytes = readFile(*path, error);
    if (error)
        return std::nullopt;
    auto image = decodePng(bytes);
    if (!image)
        error = errnoError(EILSEQ);
    return image;
}

std::uint32_t pixelOf(RgbColor const& color)
{
    return (std::uint32_t(color.red) << 16) | (std::uint32_t(color.green) << 8) | color.blue;
}

// Paints `image` into the area of `canvas` (rows `stride` pixels apart) by the scaling rule.
void paintArea(std::vector<std::uint32_t>& canvas, std::uint32_t stride, DisplayBounds const& area,
               DesktopPicture const& picture, Image const* image)
{
    // The whole area is filled first, so letterbox bands and a missing or unloadable picture show
    // the fill colour.
    const auto fill = pixelOf(picture.options.fillColor.value_or(kBlack));
    for (std::uint32_t y = 0; y < area.height; ++y)
        std::fill_n(canvas.begin() + (std::size_t(area.y) + y) * stride + area.x, area.width, fill);
    if (!image)
        return;
    double scaleX = 1, scaleY = 1;
    const double fitX = double(area.width) / image->width, fitY = double(area.height) / image->height;
    // 0 shrinks to fit but never enlarges, 1 stretches each axis, 2 keeps the original size, and
    // any other value fits the whole picture and keeps its aspect. For 3840x2160 in a 1920x1200
    // area, fitX is 0.5 and fitY 0.556, so the default gives 1920x1080.
    switch (picture.options.scaling.value_or(3)) {
    case 0:
        scaleX = scaleY = std::min({1.0, fitX, fitY});
        break;
    case 1:
        scaleX = fitX;
        scaleY = fitY;
        break;
    case 2:
        break;
    default:
        scaleX = scaleY = std::min(fitX, fitY);
        break;
    }
    // The size is at least one pixel each way, so a tiny scale still paints something.
    const auto width = std::max<std::int64_t>(1, std::int64_t(image->width * scaleX));
    const auto height = std::max<std::int64_t>(1, std::int64_t(image->height * scaleY));
    // The picture is centred, and a negative offset crops both sides. For example, 1080 rows in a
    // 1200-row area give a top of 60.
    const std::int64_t left = (std::int64_t(area.width) - width) / 2;
    const std::int64_t top = (std::int64_t(area.height) - height) / 2;
    // Rows and columns are clipped to the area, so writes stay inside it even when the picture is
    // larger.
    for (std::int64_t y = std::max<std::int64_t>(0, top); y < std::min<std::int64_t>(area.height, top + height); ++y) {
        // Sampling is nearest-neighbour: output row y reads source row (y - top) / scaleY, clamped
        // to the last row.
        const auto sourceY = std::min<std::int64_t>(image->height - 1, std::int64_t((y - top) / scaleY));
        auto* row = canvas.data() + (std::size_t(area.y) + y) * stride + area.x;
        for (std::int64_t x = std::max<std::int64_t>(0, left); x < std::min<std::int64_t>(area.width, left + width);
             ++x) {
            const auto sourceX = std::min<std::int64_t>(image->width - 1, std::int64_t((x - left) / scaleX));
            row[x] = image->pixels[std::size_t(sourceY) * image->width + sourceX];
        }
    }
}

class DesktopPictures final : public IDesktopPictures {
public:
    DesktopPictures(std::optional<std::string> displayName, std::filesystem::path store)
        : displayName_(std::move(displayName)), storePath_(std::move(store))
    {
    }

    std::vector<std::uint32_t> screens() const override
    {
        std::vector<std::uint32_t> numbers;
        // A fresh connection is opened on each call, and screen numbers are indexes into the RandR
        // monitor list; an unreachable server gives none.
        const auto connection = x11::Connection::open(displayName_);
        if (!connection)
            return numbers;
        if (const auto displays = x11::listDisplays(*connection))
            for (std::uint32_t i = 0; i < displays->size(); ++i)
                numbers.push_back(i);
        return numbers;
    }

    DesktopPicture picture(std::uint32_t screen) const override
    {
        std::lock_guard lock(mutex_);
        const auto store = readStore();
        const auto found = store.find(screen);
        // An unset screen gets a default DesktopPicture, whose url is empty.
        return found == store.end() ? DesktopPicture{} : found->second;
    }

    std::error_code setPicture(std::uint32_t screen, DesktopPicture const& picture) override
    {
        std::lock_guard lock(mutex_);
        const auto connection = x11::Connection::open(displayName_);
        const auto displays = connection ? x11::listDisplays(*connection) : std::nullopt;
        // ENODEV is returned when the server cannot be reached, lists no monitors, or has no
        // monitor with this index.
        if (!displays || screen >= displays->size())
            return errnoError(ENODEV);
        std::error_code error;
        // The picture is loaded here only to check it, and paint loads it again; an empty url
        // leaves just the fill colour.
        if (!picture.url.empty() && !loadPicture(picture.url, error))
            return error;
        auto store = readStore();
        store[screen] = picture;
        // The screen is repainted before the store is saved, and only replaceFile's result is
        // returned.
        paint(*connection, *displays, store);
        if (auto const folder = storePath_.parent_path(); !folder.empty())
            std::filesystem::create_directories(folder, error);
        return replaceFile(storePath_, storeText(store), 0600, ".new");
    }

private:
    Store readStore() const
    {
        std::error_code error;
        // A store that cannot be opened or read counts as empty.
        const auto file = openOwnFile(storePath_, O_RDONLY, 0, error);
        if (error)
            return {};
        const auto text = readUpTo(file.get(), kStoreLimit, error);
        return error ? Store{} : parseStore(text);
    }

    // The root window's background: every monitor's picture in its area.
    static void paint(x11::Connection& connection, std::vector<DisplayDescription> const& displays, Store const& store)
    {
        ::Display* display = connection.display();
        const int screen = DefaultScreen(display);
        const auto width = static_cast<std::uint32_t>(DisplayWidth(display, screen));
        const auto height = static_cast<std::uint32_t>(DisplayHeight(display, screen));
        // The canvas has one word per pixel over the whole X screen; parts outside every monitor
        // stay black.
        std::vector<std::uint32_t> canvas(std::size_t(width) * height, 0);
        for (std::uint32_t i = 0; i < displays.size(); ++i) {
            auto area = displays[i].bounds;
            // Only the part of the monitor on the screen.
            if (area.x < 0 || area.y < 0 || std::uint32_t(area.x) >= width || std::uint32_t(area.y) >= height)
                continue;
            // The area is clipped to the screen. A 1920-wide monitor at x 2560 on a 3840-wide
            // screen keeps 1280 columns.
            area.width = std::min(area.width, width - area.x);
            area.height = std::min(area.height, height - area.y);
            // Monitor i takes store entry i, which matches the numbering screens() uses.
            const auto found = store.find(i);
            const DesktopPicture picture = found == store.end() ? DesktopPicture{} : found->second;
            std::error_code error;
            // A picture that fails to load leaves only the fill colour.
            const auto image = picture.url.empty() ? std::nullopt : loadPicture(picture.url, error);
            paintArea(canvas, width, area, picture, image ? &*image : nullptr);
        }
        const int depth = DefaultDepth(display, screen);
        XImage* image = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0,
                                     reinterpret_cast<char*>(canvas.data()), width, height, 32, 0);
        if (!image)
            return;
        const Pixmap pixmap = XCreatePixmap(display, connection.root(), width, height, depth);
        const GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(display, gc);
        image->data = nullptr; // the canvas owns the pixels
        XDestroyImage(image);
        // The window keeps the background after the pixmap is freed.
        XSetWindowBackgroundPixmap(display, connection.root(), pixmap);
        XFreePixmap(display, pixmap);
        // Clearing the root makes the new background show at once, and sync waits for the server
        // to handle every request.
        XClearWindow(display, connection.root());
        connection.sync();
    }

    const std::optional<std::string> displayName_;
    const std::filesystem::path storePath_;
    mutable std::mutex mutex_;
};

} // namespace

std::filesystem::path desktopPicturesStorePath()
{
    // The store sits under the folder that homeFolder() returns, passed through systemPath.
    return systemPath(homeFolder() + "/Library/Preferences/desktop-pictures.json");
}

std::unique_ptr<IDesktopPictures> createDesktopPictures(std::optional<std::string> displayName,
                                                        std::filesystem::path store)
{
    return std::make_unique<DesktopPictures>(std::move(displayName), std::move(store));
}

} // namespace osapi
