#pragma once
// The technician's keyboard shortcuts: which key, character or command of the
// console's input is a shortcut the console wants to see marked in the video
// (the frame trailer carries the shortcut beside the event that made it).
//
// On this platform no shortcut is configured: every query answers null,
// adding and removing succeed and keep nothing, and the default list is empty.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rc {

class IKeyboardShortcuts {
public:
    struct Shortcut {
        std::string keys;        // the key combination as text, e.g. "Ctrl+Alt+Del"
        std::string description; // what the shortcut does
    };

    static std::unique_ptr<IKeyboardShortcuts> create();

    virtual ~IKeyboardShortcuts() = default;

    // The shortcut an input event completes, or null. The pointer stays valid
    // until the shortcut is removed or the object goes.
    virtual Shortcut const* nativeKeyHookKeyEvent(std::uint32_t action, std::uint32_t key, std::uint32_t character,
                                                  std::uint32_t modifier) = 0;
    virtual Shortcut const* keyboardEvent(std::uint32_t key, bool pressDown) = 0;
    virtual Shortcut const* characterEvent(std::string const& text) = 0;
    virtual Shortcut const* ctrlAltDelEvent() = 0;
    virtual Shortcut const* pasteEvent() = 0;

    virtual bool addShortcut(std::vector<std::uint32_t> const& keys, std::uint32_t modifiers,
                             std::string const& description) = 0;
    virtual bool addShortcut(std::string const& keys, std::string const& description) = 0;
    virtual bool removeShortcut(std::vector<std::uint32_t> const& keys, std::uint32_t modifiers) = 0;
    virtual bool removeShortcut(std::string const& keys) = 0;
    // Logs the configured shortcuts.
    virtual void dump() = 0;
};

// The matcher of this platform: matches nothing.
class KeyboardShortcuts final : public IKeyboardShortcuts {
public:
    Shortcut const* nativeKeyHookKeyEvent(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override
    {
        return nullptr;
    }
    Shortcut const* keyboardEvent(std::uint32_t, bool) override { return nullptr; }
    Shortcut const* characterEvent(std::string const&) override { return nullptr; }
    Shortcut const* ctrlAltDelEvent() override { return nullptr; }
    Shortcut const* pasteEvent() override { return nullptr; }

    bool addShortcut(std::vector<std::uint32_t> const&, std::uint32_t, std::string const&) override { return true; }
    bool addShortcut(std::string const&, std::string const&) override { return true; }
    bool removeShortcut(std::vector<std::uint32_t> const&, std::uint32_t) override { return true; }
    bool removeShortcut(std::string const&) override { return true; }
    void dump() override {}
};

// The shortcut definitions every process starts with, as (keys, description)
// pairs; empty on this platform.
std::vector<std::pair<std::string, std::string>> const& getDefaultKeyboardShortcuts();

} // namespace rc
