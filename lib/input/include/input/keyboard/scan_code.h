#pragma once
// The keyboard library's key numbering and modifier bits.
//
// A scan code names a physical key the way the library's tables do: by the
// key codes of the console's own keyboard standard (0 is the key of "A" on a
// US keyboard, 56 the left Shift). On this system the injectors turn it into
// the X server's key of the same place (input/keyboard/linux_injector.h).

#include <compare>
#include <cstdint>

class CQVXKbVkTranscoder;

class CQVXKbScanCode {
public:
    static constexpr std::uint32_t scInvalid = 0xFFFFFFFF;

    static constexpr std::uint32_t LCtrl = 59;
    static constexpr std::uint32_t RCtrl = 62;
    static constexpr std::uint32_t LAlt = 58;
    static constexpr std::uint32_t RAlt = 61;
    static constexpr std::uint32_t LShift = 56;
    static constexpr std::uint32_t RShift = 60;
    static constexpr std::uint32_t LMeta = 55;
    static constexpr std::uint32_t RMeta = 54;
    static constexpr std::uint32_t BackSpace = 51;
    static constexpr std::uint32_t Insert = 63;
    static constexpr std::uint32_t NumLock = 71;
    static constexpr std::uint32_t CapsLock = 57;
    static constexpr std::uint32_t ScrollLock = 107;

    constexpr CQVXKbScanCode() = default;
    constexpr CQVXKbScanCode(std::uint32_t code) : code_(code) {}

    constexpr std::uint32_t Value() const { return code_; }
    // Codes below 256 name keys.
    constexpr bool IsValid() const { return code_ < 256; }

    friend constexpr auto operator<=>(CQVXKbScanCode, CQVXKbScanCode) = default;

private:
    std::uint32_t code_ = scInvalid;
};

// Which of the eight modifier keys are down.
class CQVXKbModifiers {
public:
    static constexpr std::uint32_t kLeftAlt = 0x01;
    static constexpr std::uint32_t kLeftShift = 0x02;
    static constexpr std::uint32_t kLeftCtrl = 0x04;
    static constexpr std::uint32_t kRightAlt = 0x08;
    static constexpr std::uint32_t kRightShift = 0x10;
    static constexpr std::uint32_t kRightCtrl = 0x20;
    static constexpr std::uint32_t kLeftMeta = 0x40; // Command
    static constexpr std::uint32_t kRightMeta = 0x80;

    // The console's modifier flags, one per modifier whichever side holds it.
    static constexpr std::uint32_t kOsMeta = 0x0100;
    static constexpr std::uint32_t kOsShift = 0x0200;
    static constexpr std::uint32_t kOsCapsLock = 0x0400;
    static constexpr std::uint32_t kOsAlt = 0x0800;
    static constexpr std::uint32_t kOsControl = 0x1000;

    constexpr CQVXKbModifiers() = default;
    constexpr explicit CQVXKbModifiers(std::uint32_t bits) : bits_(bits & 0xFF) {}

    // The modifier bit of a modifier key's scan code; 0 for other keys.
    static constexpr std::uint32_t BitOf(CQVXKbScanCode scanCode)
    {
        switch (scanCode.Value()) {
        case CQVXKbScanCode::LAlt:
            return kLeftAlt;
        case CQVXKbScanCode::LShift:
            return kLeftShift;
        case CQVXKbScanCode::LCtrl:
            return kLeftCtrl;
        case CQVXKbScanCode::RAlt:
            return kRightAlt;
        case CQVXKbScanCode::RShift:
            return kRightShift;
        case CQVXKbScanCode::RCtrl:
            return kRightCtrl;
        case CQVXKbScanCode::LMeta:
            return kLeftMeta;
        case CQVXKbScanCode::RMeta:
            return kRightMeta;
        default:
            return 0;
        }
    }

    // Sets or clears the bit of a modifier key; other keys change nothing.
    constexpr void SetKeyState(CQVXKbScanCode scanCode, bool down)
    {
        std::uint32_t const bit = BitOf(scanCode);
        bits_ = down ? (bits_ | bit) : (bits_ & ~bit);
    }

    constexpr bool IsAltDown() const { return bits_ & (kLeftAlt | kRightAlt); }
    constexpr bool IsCtrlDown() const { return bits_ & (kLeftCtrl | kRightCtrl); }
    constexpr bool IsShiftDown() const { return bits_ & (kLeftShift | kRightShift); }
    constexpr bool IsMetaDown() const { return bits_ & (kLeftMeta | kRightMeta); }
    constexpr bool IsLeftAltDown() const { return bits_ & kLeftAlt; }
    constexpr bool IsRightAltDown() const { return bits_ & kRightAlt; }
    constexpr bool IsLeftCtrlDown() const { return bits_ & kLeftCtrl; }
    constexpr bool IsRightCtrlDown() const { return bits_ & kRightCtrl; }
    constexpr bool IsLeftShiftDown() const { return bits_ & kLeftShift; }
    constexpr bool IsRightShiftDown() const { return bits_ & kRightShift; }
    constexpr bool IsLeftMetaDown() const { return bits_ & kLeftMeta; }
    constexpr bool IsRightMetaDown() const { return bits_ & kRightMeta; }
    constexpr bool IsModifierDown() const { return bits_ != 0; }

    constexpr std::uint32_t GetModifiers() const { return bits_; }
    // The console's flags: kOsMeta, kOsShift, kOsAlt, kOsControl.
    constexpr std::uint32_t GetOsModifiers() const
    {
        return (IsMetaDown() ? kOsMeta : 0) | (IsShiftDown() ? kOsShift : 0) | (IsAltDown() ? kOsAlt : 0) |
               (IsCtrlDown() ? kOsControl : 0);
    }

    friend constexpr bool operator==(CQVXKbModifiers, CQVXKbModifiers) = default;

private:
    std::uint32_t bits_ = 0;
};

// One key going down or up, by scan code (and the Windows virtual key it
// came as, 0 when none).
class CQVXKbEvent {
public:
    CQVXKbEvent() = default;

    // The scan code from `table`'s virtual-key column.
    static CQVXKbEvent FromVK(CQVXKbVkTranscoder const& table, std::uint32_t vk, bool down);
    static CQVXKbEvent FromScanCode(CQVXKbScanCode scanCode, bool down, bool extended = false)
    {
        CQVXKbEvent event;
        event.scanCode_ = scanCode;
        event.down_ = down;
        event.extended_ = extended;
        return event;
    }

    std::uint32_t GetVirtualKey() const { return vk_; }
    CQVXKbScanCode GetScanCode() const { return scanCode_; }
    bool IsDown() const { return down_; }
    bool IsExtended() const { return extended_; }
    bool IsValid() const { return scanCode_.IsValid(); }

private:
    std::uint32_t vk_ = 0;
    CQVXKbScanCode scanCode_;
    bool down_ = false;
    bool extended_ = false;
};
