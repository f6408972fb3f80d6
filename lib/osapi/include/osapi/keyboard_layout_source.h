#pragma once
// The X server's keyboard layout as libxkbcommon sees it, and notices of its
// changes.
//
// The keymap is the server's core keyboard fetched through
// libxkbcommon-x11: its keycodes are the server's, so a key found in it by
// name (xkb_keymap_key_by_name) is the key XTest presses. With it come the
// group (layout index) in effect and the XKB rules names the server was set
// up with (_XKB_RULES_NAMES: model, layouts, variants).
//
// A source has an X connection and a thread of its own. It listens for XKB
// notices that change what keys type: a new keymap (setxkbmap), a changed
// mapping (xmodmap, XChangeKeyboardMapping) and a change of the group in
// effect; and for the rewriting of the rules names. After each burst of
// notices it calls its change handler on that thread; the handler typically
// asks current() again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct xkb_keymap;

namespace osapi {

struct KeyboardLayout {
    // Never null in a layout current() returns; holds its xkb_context.
    std::shared_ptr<xkb_keymap> keymap;
    std::uint32_t group = 0; // the layout index in effect
    std::string model;       // the rules' keyboard model, "pc105"; may be empty
    // The group's layout in XKB's notation, "de" or "de(nodeadkeys)", from
    // the rules names; empty when they do not name it.
    std::string layoutId;
    // setxkbmap loads the keymap first and rewrites the rules names after:
    // in between they still name the layout before, and layoutId is that
    // one's. True then (the keymap's symbols were not made from layoutId);
    // the rewriting brings another notice.
    bool rulesNamesBehind = false;
    // The keymap's name for the group, "German"; may be empty.
    std::string layoutName;
};

class IKeyboardLayoutSource {
public:
    // Stops the thread: once this returns the handler is not running and is
    // not called again.
    virtual ~IKeyboardLayoutSource() = default;

    // The layout now, fetched from the server; empty when it cannot be
    // fetched. Any thread may call it.
    virtual std::optional<KeyboardLayout> current() = 0;
    // Replaces the change handler (empty: none). Once this returns the old
    // handler is not running, unless this is called from within it.
    virtual void setChangeHandler(std::function<void()> handler) = 0;
};

// A source for the X server named `displayName` (":1"), or DISPLAY when
// empty; null when the server cannot be reached or lacks XKB.
std::unique_ptr<IKeyboardLayoutSource>
createKeyboardLayoutSource(std::optional<std::string> const& displayName = std::nullopt);

} // namespace osapi
