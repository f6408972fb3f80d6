#pragma once
// The virtual keyboard: which keys the technician holds, the modifier keys
// kept consistent with what a character needs, repeated presses filtered,
// and every key handed to an injector that posts it to the window system.
//
// A keyboard and its state are used by one thread (the input server's input
// thread).

#include <cstdint>
#include <map>

#include "input/keyboard/scan_code.h"
#include "input/runtime/log_facility.h"

class CQVXKbLayout;
class CQVXKbLinuxHelper;

// Which keys are down, and the modifier bits they make.
class CQVXKbState {
public:
    bool IsKeyDown(CQVXKbScanCode scanCode) const;
    // Updates the key and, for a modifier key, its bit.
    void SetKeyState(CQVXKbScanCode scanCode, bool down);
    CQVXKbModifiers GetModifiers() const { return modifiers_; }
    // Keys ever set, with whether they are down now.
    std::map<CQVXKbScanCode, bool> const& GetKeyStates() const { return keys_; }

private:
    CQVXKbModifiers modifiers_;
    std::map<CQVXKbScanCode, bool> keys_;
};

// The lock keys as this machine has them: Num Lock counts as on and Scroll
// Lock as off; Caps Lock is the X server's.
struct CQVXKbLockKeys {
    bool numLock = true;
    bool capsLock = false;
    bool scrollLock = false;

    static CQVXKbLockKeys CurrentState(CQVXKbLinuxHelper& helper);
    bool IsCapsLockOn() const { return capsLock; }
};

// Posts keys to the window system.
class IQVXKbInjector {
public:
    virtual ~IQVXKbInjector() = default;

    // `modifiers` are the keyboard's before this key changes.
    virtual bool Inject(CQVXKbScanCode scanCode, bool down, CQVXKbModifiers modifiers) = 0;
    virtual bool InjectVirtualKey(CQVXKbLayout const& layout, std::uint32_t vk, bool down,
                                  CQVXKbModifiers modifiers) = 0;
    // Types a character without a key of the layout.
    virtual bool InjectUnicode(std::uint32_t character, bool down, CQVXKbModifiers modifiers) = 0;
    // The modifier keys held on this machine, as the window system reports them.
    virtual CQVXKbModifiers GetOsModifiers() = 0;
};

// Stops keys before they reach the injector: an invalid scan code, and a
// press of a lock key (Num, Caps, Scroll) that is already down. Every other
// key may repeat (auto-repeat reaches the window system).
class CQVXKbKeyboardKeyFilter {
public:
    virtual ~CQVXKbKeyboardKeyFilter() = default;
    // True: the key is not injected and the state not changed.
    virtual bool PreventInjection(CQVXKbState const& state, CQVXKbScanCode scanCode, bool down) const;
};

// The filter of this system's hosts: a press of a modifier key that is
// already down is stopped too.
class CQVXKbLinuxKeyboardKeyFilter : public CQVXKbKeyboardKeyFilter {
public:
    bool PreventInjection(CQVXKbState const& state, CQVXKbScanCode scanCode, bool down) const override;
};

class CQVXKbKeyboard {
public:
    // The injector and the filter may be null (no injection, no filter);
    // all three must outlive the keyboard.
    CQVXKbKeyboard(CQVXKbState& state, IQVXKbInjector* injector, CQVXKbKeyboardKeyFilter const* filter);

    // Presses or releases the key and records it in the state (whatever
    // the injector answered), unless the filter stops it. Without an
    // injector only "No injector set." is logged.
    void SetKey(CQVXKbScanCode scanCode, bool down);
    // The same for the layout's key of a Windows virtual key.
    void SetKey(CQVXKbLayout const& layout, std::uint32_t vk, bool down);
    // Types a character with the modifiers held; the state does not change.
    void InjectUnicode(std::uint32_t character, bool down);

    // Presses and releases modifier keys until exactly `target` is held:
    // when it adds modifiers to those held, the ones it drops are released
    // first; then left Alt, right Alt, left Control, right Control, left
    // Shift, right Shift, left Meta, right Meta in this order.
    void SetModifiers(CQVXKbModifiers target);
    CQVXKbModifiers GetModifiers() const { return state_.GetModifiers(); }
    bool IsModifierDown() const { return state_.GetModifiers().IsModifierDown(); }
    // Releases every key the state holds down.
    void ResetKbState();

    void SetInjector(IQVXKbInjector* injector) { injector_ = injector; }
    IQVXKbInjector* GetInjector() const { return injector_; }

private:
    bool Prevented(CQVXKbScanCode scanCode, bool down) const;

    TQVXLogFacilityA log_{"QVXKeyboard", "Keyboard"};
    CQVXKbState& state_;
    IQVXKbInjector* injector_;
    CQVXKbKeyboardKeyFilter const* filter_;
};
