#pragma once
// This machine's keyboard layout as the keyboard library needs it: which key
// (and whether Shift) types a character, what a key combination would type,
// and notice of another layout being selected.
//
// The layout reads the X server's keymap (osapi/keyboard_layout_source.h)
// and follows its changes: every XKB notice of a new keymap, a changed
// mapping or another group rebuilds the character map, on the source's
// thread, under the layout lock. Lookups may come from any thread.
//
// Scan codes reach X keys by their place on the keyboard: each scan code has
// an XKB key name (0 is AC01, the key right of Caps Lock), found by name in
// the keymap. The keyboard model decides the two keys that differ between
// ISO and other keyboards: on an ISO model ("pc105") 10 is the key left of 1
// (TLDE) and 50 the key right of the left Shift (LSGT); elsewhere both are
// TLDE. The same choice picks the virtual-key table's pair (transcoder.h).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "input/keyboard/scan_code.h"
#include "input/keyboard/transcoder.h"
#include "input/runtime/sync.h"
#include "osapi/keyboard_layout_source.h"

class CQVXKbPlatform;
struct xkb_compose_table;

// A key with the modifiers to hold for it; invalid when the key's scan code is.
class CQVXKbKeyCombination {
public:
    CQVXKbKeyCombination() = default;
    CQVXKbKeyCombination(CQVXKbEvent const& event, CQVXKbModifiers modifiers) : event_(event), modifiers_(modifiers)
    {
    }

    CQVXKbEvent const& GetEvent() const { return event_; }
    CQVXKbModifiers GetModifiers() const { return modifiers_; }
    bool HasModifiers() const { return modifiers_.IsModifierDown(); }
    bool IsValid() const { return event_.IsValid(); }

private:
    CQVXKbEvent event_;
    CQVXKbModifiers modifiers_;
};

// What a key combination types.
struct CQVXKbKeyResult {
    enum ResultType : std::uint32_t {
        rtText = 1,    // it types text
        rtNothing = 2, // it types nothing
        rtDeadKey = 3, // it starts a dead key
    };

    ResultType type = rtNothing;
    std::wstring text;
    std::map<CQVXKbScanCode, std::wstring> keyTexts; // not filled on this system
    // The combination that started the dead key (rtDeadKey only).
    std::optional<CQVXKbKeyCombination> lastDeadKey;
};

class CQVXKbLayout {
public:
    // Reads the layout and the keyboard model, builds the character map
    // and starts following changes (Init). Without a layout the map stays
    // empty: every character is then typed as a character event.
    explicit CQVXKbLayout(CQVXKbPlatform& platform);
    // TearDown.
    ~CQVXKbLayout();
    CQVXKbLayout(CQVXKbLayout const&) = delete;
    CQVXKbLayout& operator=(CQVXKbLayout const&) = delete;

    // The virtual-key table for the keyboard model read at construction.
    std::uint32_t ToVirtualCode(CQVXKbScanCode scanCode) const { return vkTranscoder_->ToVirtualCode(scanCode); }
    CQVXKbScanCode ToScanCode(std::uint32_t vk) const { return vkTranscoder_->ToScanCode(vk); }
    CQVXKbVkTranscoder const& GetVkTranscoder() const { return *vkTranscoder_; }

    // The one character the key types with the console's modifier flags
    // (CQVXKbModifiers::kOs*: Shift, Caps Lock, Alt, Control, Meta) held:
    // 0 when it types none, several, a control character (0-31, 127-159),
    // or starts a dead key.
    std::uint32_t GetUnicodeCharacter(CQVXKbScanCode scanCode, std::uint32_t osModifiers) const;

    // The key that types `character`, with LShift when it takes Shift: the
    // first found, unshifted before shifted, lower scan code first. Invalid
    // when no key types it, and while Caps Lock is on unless
    // `ignoreCapsLock` for an unshifted key and for a shifted one that types
    // something else with the lock on (a capital letter): the character is
    // then typed as a character instead.
    CQVXKbKeyCombination ToKeyCombination(std::uint32_t character, bool down, bool ignoreCapsLock) const;
    CQVXKbKeyCombination ToKeyCombination(CQVXKbScanCode scanCode, bool down, CQVXKbModifiers modifiers) const;

    // What pressing the combination would type, predicted from the keymap:
    // its modifiers are pressed (their own keys) with Caps Lock as it is,
    // after the last dead key of `previous` when given. With Meta (Command)
    // held nothing is typed. Control characters are left out of the text.
    CQVXKbKeyResult EmulateKeyCombination(CQVXKbKeyCombination const& combination,
                                          CQVXKbKeyResult const* previous = nullptr) const;

    // Rebuilds the character map from the server's layout now.
    void GenerateCharacterMap();
    // Follows the layout's changes and builds the map; TearDown stops
    // following them and lets the layout go.
    void Init();
    void TearDown();

private:
    // Replaces the map from `layout` (none: empty), under the lock.
    void Rebuild(std::optional<osapi::KeyboardLayout> layout);
    bool IsCapsLockOn() const;

    CQVXKbPlatform& platform_;
    std::unique_ptr<osapi::IKeyboardLayoutSource> source_;
    // Guarded by lock_: the map, the layout and the keyboard model.
    CQVXCriticalSection lock_;
    std::unordered_map<std::uint32_t, std::uint16_t> characters_; // scan code << 8 | state (1: Shift)
    std::optional<osapi::KeyboardLayout> layout_;
    bool isoKeyboard_ = false;
    std::unique_ptr<CQVXKbVkTranscoder> vkTranscoder_;
    // Dead keys and what follows them, by the compose rules of the locale.
    std::shared_ptr<xkb_compose_table> composeTable_;
};

// Told when another keyboard layout is selected on this machine.
class IQVXKbLayoutChangeListener {
public:
    virtual ~IQVXKbLayoutChangeListener() = default;
    // `inputSourceId` in XKB's notation ("de", "de(nodeadkeys)"),
    // `localizedName` as the keymap names it ("German").
    virtual void OnLocalKeyboardLayoutChange(std::wstring const& inputSourceId, std::wstring const& localizedName) = 0;
};

// Layout-change detection: off until Enable. While on, every change of the
// selected layout (not every keymap notice: the layout's id or name must
// differ from the last one seen) reaches the listener, on the thread of the
// platform's layout watch.
class CQVXKbLayoutChangeHandler {
public:
    explicit CQVXKbLayoutChangeHandler(CQVXKbPlatform& platform);
    ~CQVXKbLayoutChangeHandler();
    CQVXKbLayoutChangeHandler(CQVXKbLayoutChangeHandler const&) = delete;
    CQVXKbLayoutChangeHandler& operator=(CQVXKbLayoutChangeHandler const&) = delete;

    void Enable();
    // Once this returns the listener is not called again.
    void Disable();
    // Forwards to the listener when one is set.
    void HandleLocalKeyboardLayoutChange(std::wstring const& inputSourceId, std::wstring const& localizedName);
    void SetLayoutChangeListener(IQVXKbLayoutChangeListener* listener);

private:
    class PlatformPart;

    CQVXKbPlatform& platform_;
    std::unique_ptr<PlatformPart> platformPart_;
    std::recursive_mutex listenerMutex_;
    IQVXKbLayoutChangeListener* listener_ = nullptr;
};
