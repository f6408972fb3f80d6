#pragma once
// The X server's keyboard state: the Caps Lock lock and which modifier keys
// are held, read and set through XKB without posting key events.
//
// Each object has an X connection of its own and is used by one thread at a
// time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace osapi {

// Modifiers in effect, each with the side of the key that holds it. The
// modifier comes from the XKB state (so a latched or locked one counts too),
// the side from the keys held down (XQueryKeymap): the right side when its
// key is down, else the left. Alt is the modifier the left Alt key sets
// (Mod1 usually), Meta the one of the left Super key (Mod4 usually).
struct ModifierKeys {
    bool leftShift = false;
    bool rightShift = false;
    bool leftControl = false;
    bool rightControl = false;
    bool leftAlt = false;
    bool rightAlt = false;
    bool leftMeta = false;
    bool rightMeta = false;

    friend bool operator==(ModifierKeys const&, ModifierKeys const&) = default;
};

class IKeyboardState {
public:
    virtual ~IKeyboardState() = default;

    // Whether Caps Lock is locked; empty when the server cannot tell.
    virtual std::optional<bool> capsLock() = 0;
    // Locks or unlocks Caps Lock (XkbLockModifiers): no key event is
    // generated. False when the server could not be asked.
    virtual bool setCapsLock(bool on) = 0;
    // Empty when the server cannot tell.
    virtual std::optional<ModifierKeys> modifierKeys() = 0;
};

// The keyboard of the X server named `displayName` (":1"), or of DISPLAY
// when empty; null when the server cannot be reached or lacks XKB.
std::unique_ptr<IKeyboardState> createKeyboardState(std::optional<std::string> const& displayName = std::nullopt);

} // namespace osapi
