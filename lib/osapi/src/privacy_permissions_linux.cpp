#include "osapi/privacy_permissions.h"

#include "trusted_file.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <rapidjson/document.h>
#include <xcb/xcb.h>

#include "jsontext/parse.h"
#include "osapi/system_root.h"

namespace osapi {

namespace {

constexpr std::size_t kMaxOverrideFileSize = 4096;

const char* memberName(PrivacyPermission permission)
{
    return permission == PrivacyPermission::ScreenRecording ? "screenRecording" : "accessibility";
}

// The override file's answer for `permission`, when it gives one.
std::optional<bool> overridden(PrivacyPermission permission, std::filesystem::path const& file)
{
    if (file.empty())
        return std::nullopt;
    const auto text = readTrustedFile(file, kMaxOverrideFileSize);
    if (!text)
        return std::nullopt;
    rapidjson::Document document;
    if (!jsontext::parse(document, *text) || !document.IsObject())
        return std::nullopt;
    const auto member = document.FindMember(memberName(permission));
    if (member == document.MemberEnd() || !member->value.IsBool())
        return std::nullopt;
    return member->value.GetBool();
}

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct ReplyFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, ReplyFree>;

// One pixel of the root window of the display's default screen.
bool canCapture(xcb_connection_t* connection, int screenNumber)
{
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return false;
    xcb_generic_error_t* error = nullptr;
    const ReplyPtr<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screens.data->root, 0, 0, 1, 1, ~0u),
        &error));
    std::free(error);
    return image && xcb_get_image_data_length(image.get()) > 0;
}

bool hasInputExtension(xcb_connection_t* connection)
{
    static constexpr char kName[] = "XTEST";
    const ReplyPtr<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, std::strlen(kName), kName), nullptr));
    return reply && reply->present;
}

} // namespace

PrivacyPermissionSettings PrivacyPermissionSettings::fromEnvironment()
{
    PrivacyPermissionSettings settings;
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        settings.display = display;
    settings.overrideFile = systemPath(kPrivacyPermissionOverrideFile);
    return settings;
}

bool isPermissionGranted(PrivacyPermission permission, PrivacyPermissionSettings const& settings)
{
    if (const auto answer = overridden(permission, settings.overrideFile))
        return *answer;
    if (!settings.display)
        return false;
    int screenNumber = 0;
    const Connection connection(xcb_connect(settings.display->c_str(), &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get()))
        return false;
    return permission == PrivacyPermission::ScreenRecording ? canCapture(connection.get(), screenNumber)
                                                            : hasInputExtension(connection.get());
}

bool isPermissionGranted(PrivacyPermission permission)
{
    return isPermissionGranted(permission, PrivacyPermissionSettings::fromEnvironment());
}

} // namespace osapi
