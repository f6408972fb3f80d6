#include "input/keyboard/linux_injector.h"

#include <xkbcommon/xkbcommon.h>

#include "input/keyboard/layout.h"
#include "key_names.h"

namespace {

// The flags of the helper's plain key events: one per modifier, whichever
// side holds it.
std::uint32_t HelperFlags(CQVXKbModifiers modifiers, bool capsLock)
{
    return (modifiers.IsAltDown() ? 0x80000u : 0) | (modifiers.IsCtrlDown() ? 0x40000u : 0) |
           (modifiers.IsShiftDown() ? 0x20000u : 0) | (modifiers.IsMetaDown() ? 0x100000u : 0) |
           (capsLock ? 0x10000u : 0);
}

// The keycode of a scan code's key through `poster`; 0 when none.
std::uint32_t KeycodeThrough(osapi::IKeyPoster& poster, CQVXKbScanCode scanCode)
{
    const char* name = QVXKbKeyName(scanCode, QVXKbIsIsoModel(poster.model()));
    return name ? poster.keycode(name) : 0;
}

} // namespace

CQVXKbLinuxHelper::CQVXKbLinuxHelper(CQVXKbPlatform& platform)
    : platform_(platform), keyboard_(platform.CreateKeyboardState())
{
    if (!keyboard_) {
        log_.Log(QVXLOG_WARNING, "Can't find the appropriate service.");
        return;
    }
    capsLock_ = keyboard_->capsLock().value_or(false);
}

bool CQVXKbLinuxHelper::IsCapsLockOn()
{
    std::lock_guard lock(mutex_);
    if (keyboard_)
        if (auto const locked = keyboard_->capsLock())
            capsLock_ = *locked;
    return capsLock_;
}

void CQVXKbLinuxHelper::ToggleCapsLock(CQVXKbState const& state)
{
    ExecuteScancodeInput(CQVXKbScanCode::CapsLock, true, state);
}

void CQVXKbLinuxHelper::ExecuteScancodeInput(std::uint32_t keyCode, bool down, CQVXKbState const& state)
{
    if (keyCode == CQVXKbScanCode::CapsLock) {
        if (!down)
            return;
        bool const on = !IsCapsLockOn();
        std::lock_guard lock(mutex_);
        if (keyboard_)
            keyboard_->setCapsLock(on);
        capsLock_ = !capsLock_;
        return;
    }
    std::uint32_t const flags = HelperFlags(state.GetModifiers(), IsCapsLockOn());
    std::lock_guard lock(mutex_);
    if (!poster_)
        poster_ = platform_.CreateKeyPoster();
    if (!poster_)
        return;
    if (std::uint32_t const keycode = KeycodeThrough(*poster_, keyCode))
        poster_->postKey(keycode, down, flags);
}

CQVXKbLinuxInjector::CQVXKbLinuxInjector(CQVXKbPlatform& platform)
    : platform_(platform), poster_(platform.CreateKeyPoster())
{
}

std::uint32_t CQVXKbLinuxInjector::KeycodeOf(CQVXKbScanCode scanCode)
{
    return poster_ ? KeycodeThrough(*poster_, scanCode) : 0;
}

bool CQVXKbLinuxInjector::InjectVirtualKey(CQVXKbLayout const& layout, std::uint32_t vk, bool down,
                                           CQVXKbModifiers modifiers)
{
    return Inject(layout.ToScanCode(vk), down, modifiers);
}

CQVXKbModifiers CQVXKbLinuxInjector::GetOsModifiers()
{
    if (!keyboard_)
        keyboard_ = platform_.CreateKeyboardState();
    auto const keys = keyboard_ ? keyboard_->modifierKeys() : std::nullopt;
    if (!keys)
        return CQVXKbModifiers();
    std::uint32_t bits = 0;
    bits |= keys->leftAlt ? CQVXKbModifiers::kLeftAlt : 0;
    bits |= keys->rightAlt ? CQVXKbModifiers::kRightAlt : 0;
    bits |= keys->leftShift ? CQVXKbModifiers::kLeftShift : 0;
    bits |= keys->rightShift ? CQVXKbModifiers::kRightShift : 0;
    bits |= keys->leftControl ? CQVXKbModifiers::kLeftCtrl : 0;
    bits |= keys->rightControl ? CQVXKbModifiers::kRightCtrl : 0;
    bits |= keys->leftMeta ? CQVXKbModifiers::kLeftMeta : 0;
    bits |= keys->rightMeta ? CQVXKbModifiers::kRightMeta : 0;
    return CQVXKbModifiers(bits);
}

std::uint32_t CQVXKbLinuxEventInjector::EventFlags(CQVXKbModifiers modifiers, bool capsLock)
{
    std::uint32_t flags = capsLock ? 0x10000 : 0;
    flags |= modifiers.IsLeftAltDown() ? 0x80020 : 0;
    flags |= modifiers.IsRightAltDown() ? 0x80040 : 0;
    flags |= modifiers.IsLeftMetaDown() ? 0x100008 : 0;
    flags |= modifiers.IsRightMetaDown() ? 0x100010 : 0;
    flags |= modifiers.IsLeftCtrlDown() ? 0x40001 : 0;
    flags |= modifiers.IsRightCtrlDown() ? 0x42000 : 0;
    flags |= modifiers.IsLeftShiftDown() ? 0x20002 : 0;
    flags |= modifiers.IsRightShiftDown() ? 0x20004 : 0;
    return flags;
}

bool CQVXKbLinuxEventInjector::Inject(CQVXKbScanCode scanCode, bool down, CQVXKbModifiers modifiers)
{
    if (!scanCode.IsValid())
        return false;
    CQVXKbLinuxHelper& helper = Platform().Helper();
    if (scanCode == CQVXKbScanCode::CapsLock) {
        if (down)
            helper.ToggleCapsLock(CQVXKbState());
        return true;
    }
    std::uint32_t const keycode = KeycodeOf(scanCode);
    if (keycode == 0)
        return false;
    CQVXKbModifiers withKey = modifiers;
    withKey.SetKeyState(scanCode, down);
    return Poster()->postKey(keycode, down, EventFlags(withKey, helper.IsCapsLockOn()));
}

bool CQVXKbLinuxEventInjector::InjectUnicode(std::uint32_t character, bool down, CQVXKbModifiers modifiers)
{
    // X has a keysym for every character: no need to cut it to one UTF-16
    // unit. Surrogates and numbers beyond Unicode are no characters.
    bool const isCharacter = character <= 0x10FFFF && !(character >= 0xD800 && character <= 0xDFFF);
    if (!Poster() || !isCharacter)
        return false;
    xkb_keysym_t const keysym = xkb_utf32_to_keysym(character);
    if (keysym == XKB_KEY_NoSymbol)
        return false;
    std::uint32_t const flags = EventFlags(modifiers, Platform().Helper().IsCapsLockOn());
    if (!down)
        return Poster()->postKeysym(keysym, false, flags);
    if (!Poster()->postKeysym(keysym, true, flags))
        return false;
    Poster()->postKeysym(keysym, false, flags);
    return true;
}

bool CQVXKbLinuxLegacyInjector::Inject(CQVXKbScanCode scanCode, bool down, CQVXKbModifiers)
{
    if (scanCode == CQVXKbScanCode::CapsLock) {
        if (down)
            Platform().Helper().ToggleCapsLock(CQVXKbState());
        return true;
    }
    std::uint32_t const keycode = KeycodeOf(scanCode);
    return keycode != 0 && Poster()->postKey(keycode, down, 0);
}

bool CQVXKbLinuxLegacyInjector::InjectUnicode(std::uint32_t, bool, CQVXKbModifiers)
{
    return false;
}
