#pragma once
// What the XKB extension names: the keys of the core keyboard ("AC01") and
// the rules the keymap was made from (_XKB_RULES_NAMES).

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace osapi::x11 {

// The rules names as the root window's _XKB_RULES_NAMES holds them: five
// texts, each ended by a zero byte. Layouts and variants are lists, one entry
// per group, separated by commas.
struct XkbRulesNames {
    std::string rules;
    std::string model;
    std::string layout;
    std::string variant;
    std::string options;

    // From the property's bytes; missing texts are empty.
    static XkbRulesNames parse(std::string_view bytes);
    // The group's layout in XKB's notation, "de" or "de(nodeadkeys)"; empty
    // when the rules do not name one for it.
    std::string layoutId(std::uint32_t group) const;
};

// Whether a keymap whose symbols are named `symbolsName`
// ("pc+de(nodeadkeys)+us:2+inet(evdev)") holds `layoutId` as that group's
// layout; true when either is empty and so tells nothing.
bool symbolsNameHoldsLayout(std::string_view symbolsName, std::string_view layoutId, std::uint32_t group);

// Read over Xlib; empty when the property is missing.
std::optional<XkbRulesNames> readXkbRulesNames(::Display* display);

// The key names of the core keyboard's keymap, aliases included.
class XkbKeyNames {
public:
    // Empty when the server cannot tell.
    static std::optional<XkbKeyNames> read(::Display* display);

    // 0 when no key has that name (or alias).
    std::uint32_t keycode(std::string_view name) const;
    // Empty for a key without a name.
    std::string name(std::uint32_t keycode) const;

private:
    std::vector<std::string> names_; // by keycode
    std::vector<std::pair<std::string, std::string>> aliases_; // alias, real name
};

} // namespace osapi::x11
