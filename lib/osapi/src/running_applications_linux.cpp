#include "osapi/running_applications.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace osapi {

namespace {

// One connection to a display, closed with the object.
class Display {
public:
    explicit Display(const char* name) : connection_(::xcb_connect(name, nullptr)) {}
    ~Display() { ::xcb_disconnect(connection_); }
    Display(Display const&) = delete;
    Display& operator=(Display const&) = delete;

    bool usable() const { return ::xcb_connection_has_error(connection_) == 0; }
    xcb_connection_t* get() const { return connection_; }

    xcb_atom_t atom(const char* name) const
    {
        const auto cookie = ::xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = ::xcb_intern_atom_reply(connection_, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // The whole value of a window's property, as long as it has `type` (any
    // type for XCB_ATOM_ANY); nullopt when the window or the property is gone.
    std::optional<std::string> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                         xcb_atom_t* actualType = nullptr) const
    {
        if (property == XCB_ATOM_NONE)
            return std::nullopt;
        // Lengths are in 32-bit units: up to 4 MiB.
        const auto cookie = ::xcb_get_property(connection_, 0, window, property, type, 0, 1u << 20);
        xcb_get_property_reply_t* reply = ::xcb_get_property_reply(connection_, cookie, nullptr);
        if (!reply)
            return std::nullopt;
        std::optional<std::string> value;
        if (reply->type != XCB_ATOM_NONE && (type == XCB_ATOM_ANY || reply->type == type)) {
            const auto* bytes = static_cast<const char*>(::xcb_get_property_value(reply));
            const int length = ::xcb_get_property_value_length(reply);
            value.emplace(bytes, bytes + (length > 0 ? length : 0));
            if (actualType)
                *actualType = reply->type;
        }
        std::free(reply);
        return value;
    }

    bool exists(xcb_window_t window) const
    {
        const auto cookie = ::xcb_get_window_attributes(connection_, window);
        xcb_get_window_attributes_reply_t* reply = ::xcb_get_window_attributes_reply(connection_, cookie, nullptr);
        const bool found = reply != nullptr;
        std::free(reply);
        return found;
    }

private:
    xcb_connection_t* connection_;
};

// A property of 8-bit Latin-1 text as UTF-8.
std::string latin1ToUtf8(std::string const& text)
{
    std::string utf8;
    for (const unsigned char c : text) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// Text properties end at the first NUL (WM_CLASS holds two NUL-ended parts).
std::string untilNul(std::string const& text)
{
    return text.substr(0, text.find('\0'));
}

std::vector<ClientWindow> clientWindowsOf(const char* displayName)
{
    std::vector<ClientWindow> windows;
    if (!displayName || !*displayName)
        return windows;
    const Display display(displayName);
    if (!display.usable())
        return windows;
    const xcb_atom_t clientList = display.atom("_NET_CLIENT_LIST");
    const xcb_atom_t utf8 = display.atom("UTF8_STRING");
    const xcb_atom_t netName = display.atom("_NET_WM_NAME");
    const xcb_atom_t netPid = display.atom("_NET_WM_PID");

    for (auto screens = ::xcb_setup_roots_iterator(::xcb_get_setup(display.get())); screens.rem;
         ::xcb_screen_next(&screens)) {
        const auto list = display.property(screens.data->root, clientList, XCB_ATOM_WINDOW);
        if (!list)
            continue;
        for (std::size_t offset = 0; offset + sizeof(xcb_window_t) <= list->size(); offset += sizeof(xcb_window_t)) {
            xcb_window_t window;
            std::memcpy(&window, list->data() + offset, sizeof window);
            // A window that is gone while the window manager still lists it.
            if (!display.exists(window))
                continue;
            xcb_atom_t nameType = XCB_ATOM_NONE;
            auto name = display.property(window, netName, utf8);
            if (!name)
                name = display.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, &nameType);
            ClientWindow client;
            if (name)
                client.title = nameType == XCB_ATOM_STRING ? latin1ToUtf8(untilNul(*name)) : untilNul(*name);
            if (const auto wmClass = display.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
                const auto instanceEnd = wmClass->find('\0');
                if (instanceEnd != std::string::npos)
                    client.className = latin1ToUtf8(untilNul(wmClass->substr(instanceEnd + 1)));
            }
            if (const auto pid = display.property(window, netPid, XCB_ATOM_CARDINAL); pid && pid->size() >= 4) {
                std::uint32_t value;
                std::memcpy(&value, pid->data(), sizeof value);
                client.pid = static_cast<pid_t>(value);
            }
            windows.push_back(std::move(client));
        }
    }
    return windows;
}

class X11RunningApplications final : public IRunningApplications {
public:
    explicit X11RunningApplications(std::optional<std::string> displayName) : displayName_(std::move(displayName)) {}

    std::vector<ClientWindow> clientWindows() const override
    {
        return clientWindowsOf(displayName_ ? displayName_->c_str() : std::getenv("DISPLAY"));
    }

private:
    std::optional<std::string> displayName_; // nullopt: DISPLAY at each call
};

} // namespace

IRunningApplications const& systemRunningApplications()
{
    static const X11RunningApplications applications(std::nullopt);
    return applications;
}

std::unique_ptr<IRunningApplications> createRunningApplications(std::string displayName)
{
    return std::make_unique<X11RunningApplications>(std::move(displayName));
}

} // namespace osapi
