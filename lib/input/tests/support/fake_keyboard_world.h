/*
 * Holds one compiled keymap with its model and layout name under a mutex, and hands the keyboard
 * library three kinds of service object that each keep a reference back to this world. The poster
 * looks keys up in the current keymap and appends each key or keysym it is given to the posted
 * list. The state reads and writes the Caps Lock and modifier fields. The layout source registers
 * itself while it lives, so that select() and notifySources() can call its handler. A test passes
 * platform() to the code under test, then reads posted() or switches layouts with select(); the
 * world must outlive every object platform() made.
 */
#pragma once
// A keyboard world without an X server, for the keyboard library's unit
// tests: keymaps compiled by libxkbcommon from XKB rules names (as the X
// server would build them), a Caps Lock and modifier state, and a record of
// every key and character posted. platform() hands it to the library
// through the same services the X server's implementations serve.

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/keyboard/platform.h"

namespace keyboard_test {

// One key event as a test reads it: the key's XKB name and direction, or a
// character (keysym) posted on a spare key.
struct Posted {
    std::string key; // empty for a character
    bool down = false;
    std::uint32_t keysym = 0;
    std::uint32_t flags = 0;

    // Flags are left out, so expectations built with down(), up() or the character helpers match
    // whatever flags the library posted with.
    friend bool operator==(Posted const& a, Posted const& b)
    {
        return a.key == b.key && a.down == b.down && a.keysym == b.keysym;
    }
    friend std::ostream& operator<<(std::ostream& out, Posted const& posted)
    {
        // A character prints by its keysym number and a key by its XKB name, for example "LFSH
        // down" or "keysym <n> up".
        return out << (posted.key.empty() ? "keysym " + std::to_string(posted.keysym) : posted.key)
                   << (posted.down ? " down" : " up");
    }
};

inline Posted down(std::string key) { return {std::move(key), true}; }
inline Posted up(std::string key) { return {std::move(key), false}; }
// The code point goes through libxkbcommon's own conversion, so it matches the keysym the library
// hands to postKeysym for that character.
inline Posted characterDown(std::uint32_t character) { return {"", true, xkb_utf32_to_keysym(character)}; }
inline Posted characterUp(std::uint32_t character) { return {"", false, xkb_utf32_to_keysym(character)}; }

class FakeKeyboardWorld {
public:
    explicit FakeKeyboardWorld(std::string layout = "us", std::string model = "pc105")
    {
        select(std::move(layout), std::move(model), false);
    }

    // Switches the keymap, and notifies every layout source unless told not to.
    void select(std::string layout, std::string model = "pc105", bool notify = true)
    {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        // Rules "evdev" with no variant or options; every key name later resolved by Poster comes
        // from this keymap.
        xkb_rule_names names{"evdev", model.c_str(), layout.c_str(), "", ""};
        std::shared_ptr<xkb_keymap> keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
                                           xkb_keymap_unref);
        xkb_context_unref(context);
        // The throw comes before any field changes, so a failed select keeps the previous keymap;
        // in the constructor it makes construction throw.
        if (!keymap)
            throw std::runtime_error("no keymap for " + layout);
        {
            // Keymap, model and layout change together under the lock, so current() or a Poster
            // call on another thread sees either the old three or the new three, never a mix.
            std::lock_guard lock(mutex_);
            keymap_ = keymap;
            model_ = model;
            layout_ = layout;
        }
        if (notify)
            notifySources();
    }

    // A notice without a change of layout (a changed mapping).
    void notifySources()
    {
        // Handlers are copied under the lock and run after it is released, because a handler may
        // call current() or keycode(), which take the same non-recursive mutex.
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(mutex_);
            for (auto* source : sources_)
                if (source->handler)
                    handlers.push_back(source->handler);
        }
        for (auto const& handler : handlers)
            handler();
    }

    std::vector<Posted> posted() const
    {
        std::lock_guard lock(mutex_);
        // A copy, so the test can read it while posting goes on elsewhere.
        return posted_;
    }
    void clearPosted()
    {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }

    bool capsLock() const { return capsLock_; }
    void setCapsLock(bool on) { capsLock_ = on; }
    // Whether the keyboard state service can be had at all.
    void setKeyboardStateAvailable(bool available) { keyboardStateAvailable_ = available; }
    void setLayoutSourceAvailable(bool available) { layoutSourceAvailable_ = available; }
    void setModifierKeys(osapi::ModifierKeys keys) { modifierKeys_ = keys; }
    int layoutSources() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(sources_.size());
    }

    std::shared_ptr<CQVXKbPlatform> platform()
    {
        return std::make_shared<CQVXKbPlatform>(CQVXKbPlatform::Services{
            [this] { return std::unique_ptr<osapi::IKeyPoster>(std::make_unique<Poster>(*this)); },
            [this]() -> std::unique_ptr<osapi::IKeyboardState> {
                // Availability is checked only when the service is requested; a State made earlier
                // keeps working after setKeyboardStateAvailable(false).
                if (!keyboardStateAvailable_)
                    return nullptr;
                return std::make_unique<State>(*this);
            },
            [this]() -> std::unique_ptr<osapi::IKeyboardLayoutSource> {
                if (!layoutSourceAvailable_)
                    return nullptr;
                return std::make_unique<Source>(*this);
            },
        });
    }

private:
    class Poster final : public osapi::IKeyPoster {
    public:
        explicit Poster(FakeKeyboardWorld& world) : world_(world) {}
        std::uint32_t keycode(std::string_view name) override
        {
            std::lock_guard lock(world_.mutex_);
            // Takes an XKB key name such as "LFSH"; a name the current keymap lacks gives 0 rather
            // than XKB_KEYCODE_INVALID.
            xkb_keycode_t const keycode = xkb_keymap_key_by_name(world_.keymap_.get(), std::string(name).c_str());
            return keycode == XKB_KEYCODE_INVALID ? 0 : keycode;
        }
        std::string model() override
        {
            std::lock_guard lock(world_.mutex_);
            return world_.model_;
        }
        bool postKey(std::uint32_t keycode, bool down, std::uint32_t flags) override
        {
            std::lock_guard lock(world_.mutex_);
            // A keycode with no name in the current keymap, such as 0 from keycode(), posts
            // nothing and returns false.
            const char* name = xkb_keymap_key_get_name(world_.keymap_.get(), keycode);
            if (!name)
                return false;
            world_.posted_.push_back({name, down, 0, flags});
            return true;
        }
        bool postKeysym(std::uint32_t keysym, bool down, std::uint32_t flags) override
        {
            std::lock_guard lock(world_.mutex_);
            // Recorded with an empty key name, the form characterDown() and characterUp() build.
            world_.posted_.push_back({"", down, keysym, flags});
            return true;
        }

    private:
        FakeKeyboardWorld& world_;
    };

    class State final : public osapi::IKeyboardState {
    public:
        explicit State(FakeKeyboardWorld& world) : world_(world) {}
        // Always returns a value, so the library never sees Caps Lock as unknown here.
        std::optional<bool> capsLock() override { return world_.capsLock_; }
        bool setCapsLock(bool on) override
        {
            world_.capsLock_ = on;
            return true;
        }
        std::optional<osapi::ModifierKeys> modifierKeys() override { return world_.modifierKeys_; }

    private:
        FakeKeyboardWorld& world_;
    };

    class Source final : public osapi::IKeyboardLayoutSource {
    public:
        explicit Source(FakeKeyboardWorld& world) : world_(world)
        {
            std::lock_guard lock(world_.mutex_);
            // Registering here and removing in the destructor keep sources_ equal to the live
            // Source objects, which layoutSources() counts.
            world_.sources_.push_back(this);
        }
        ~Source() override
        {
            std::lock_guard lock(world_.mutex_);
            std::erase(world_.sources_, this);
        }
        std::optional<osapi::KeyboardLayout> current() override
        {
            std::lock_guard lock(world_.mutex_);
            osapi::KeyboardLayout layout;
            layout.keymap = world_.keymap_;
            layout.model = world_.model_;
            layout.layoutId = world_.layout_;
            // Only layout index 0 is named; if the keymap gives no name, layoutName keeps its
            // default.
            if (const char* name = xkb_keymap_layout_get_name(world_.keymap_.get(), 0))
                layout.layoutName = name;
            return layout;
        }
        void setChangeHandler(std::function<void()> changed) override
        {
            std::lock_guard lock(world_.mutex_);
            // Set under the lock because notifySources() reads handler while copying.
            handler = std::move(changed);
        }

        // Public so the world can read it through its Source pointers.
        std::function<void()> handler;

    private:
        FakeKeyboardWorld& world_;
    };

    // Mutable so the const readers posted() and layoutSources() can lock it.
    mutable std::mutex mutex_;
    std::shared_ptr<xkb_keymap> keymap_;
    std::string model_;
    std::string layout_;
    std::vector<Posted> posted_;
    std::vector<Source*> sources_;
    bool capsLock_ = false;
    bool keyboardStateAvailable_ = true;
    bool layoutSourceAvailable_ = true;
    osapi::ModifierKeys modifierKeys_;
};

} // namespace keyboard_test
