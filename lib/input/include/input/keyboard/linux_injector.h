#pragma once
// The injectors that post the keyboard's keys to the X server, and the
// caps-lock helper.
//
// A scan code goes out as the X key of its place (layout.h tells how) through
// XTest. Caps Lock is never posted as a key: a press toggles the server's
// lock (XKB) and its release does nothing, so the lock follows the
// technician's presses whatever the key's auto-repeat. A character no key
// types goes out on a spare keycode mapped to it (osapi/key_poster.h).
//
// Every key posted carries flags the window system has no field for - the
// modifiers with the key's own change applied, as the console's standard
// writes them (left Command 0x100008, 0x10000 when Caps Lock is on) - and
// lands with them in the process's own-event ring (osapi/own_input_events.h),
// from which the local-input watch tells the technician's keys from the
// customer's.

#include <cstdint>
#include <memory>
#include <mutex>

#include "input/keyboard/keyboard.h"
#include "input/keyboard/platform.h"
#include "input/runtime/log_facility.h"

// Caps Lock through the X server's keyboard state, one per platform. When the
// server cannot be reached ("HID" unavailable) it works from its cache alone.
// Any thread may use it.
class CQVXKbLinuxHelper {
public:
    explicit CQVXKbLinuxHelper(CQVXKbPlatform& platform);

    // The server's lock, remembered; the remembered one when it cannot tell.
    bool IsCapsLockOn();
    void ToggleCapsLock(CQVXKbState const& state);
    // Caps Lock (57): a press sets the lock to the opposite of
    // IsCapsLockOn() and flips the cache; its release does nothing. Other
    // keys are posted with the state's modifiers as flags.
    void ExecuteScancodeInput(std::uint32_t keyCode, bool down, CQVXKbState const& state);

private:
    TQVXLogFacilityA log_{"CQVXKeyboard", "LinuxHelper"};
    CQVXKbPlatform& platform_;
    std::mutex mutex_;
    std::unique_ptr<osapi::IKeyboardState> keyboard_;
    std::unique_ptr<osapi::IKeyPoster> poster_; // for keys other than Caps Lock, made on first use
    bool capsLock_ = false;
};

// What both injectors share: the X key of a scan code, virtual keys through
// the layout, and the modifiers held on this machine.
class CQVXKbLinuxInjector : public IQVXKbInjector {
public:
    bool InjectVirtualKey(CQVXKbLayout const& layout, std::uint32_t vk, bool down,
                          CQVXKbModifiers modifiers) override;
    CQVXKbModifiers GetOsModifiers() override;

protected:
    explicit CQVXKbLinuxInjector(CQVXKbPlatform& platform);

    // The keycode of the scan code's key on the server; 0 when it has none.
    std::uint32_t KeycodeOf(CQVXKbScanCode scanCode);
    osapi::IKeyPoster* Poster() { return poster_.get(); }
    CQVXKbPlatform& Platform() { return platform_; }

private:
    CQVXKbPlatform& platform_;
    std::unique_ptr<osapi::IKeyPoster> poster_;
    std::unique_ptr<osapi::IKeyboardState> keyboard_; // made on first use
};

// The default injector (method 0).
class CQVXKbLinuxEventInjector final : public CQVXKbLinuxInjector {
public:
    explicit CQVXKbLinuxEventInjector(CQVXKbPlatform& platform) : CQVXKbLinuxInjector(platform) {}

    // False for an invalid scan code or one the server has no key for.
    bool Inject(CQVXKbScanCode scanCode, bool down, CQVXKbModifiers modifiers) override;
    // A press types the character and at once posts its release too; a
    // release posts one more release.
    bool InjectUnicode(std::uint32_t character, bool down, CQVXKbModifiers modifiers) override;

    // The flags of a key event: each held modifier's mask (left Alt
    // 0x80020, right Alt 0x80040, left Meta 0x100008, right Meta 0x100010,
    // left Control 0x40001, right Control 0x42000, left Shift 0x20002, right
    // Shift 0x20004) and 0x10000 with Caps Lock on.
    static std::uint32_t EventFlags(CQVXKbModifiers modifiers, bool capsLock);
};

// The legacy injector (method 1): posts keys without flags and types no
// characters.
class CQVXKbLinuxLegacyInjector final : public CQVXKbLinuxInjector {
public:
    explicit CQVXKbLinuxLegacyInjector(CQVXKbPlatform& platform) : CQVXKbLinuxInjector(platform) {}

    bool Inject(CQVXKbScanCode scanCode, bool down, CQVXKbModifiers modifiers) override;
    bool InjectUnicode(std::uint32_t character, bool down, CQVXKbModifiers modifiers) override;
};
