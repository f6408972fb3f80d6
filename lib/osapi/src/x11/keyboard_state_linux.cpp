#include "osapi/keyboard_state.h"

#include <X11/XKBlib.h>

#include "x11/connection.h"
#include "x11/xkb_names.h"

namespace osapi {

namespace {

class KeyboardState final : public IKeyboardState {
public:
    explicit KeyboardState(std::unique_ptr<x11::Connection> connection)
        : connection_(std::move(connection)), display_(connection_->display())
    {
    }

    std::optional<bool> capsLock() override
    {
        XkbStateRec state{};
        if (connection_->broken() || XkbGetState(display_, XkbUseCoreKbd, &state) != Success)
            return std::nullopt;
        return (state.locked_mods & LockMask) != 0;
    }

    bool setCapsLock(bool on) override
    {
        if (connection_->broken())
            return false;
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        return connection_->sync() == 0 && !connection_->broken();
    }

    std::optional<ModifierKeys> modifierKeys() override
    {
        XkbStateRec state{};
        if (connection_->broken() || XkbGetState(display_, XkbUseCoreKbd, &state) != Success)
            return std::nullopt;
        auto const names = x11::XkbKeyNames::read(display_);
        char keys[32] = {};
        if (!names || !XQueryKeymap(display_, keys))
            return std::nullopt;
        auto const held = [&](const char* name) {
            std::uint32_t const keycode = names->keycode(name);
            return keycode != 0 && keycode < 256 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
        };
        unsigned const altMask = modifierOf(names->keycode("LALT"));
        unsigned const metaMask = modifierOf(names->keycode("LWIN"));

        ModifierKeys result;
        // The right side when its key is down, else the left (also for a
        // latched or locked modifier that no key holds).
        auto const sides = [&](unsigned mask, const char* left, const char* right, bool& leftSide, bool& rightSide) {
            if (mask == 0 || (state.mods & mask) == 0)
                return;
            rightSide = held(right);
            leftSide = held(left) || !rightSide;
        };
        sides(ShiftMask, "LFSH", "RTSH", result.leftShift, result.rightShift);
        sides(ControlMask, "LCTL", "RCTL", result.leftControl, result.rightControl);
        sides(altMask, "LALT", "RALT", result.leftAlt, result.rightAlt);
        sides(metaMask, "LWIN", "RWIN", result.leftMeta, result.rightMeta);
        return result;
    }

private:
    // The modifier bit `keycode` sets in the core modifier map; 0 for none.
    unsigned modifierOf(std::uint32_t keycode)
    {
        if (keycode == 0)
            return 0;
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map)
            return 0;
        unsigned mask = 0;
        for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) {
                    mask = 1u << modifier;
                    break;
                }
        XFreeModifiermap(map);
        return mask;
    }

    std::unique_ptr<x11::Connection> connection_;
    ::Display* display_;
};

} // namespace

std::unique_ptr<IKeyboardState> createKeyboardState(std::optional<std::string> const& displayName)
{
    auto connection = x11::Connection::open(displayName);
    if (!connection)
        return nullptr;
    int opcode = 0, eventBase = 0, errorBase = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(connection->display(), &opcode, &eventBase, &errorBase, &major, &minor))
        return nullptr;
    return std::make_unique<KeyboardState>(std::move(connection));
}

} // namespace osapi
