#include "osapi/keyboard_layout_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
// The XKB protocol header names a member "explicit", which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "x11/xkb_names.h"

namespace osapi {

namespace {

class KeyboardLayoutSource final : public IKeyboardLayoutSource {
public:
    KeyboardLayoutSource(xcb_connection_t* connection, std::int32_t device, std::uint8_t xkbEventBase,
                         xkb_context* context)
        : connection_(connection), device_(device), xkbEventBase_(xkbEventBase), context_(context),
          stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), look_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        // The notices that change what keys type: a new keymap, a changed
        // mapping, another group in effect (not every modifier change).
        constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                         XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                           XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                           XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                           XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
        details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
        xcb_xkb_select_events_aux(connection_, static_cast<xcb_xkb_device_spec_t>(device_), events, 0, 0, mapParts,
                                  mapParts, &details);
        // The rules names are a property of the root window.
        rulesNamesAtom_ = internAtom("_XKB_RULES_NAMES");
        std::uint32_t const propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, rootWindow(), XCB_CW_EVENT_MASK, &propertyChanges);
        xcb_flush(connection_);
        thread_ = std::thread([this] { listen(); });
    }

    ~KeyboardLayoutSource() override
    {
        signal(stop_);
        thread_.join();
        ::close(stop_);
        ::close(look_);
        xkb_context_unref(context_);
        xcb_disconnect(connection_);
    }

    std::optional<KeyboardLayout> current() override
    {
        // Replies read on this thread may bring notices along, which xcb
        // queues without the listening thread's descriptor waking up.
        struct LookAfterwards {
            int fd;
            ~LookAfterwards() { signal(fd); }
        } const look{look_};
        // An xkb_context is not made for two threads at once.
        std::lock_guard lock(fetchMutex_);
        if (xcb_connection_has_error(connection_))
            return std::nullopt;
        std::shared_ptr<xkb_keymap> keymap(
            xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS),
            xkb_keymap_unref);
        if (!keymap)
            return std::nullopt;
        KeyboardLayout layout;
        layout.keymap = keymap;
        if (xkb_state* state = xkb_x11_state_new_from_device(keymap.get(), connection_, device_)) {
            layout.group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
            xkb_state_unref(state);
        }
        if (auto const rules = readRulesNames()) {
            layout.model = rules->model;
            layout.layoutId = rules->layoutId(layout.group);
            layout.rulesNamesBehind = !x11::symbolsNameHoldsLayout(readSymbolsName(), layout.layoutId, layout.group);
        }
        if (const char* name = xkb_keymap_layout_get_name(keymap.get(), layout.group))
            layout.layoutName = name;
        return layout;
    }

    void setChangeHandler(std::function<void()> handler) override
    {
        std::lock_guard lock(handlerMutex_);
        handler_ = std::move(handler);
    }

private:
    static void signal(int fd)
    {
        std::uint64_t const one = 1;
        [[maybe_unused]] auto const written = ::write(fd, &one, sizeof one);
    }

    xcb_window_t rootWindow() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    xcb_atom_t internAtom(std::string_view name) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        if (!reply)
            return XCB_ATOM_NONE;
        xcb_atom_t const atom = reply->atom;
        free(reply);
        return atom;
    }

    std::optional<x11::XkbRulesNames> readRulesNames()
    {
        if (rulesNamesAtom_ == XCB_ATOM_NONE)
            return std::nullopt;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, rootWindow(), rulesNamesAtom_, XCB_ATOM_STRING, 0, 1024),
            nullptr);
        if (!reply)
            return std::nullopt;
        std::optional<x11::XkbRulesNames> names;
        if (reply->type == XCB_ATOM_STRING && reply->format == 8)
            names = x11::XkbRulesNames::parse(
                {static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply))});
        free(reply);
        return names;
    }

    // The name the keymap's symbols were compiled under, which the server
    // changes with the keymap itself; empty when it cannot tell.
    std::string readSymbolsName()
    {
        xcb_xkb_get_names_reply_t* reply = xcb_xkb_get_names_reply(
            connection_,
            xcb_xkb_get_names(connection_, static_cast<xcb_xkb_device_spec_t>(device_), XCB_XKB_NAME_DETAIL_SYMBOLS),
            nullptr);
        if (!reply)
            return {};
        xcb_xkb_get_names_value_list_t values{};
        xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(reply), reply->nTypes, reply->indicators,
                                            reply->virtualMods, reply->groupNames, reply->nKeys, reply->nKeyAliases,
                                            reply->nRadioGroups, reply->which, &values);
        xcb_atom_t const atom = (reply->which & XCB_XKB_NAME_DETAIL_SYMBOLS) ? values.symbolsName : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        if (atom == XCB_ATOM_NONE)
            return {};
        xcb_get_atom_name_reply_t* name =
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
        if (!name)
            return {};
        std::string text(xcb_get_atom_name_name(name), static_cast<std::size_t>(xcb_get_atom_name_name_length(name)));
        free(name);
        return text;
    }

    // Waits for notices; after each burst (every notice that has arrived)
    // tells the handler once.
    void listen()
    {
        pollfd watched[3] = {{stop_, POLLIN, 0}, {look_, POLLIN, 0}, {xcb_get_file_descriptor(connection_), POLLIN, 0}};
        while (!xcb_connection_has_error(connection_)) {
            bool changed = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // The XKB event's own type is in the byte after the response type.
                std::uint8_t const type = event->response_type & 0x7f;
                changed = changed || type == xkbEventBase_ ||
                          (type == XCB_PROPERTY_NOTIFY &&
                           reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == rulesNamesAtom_);
                free(event);
            }
            if (changed) {
                std::lock_guard lock(handlerMutex_);
                if (handler_)
                    handler_();
            }
            if (::poll(watched, 3, -1) < 0 && errno != EINTR)
                return;
            if (watched[0].revents != 0)
                return;
            if (watched[1].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto const read = ::read(look_, &count, sizeof count);
            }
        }
    }

    xcb_connection_t* connection_;
    std::int32_t device_;
    std::uint8_t xkbEventBase_;
    xkb_context* context_;
    xcb_atom_t rulesNamesAtom_ = XCB_ATOM_NONE;
    int stop_;  // ends the listening thread
    int look_;  // has it look at xcb's event queue
    std::mutex fetchMutex_;
    std::recursive_mutex handlerMutex_;
    std::function<void()> handler_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<IKeyboardLayoutSource> createKeyboardLayoutSource(std::optional<std::string> const& displayName)
{
    xcb_connection_t* connection =
        xcb_connect(displayName && !displayName->empty() ? displayName->c_str() : nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::uint8_t eventBase = 0;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::int32_t const device = xkb_x11_get_core_keyboard_device_id(connection);
    xkb_context* context = device >= 0 ? xkb_context_new(XKB_CONTEXT_NO_FLAGS) : nullptr;
    if (!context) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<KeyboardLayoutSource>(connection, device, eventBase, context);
}

} // namespace osapi
