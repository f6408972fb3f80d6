/*
 * Turns keyboard packets into key presses on this machine. A packet's action word selects one of
 * three methods (virtual keys, transport codes or Unicode characters) and whether the key goes
 * down. CQVXKbHost optionally exchanges Alt and Command and lets the event filter swallow the key.
 * It then passes the key to the handler chain, where each level adds a form: transport codes
 * become the transcoder's scan codes, characters are typed through the layout's key combinations,
 * and virtual keys or raw scan codes come last. All presses land on one CQVXKbKeyboard, which
 * sends them through the injector chosen by CQVXKbHostImpl and its key filter.
 */
#include "input/keyboard/host.h"

#include "input/keyboard/keyboard.h"
#include "input/keyboard/layout.h"
#include "input/keyboard/linux_injector.h"
#include "input/keyboard/platform.h"
#include "input/keyboard/transcoder.h"
#include "input/runtime/log_facility.h"

namespace {

// The transcoder's marker for no transport code; the handlers also use it to mean that a packet
// names no key.
constexpr std::uint32_t kNoKey = CQVXKbTranscoder::kNoTransCode;

// The keyboard library's own name and version, and the runtime's version.
constexpr std::uint32_t kLibraryVersion[4] = {2, 2, 0, 447};
constexpr char kRuntimeVersion[] = "2.5.1.288";

// The injectors (each made on first use) and the key filter of a host.
class CQVXKbHostImpl {
public:
    enum InjectionMethod : std::uint32_t {
        imEvent = 0,
        imLegacy = 1,
    };

    explicit CQVXKbHostImpl(CQVXKbPlatform& platform) : platform_(platform) {}

    void SetInjectionMethod(InjectionMethod method) { method_ = method; }
    // The selected method's injector; null for any other method.
    IQVXKbInjector* GetInjector()
    {
        // Each injector is made on first request and then kept. Switching method back and forth
        // reuses the one already made, and the other stays alive until the host ends.
        switch (method_) {
        case imEvent:
            if (!eventInjector_)
                eventInjector_ = std::make_unique<CQVXKbLinuxEventInjector>(platform_);
            return eventInjector_.get();
        case imLegacy:
            if (!legacyInjector_)
                legacyInjector_ = std::make_unique<CQVXKbLinuxLegacyInjector>(platform_);
            return legacyInjector_.get();
        }
        return nullptr;
    }
    CQVXKbKeyboardKeyFilter const* GetKeyFilter()
    {
        if (!filter_)
            filter_ = std::make_unique<CQVXKbLinuxKeyboardKeyFilter>();
        return filter_.get();
    }

private:
    CQVXKbPlatform& platform_;
    InjectionMethod method_ = imEvent;
    std::unique_ptr<CQVXKbLinuxEventInjector> eventInjector_;
    std::unique_ptr<CQVXKbLinuxLegacyInjector> legacyInjector_;
    std::unique_ptr<CQVXKbLinuxKeyboardKeyFilter> filter_;
};

// Transport codes: pressed as the transcoder's scan code.
class CQVXKbHostScancodeHandler {
public:
    explicit CQVXKbHostScancodeHandler(CQVXKbKeyboard& keyboard) : keyboard_(keyboard) {}

    void HandleKeyInput(std::uint32_t transportCode, bool down)
    {
        // kNoKey is refused here with a warning instead of being passed to the transcoder.
        if (transportCode == kNoKey) {
            log_.Log(QVXLOG_WARNING, "Invalid transfercode %u", transportCode);
            return;
        }
        // A code without an entry gives the invalid scan code, which the key filter stops.
        keyboard_.SetKey(transcoder_.ToScanCode(transportCode), down);
    }

protected:
    CQVXKbKeyboard& keyboard_;
    CQVXKbTranscoder transcoder_;

private:
    TQVXLogFacilityA log_{"QVXKeyboard", "HostScancodeHandler"};
};

// Characters, typed through this machine's layout where it has a key for them.
class CQVXKbHostUnicodeHandler : public CQVXKbHostScancodeHandler {
public:
    CQVXKbHostUnicodeHandler(CQVXKbKeyboard& keyboard, CQVXKbPlatform& platform)
        : CQVXKbHostScancodeHandler(keyboard), layout_(platform)
    {
    }

    using CQVXKbHostScancodeHandler::HandleKeyInput;

    void HandleKeyInput(std::uint32_t key, std::uint32_t character, std::uint32_t modifier, bool down, QVXOS system)
    {
        // A character takes precedence over the key. If only the keyboard's own modifiers are held
        // and the packet carries none, it is a hot key; otherwise it is typed, keeping the held
        // modifiers only when the packet names no key.
        if (character != 0) {
            if (modifier == 0 && keyboard_.IsModifierDown())
                HandleHotKey(character, key, down);
            else
                InjectUnicodeChar(character, down, key == kNoKey, false);
            return;
        }
        // Without a character, the packet's key is pressed as a transport code after the keypad
        // remapping; a kNoKey result ends in the warning above.
        HandleKeyInput(KeypadSwitch(key, system), down);
    }

protected:
    // The keypad's digits act as the navigation keys; keypad 5 is nothing,
    // and Num Lock (keypad Clear) counts only from a macOS console.
    static std::uint32_t KeypadSwitch(std::uint32_t key, QVXOS system)
    {
        switch (key) {
        case 60:
            return 37; // 7: Home
        case 61:
            return 93; // 8: Up
        case 62:
            return 38; // 9: Page Up
        case 77:
            return 106; // 4: Left
        case 79:
            return 108; // 6: Right
        case 94:
            return 58; // 1: End
        case 95:
            return 107; // 2: Down
        case 96:
            return 59; // 3: Page Down
        case 109:
            return 36; // 0: Insert
        case 110:
            return 57; // decimal point: Delete
        case 78:
            return kNoKey; // 5
        case 14:
        case 112:
            return system == QVXOS_MACOS ? key : kNoKey;
        default:
            return key;
        }
    }

    // A character while modifiers are held: its key (or the packet's) is
    // pressed with them, but only when that types nothing - as Control+C
    // does - so no text ends up typed twice.
    void HandleHotKey(std::uint32_t character, std::uint32_t key, bool down)
    {
        // The character's own key is tried first. If the layout has none, or that key needs
        // modifiers of its own, the packet's transport code is used with the modifiers now held; a
        // packet without a valid code does nothing.
        CQVXKbKeyCombination combination = layout_.ToKeyCombination(character, down, false);
        if (!combination.IsValid() || combination.HasModifiers()) {
            if (!CQVXKbTranscoder::IsTransCodeValid(key))
                return;
            combination = layout_.ToKeyCombination(transcoder_.ToScanCode(key), down, keyboard_.GetModifiers());
        }
        CQVXKbKeyCombination const held(combination.GetEvent(), keyboard_.GetModifiers());
        // The key is pressed only when the layout reports rtNothing for the combination with the
        // modifiers held now; otherwise the packet does nothing.
        if (layout_.EmulateKeyCombination(held).type == CQVXKbKeyResult::rtNothing)
            keyboard_.SetKey(combination.GetEvent().GetScanCode(), down);
    }

    void InjectUnicodeChar(std::uint32_t character, bool down, bool keepModifiers, bool ignoreCapsLock)
    {
        CQVXKbKeyCombination const combination = layout_.ToKeyCombination(character, down, ignoreCapsLock);
        // A character the layout has no key for goes through the keyboard's Unicode injection
        // instead.
        if (!combination.IsValid()) {
            keyboard_.InjectUnicode(character, down);
            return;
        }
        CQVXKbScanCode const scanCode = combination.GetEvent().GetScanCode();
        // A release lifts only the key, because the modifiers were already restored right after
        // the press.
        if (!down) {
            keyboard_.SetKey(scanCode, false);
            return;
        }
        CQVXKbModifiers const saved = keyboard_.GetModifiers();
        std::uint32_t wanted = combination.GetModifiers().GetModifiers();
        // A Shift the character needs keeps the side of a Shift already held.
        if ((wanted & CQVXKbModifiers::kLeftShift) && !saved.IsLeftShiftDown() && saved.IsRightShiftDown())
            wanted = (wanted & ~CQVXKbModifiers::kLeftShift) | CQVXKbModifiers::kRightShift;
        // keepModifiers adds every modifier held now to those the character needs, so they stay
        // down during the press.
        if (keepModifiers)
            wanted |= saved.GetModifiers();
        // The modifiers are changed only around the press and then restored to the saved set, so
        // the modifiers held afterwards are the caller's, not the character's.
        keyboard_.SetModifiers(CQVXKbModifiers(wanted));
        keyboard_.SetKey(scanCode, true);
        keyboard_.SetModifiers(saved);
    }

    CQVXKbLayout layout_;
};

// Windows virtual keys, or raw scan codes.
class CQVXKbHostLegacyHandler : public CQVXKbHostUnicodeHandler {
public:
    using CQVXKbHostUnicodeHandler::CQVXKbHostUnicodeHandler;
    using CQVXKbHostUnicodeHandler::HandleKeyInput;

    void HandleKeyInput(std::uint32_t vk, std::uint32_t character, std::uint32_t /*modifier*/, bool down)
    {
        if (rawScancodeMode) {
            // In raw mode the scan code is the high 16 bits, so 0x001E0041 presses scan code 0x1E;
            // the character is ignored.
            keyboard_.SetKey(vk >> 16, down);
            return;
        }
        vk &= 0xFFFF;
        // 16, 17 and 18 become 160, 162 and 164.
        if (vk >= 16 && vk <= 18)
            vk = 160 + (vk - 16) * 2; // Shift, Control, Alt without a side: the left key
        // A character is typed through the layout unless it is 0, 0xFFFF, 3 or 27, or the virtual
        // key is one of those excluded. Everything else is pressed as a virtual key translated by
        // the layout.
        bool const typesCharacter = character != 0 && character != 0xFFFF && vk != 12 && !(vk >= 0x60 && vk <= 0x6F) &&
                                    vk != 13 && vk != 0x2E && character != 3 && character != 27;
        if (typesCharacter)
            InjectUnicodeChar(character, down, true, true);
        else
            keyboard_.SetKey(layout_, vk, down);
    }

    bool rawScancodeMode = false;
};

class CQVXKbHost final : public IQVXKbHost {
public:
    // The initializers dereference platform_, not the moved-from parameter. The declaration order
    // (platform_, impl_, state_, keyboard_, handler_) makes each member exist before the next one
    // uses it, so reordering the members would hand out references to unbuilt objects.
    explicit CQVXKbHost(std::shared_ptr<CQVXKbPlatform> platform)
        : platform_(std::move(platform)), impl_(*platform_),
          keyboard_(state_, impl_.GetInjector(), impl_.GetKeyFilter()), handler_(keyboard_, *platform_),
          layoutChangeHandler_(*platform_), layout_(*platform_)
    {
        log_.SetObjectName("CQVXKbHost");
        log_.Log(QVXLOG_INFO,
                 "Created new rczrruntime instance for the keyboard lib host. RCZRRuntime library version: %hs",
                 kRuntimeVersion);
        log_.Log(QVXLOG_INFO, "Created new keyboard host instance. QVXKeyboard library version: %d.%d.%d.%d.",
                 kLibraryVersion[0], kLibraryVersion[1], kLibraryVersion[2], kLibraryVersion[3]);
    }

    ~CQVXKbHost() override
    {
        // No key stays pressed after the host.
        keyboard_.ResetKbState();
    }

    void HandlePacket(CQVXKbPacket const& packet) override
    {
        HandleKeyInput(CQVXKbQVXPacketAdaptor::GetMethod(packet.action), packet,
                       CQVXKbQVXPacketAdaptor::IsDown(packet.action),
                       CQVXKbQVXPacketAdaptor::GetQVXOSFromKeyAction(packet.action));
    }

    // Injected events bypass both the filter and the Alt/Command swap.
    void InjectKbEvent(CQVXKbEvent const& event) override { keyboard_.SetKey(event.GetScanCode(), event.IsDown()); }
    void SetKbEventFilter(IQVXKbEventFilter* filter) override { eventFilter_ = filter; }
    void ResetKbState() override { keyboard_.ResetKbState(); }
    CQVXKbModifiers GetModifiers() override { return keyboard_.GetModifiers(); }
    CQVXKbModifiers GetOsModifiers() override
    {
        IQVXKbInjector* injector = keyboard_.GetInjector();
        // Without an injector the modifiers come back empty.
        return injector ? injector->GetOsModifiers() : CQVXKbModifiers();
    }
    void SetModifiers(CQVXKbModifiers modifiers) override { keyboard_.SetModifiers(modifiers); }
    void LegacySwapAltCmdKeys(bool swap) override { swapAltCmd_ = swap; }
    void SetRawScancodeMode(bool raw) override { handler_.rawScancodeMode = raw; }
    void SetLegacyKeyInjection(bool legacy) override
    {
        // The keyboard keeps its own injector pointer, so the new injector must be handed over
        // after the method changes.
        impl_.SetInjectionMethod(legacy ? CQVXKbHostImpl::imLegacy : CQVXKbHostImpl::imEvent);
        keyboard_.SetInjector(impl_.GetInjector());
    }
    void EnableLayoutDetection() override { layoutChangeHandler_.Enable(); }
    void DisableLayoutDetection() override { layoutChangeHandler_.Disable(); }
    void SetLayoutChangeListener(IQVXKbLayoutChangeListener* listener) override
    {
        layoutChangeHandler_.SetLayoutChangeListener(listener);
    }

private:
    void HandleKeyInput(IQVXKbClient::KbMethod method, CQVXKbPacket const& packet, bool down, QVXOS system)
    {
        switch (method) {
        case IQVXKbClient::kbmLegacy: {
            // The swap comes before the filter, so the filter judges the exchanged key; with the
            // swap on, a packet for 18 is filtered and pressed as 91.
            std::uint32_t const vk = swapAltCmd_ ? SwapVirtualKey(packet.key) : packet.key;
            if (Swallowed(CQVXKbEvent::FromVK(layout_.GetVkTranscoder(), vk, down)))
                return;
            handler_.HandleKeyInput(vk, packet.character, packet.modifier, down);
            return;
        }
        case IQVXKbClient::kbmTransCode: {
            std::uint32_t const transportCode = swapAltCmd_ ? SwapTransportCode(packet.key) : packet.key;
            if (Swallowed(GetEventFromTC(transportCode, down)))
                return;
            handler_.HandleKeyInput(transportCode, down);
            return;
        }
        case IQVXKbClient::kbmUnicode: {
            // Unicode packets carry a transport code too, so they get the transport swap, and the
            // filter sees that key even when a character is then typed.
            std::uint32_t const key = swapAltCmd_ ? SwapTransportCode(packet.key) : packet.key;
            if (Swallowed(GetEventFromTC(key, down)))
                return;
            handler_.HandleKeyInput(key, packet.character, packet.modifier, down, system);
            return;
        }
        }
    }

    // Alt and the Windows key exchanged.
    static std::uint32_t SwapVirtualKey(std::uint32_t vk)
    {
        switch (vk) {
        // Both 18 and 164 become 91 while 91 becomes 164, so applying the swap twice turns 18 into
        // 164.
        case 18:
        case 164:
            return 91;
        case 91:
            return 164;
        case 92:
            return 165;
        case 165:
            return 92;
        default:
            return vk;
        }
    }

    // Left and right Command and Option exchanged.
    static std::uint32_t SwapTransportCode(std::uint32_t transportCode)
    {
        switch (transportCode) {
        case 99:
            return 100;
        case 100:
            return 99;
        case 102:
            return 103;
        case 103:
            return 102;
        default:
            return transportCode;
        }
    }

    // What the event filter sees of a transport code.
    CQVXKbEvent GetEventFromTC(std::uint32_t transportCode, bool down) const
    {
        std::uint32_t const vk = layout_.ToVirtualCode(transcoder_.ToScanCode(transportCode));
        return CQVXKbEvent::FromVK(layout_.GetVkTranscoder(), vk, down);
    }

    bool Swallowed(CQVXKbEvent const& event)
    {
        // With no filter nothing is swallowed; the filter gets the modifiers the keyboard holds at
        // this moment.
        return eventFilter_ && eventFilter_->FilterKbEvent(event, keyboard_.GetModifiers());
    }

    TQVXLogFacilityA log_{"QVXKeyboard", nullptr};
    std::shared_ptr<CQVXKbPlatform> platform_;
    CQVXKbHostImpl impl_;
    CQVXKbState state_;
    CQVXKbKeyboard keyboard_;
    CQVXKbHostLegacyHandler handler_;
    CQVXKbLayoutChangeHandler layoutChangeHandler_;
    IQVXKbEventFilter* eventFilter_ = nullptr;
    CQVXKbLayout layout_; // for virtual-key conversion
    CQVXKbTranscoder transcoder_;
    bool swapAltCmd_ = false;
};

} // namespace

IQVXKbClient::KbMethod CQVXKbQVXPacketAdaptor::GetMethod(std::uint32_t action)
{
    // Bits 1 and 2 of the action word choose the method: action 0x2 gives (0x2 >> 1) & 3 = 1,
    // which means transport codes, and the values 2 and 3 both mean Unicode.
    switch ((action >> 1) & 3) {
    case 0:
        return IQVXKbClient::kbmLegacy;
    case 1:
        return IQVXKbClient::kbmTransCode;
    default:
        return IQVXKbClient::kbmUnicode;
    }
}

QVXOS CQVXKbQVXPacketAdaptor::GetQVXOSFromKeyAction(std::uint32_t action)
{
    // Bits 16 and 17 choose the system; 0 in those bits gives -1.
    switch ((action >> 16) & 3) {
    case 1:
        return 0;
    case 2:
        return 3;
    case 3:
        return 4;
    default:
        return -1;
    }
}

std::unique_ptr<IQVXKbHost> IQVXKbHost::Create()
{
    // Uses the platform's default; the other overload takes a given platform.
    return Create(CQVXKbPlatform::Default());
}

std::unique_ptr<IQVXKbHost> IQVXKbHost::Create(std::shared_ptr<CQVXKbPlatform> platform)
{
    return std::make_unique<CQVXKbHost>(std::move(platform));
}
