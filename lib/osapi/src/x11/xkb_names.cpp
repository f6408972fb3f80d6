/*
 * Turns what XKB reports about the keyboard into plain strings. readXkbRulesNames fetches the root
 * window's _XKB_RULES_NAMES bytes, and parse splits them at zero bytes into the five rules texts.
 * layoutId picks one group's entry from the comma-separated layout and variant lists, and
 * symbolsNameHoldsLayout checks such an id against a keymap's symbols name. XkbKeyNames::read
 * copies the core keyboard's key names, indexed by keycode, and its aliases from the server once,
 * so that keycode and name answer later lookups without a connection.
 */
#include "x11/xkb_names.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>

namespace osapi::x11 {

namespace {

// An XKB name: at most four characters, not always ended by a zero.
std::string keyName(const char* name)
{
    // strnlen stops at XkbKeyNameLength, so a full four-character name with no zero after it is
    // not read past; a name holding "AB" followed by a zero gives "AB".
    return {name, ::strnlen(name, XkbKeyNameLength)};
}

// The `index`th entry of a comma-separated list; empty when it has fewer.
std::string listEntry(std::string_view list, std::uint32_t index)
{
    // Example: listEntry("us,de", 1) finds the comma at 2 for i = 0, drops "us," and returns "de"
    // at i = 1. Asking for index 2 reaches the last entry with no comma left and returns empty.
    for (std::uint32_t i = 0;; ++i) {
        auto const comma = list.find(',');
        if (i == index)
            return std::string(list.substr(0, comma));
        if (comma == std::string_view::npos)
            return {};
        list.remove_prefix(comma + 1);
    }
}

} // namespace

XkbRulesNames XkbRulesNames::parse(std::string_view bytes)
{
    XkbRulesNames names;
    // The targets are in the order the property stores its texts. When no zero byte is left, the
    // remainder fills the current text and the rest stay empty: "evdev\0pc105\0us" gives rules
    // "evdev", model "pc105", layout "us".
    for (std::string* text : {&names.rules, &names.model, &names.layout, &names.variant, &names.options}) {
        auto const end = bytes.find('\0');
        *text = std::string(bytes.substr(0, end));
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
    return names;
}

std::string XkbRulesNames::layoutId(std::uint32_t group) const
{
    std::string id = listEntry(layout, group);
    std::string const variantName = listEntry(variant, group);
    // Example: layout "us,de" and variant ",nodeadkeys" give "us" for group 0 and "de(nodeadkeys)"
    // for group 1. A variant is never appended to an empty layout.
    if (!id.empty() && !variantName.empty())
        id += "(" + variantName + ")";
    return id;
}

bool symbolsNameHoldsLayout(std::string_view symbolsName, std::string_view layoutId, std::uint32_t group)
{
    if (symbolsName.empty() || layoutId.empty())
        return true;
    // Each part is a symbols file and section, "de(nodeadkeys)", followed by
    // ":<n>" when it is for group n other than the first.
    while (!symbolsName.empty()) {
        auto const end = symbolsName.find_first_of("+|");
        std::string_view part = symbolsName.substr(0, end);
        // With no separator left, the whole rest is consumed, so the loop ends after this part.
        symbolsName.remove_prefix(end == std::string_view::npos ? symbolsName.size() : end + 1);
        std::uint32_t partGroup = 0;
        if (auto const colon = part.find(':'); colon != std::string_view::npos) {
            std::string_view const number = part.substr(colon + 1);
            part = part.substr(0, colon);
            // Only a single digit from 1 to 4 is a group. A part with any other suffix is skipped
            // entirely and can never match.
            if (number.size() != 1 || number[0] < '1' || number[0] > '4')
                continue;
            // ":2" means group index 1. Example: in "pc+de(nodeadkeys)+us:2", the part "us:2"
            // becomes "us" with group 1, so layoutId "us" with group 1 matches, while "us" with
            // group 0 does not.
            partGroup = static_cast<std::uint32_t>(number[0] - '1');
        }
        if (part == layoutId && partGroup == group)
            return true;
    }
    return false;
}

std::optional<XkbRulesNames> readXkbRulesNames(::Display* display)
{
    // Passing True means no atom is created: None means the name was never interned on this
    // server, so no client can have set the property.
    Atom const property = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (property == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // Reads at most 1024 four-byte units, that is 4096 bytes, from offset 0. Anything beyond that
    // is not fetched, and `left` is not looked at.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING, &type, &format,
                           &count, &left, &data) != Success)
        return std::nullopt;
    std::optional<XkbRulesNames> names;
    // A property of another type or format is treated like a missing one, but its data is still
    // freed below.
    if (data && type == XA_STRING && format == 8)
        names = XkbRulesNames::parse({reinterpret_cast<const char*>(data), count});
    if (data)
        XFree(data);
    return names;
}

std::optional<XkbKeyNames> XkbKeyNames::read(::Display* display)
{
    // No map components are requested. The description is still needed as the holder into which
    // XkbGetNames loads the names, and for its keycode range.
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard)
        return std::nullopt;
    std::optional<XkbKeyNames> result;
    if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success && keyboard->names &&
        keyboard->names->keys) {
        result.emplace();
        // Sized max_key_code + 1 so a keycode indexes the vector directly. Slots below
        // min_key_code stay empty.
        result->names_.resize(static_cast<std::size_t>(keyboard->max_key_code) + 1);
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code)
            result->names_[code] = keyName(keyboard->names->keys[code].name);
        for (int i = 0; i < keyboard->names->num_key_aliases; ++i) {
            auto const& alias = keyboard->names->key_aliases[i];
            result->aliases_.emplace_back(keyName(alias.alias), keyName(alias.real));
        }
    }
    // Frees the names loaded into the description together with the description itself, on both
    // the success and the failure path.
    XkbFreeKeyboard(keyboard, 0, True);
    return result;
}

std::uint32_t XkbKeyNames::keycode(std::string_view name) const
{
    // Without this check an empty name would match the first unnamed keycode slot.
    if (name.empty())
        return 0;
    auto const alias = std::find_if(aliases_.begin(), aliases_.end(), [&](auto const& entry) {
        return entry.first == name;
    });
    // An alias names a real key; a real name shadows an alias of the same text.
    std::string_view const real = alias != aliases_.end() ? std::string_view(alias->second) : name;
    // The name is tried as a real key name first, then as an alias's target. If a key is itself
    // named like an alias, that key wins. Otherwise, for an alias "LatQ" → "AD01", the key named
    // "AD01" is returned.
    for (std::string_view wanted : {name, real}) {
        // A linear search: when several keycodes carry the same name, the lowest keycode is
        // returned.
        auto const found = std::find(names_.begin(), names_.end(), wanted);
        if (found != names_.end())
            return static_cast<std::uint32_t>(found - names_.begin());
    }
    return 0;
}

std::string XkbKeyNames::name(std::uint32_t keycode) const
{
    return keycode < names_.size() ? names_[keycode] : std::string();
}

} // namespace osapi::x11
