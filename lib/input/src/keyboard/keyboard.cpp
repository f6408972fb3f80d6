#include "input/keyboard/keyboard.h"

#include <vector>

#include "input/keyboard/layout.h"
#include "input/keyboard/linux_injector.h"

bool CQVXKbState::IsKeyDown(CQVXKbScanCode scanCode) const
{
    auto const found = keys_.find(scanCode);
    return found != keys_.end() && found->second;
}

void CQVXKbState::SetKeyState(CQVXKbScanCode scanCode, bool down)
{
    keys_[scanCode] = down;
    modifiers_.SetKeyState(scanCode, down);
}

CQVXKbLockKeys CQVXKbLockKeys::CurrentState(CQVXKbLinuxHelper& helper)
{
    CQVXKbLockKeys keys;
    keys.capsLock = helper.IsCapsLockOn();
    return keys;
}

bool CQVXKbKeyboardKeyFilter::PreventInjection(CQVXKbState const& state, CQVXKbScanCode scanCode, bool down) const
{
    if (!scanCode.IsValid())
        return true;
    bool const lockKey = scanCode == CQVXKbScanCode::NumLock || scanCode == CQVXKbScanCode::CapsLock ||
                         scanCode == CQVXKbScanCode::ScrollLock;
    return down && lockKey && state.IsKeyDown(scanCode);
}

bool CQVXKbLinuxKeyboardKeyFilter::PreventInjection(CQVXKbState const& state, CQVXKbScanCode scanCode,
                                                    bool down) const
{
    if (CQVXKbKeyboardKeyFilter::PreventInjection(state, scanCode, down))
        return true;
    return down && CQVXKbModifiers::BitOf(scanCode) != 0 && state.IsKeyDown(scanCode);
}

CQVXKbKeyboard::CQVXKbKeyboard(CQVXKbState& state, IQVXKbInjector* injector, CQVXKbKeyboardKeyFilter const* filter)
    : state_(state), injector_(injector), filter_(filter)
{
}

bool CQVXKbKeyboard::Prevented(CQVXKbScanCode scanCode, bool down) const
{
    return filter_ && filter_->PreventInjection(state_, scanCode, down);
}

void CQVXKbKeyboard::SetKey(CQVXKbScanCode scanCode, bool down)
{
    if (Prevented(scanCode, down))
        return;
    if (!injector_) {
        log_.Log(QVXLOG_WARNING, "No injector set.");
        return;
    }
    injector_->Inject(scanCode, down, state_.GetModifiers());
    state_.SetKeyState(scanCode, down);
}

void CQVXKbKeyboard::SetKey(CQVXKbLayout const& layout, std::uint32_t vk, bool down)
{
    CQVXKbScanCode const scanCode = layout.ToScanCode(vk);
    if (Prevented(scanCode, down))
        return;
    if (!injector_) {
        log_.Log(QVXLOG_WARNING, "No injector set.");
        return;
    }
    injector_->InjectVirtualKey(layout, vk, down, state_.GetModifiers());
    state_.SetKeyState(scanCode, down);
}

void CQVXKbKeyboard::InjectUnicode(std::uint32_t character, bool down)
{
    if (!injector_) {
        log_.Log(QVXLOG_WARNING, "No injector set.");
        return;
    }
    injector_->InjectUnicode(character, down, state_.GetModifiers());
}

void CQVXKbKeyboard::SetModifiers(CQVXKbModifiers target)
{
    std::uint32_t const held = state_.GetModifiers().GetModifiers();
    std::uint32_t const wanted = target.GetModifiers();
    if (held != 0 && (wanted & ~held) != 0)
        SetModifiers(CQVXKbModifiers(wanted & held)); // release before press
    static constexpr std::uint32_t kOrder[] = {
        CQVXKbScanCode::LAlt,   CQVXKbScanCode::RAlt,   CQVXKbScanCode::LCtrl, CQVXKbScanCode::RCtrl,
        CQVXKbScanCode::LShift, CQVXKbScanCode::RShift, CQVXKbScanCode::LMeta, CQVXKbScanCode::RMeta,
    };
    for (std::uint32_t const scanCode : kOrder) {
        std::uint32_t const bit = CQVXKbModifiers::BitOf(scanCode);
        bool const down = (wanted & bit) != 0;
        if (((state_.GetModifiers().GetModifiers() & bit) != 0) != down)
            SetKey(scanCode, down);
    }
}

void CQVXKbKeyboard::ResetKbState()
{
    std::vector<CQVXKbScanCode> held;
    for (auto const& [scanCode, down] : state_.GetKeyStates())
        if (down)
            held.push_back(scanCode);
    for (CQVXKbScanCode const scanCode : held)
        SetKey(scanCode, false);
}
