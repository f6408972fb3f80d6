#pragma once
// The keyboard host: the entry of the keyboard library.
//
// The terminal input server hands it one packet per remote key event, on
// its input thread, one at a time. The host decodes the packet's action
// word into press or release, an input method and the console's system,
// and passes the key to one of three handlers, which end in the virtual
// keyboard (keyboard.h) and its injector (linux_injector.h):
//  - legacy (method 1): `key` is a Windows virtual-key code; a `character`
//    (not 0 or 0xFFFF) is typed as that character instead, except for
//    Clear, the keypad, Enter, Delete, Ctrl+C (3) and Escape (27);
//  - transport code (method 2): `key` is the console's key position;
//  - Unicode (method 3): `character` is typed, through the key that types
//    it on this machine's layout when there is one (Shift pressed as
//    needed), else as a character; with a modifier held and `modifier` 0 it
//    is a hot key instead (Ctrl+C presses C with Control held). Without a
//    character `key` is a transport code, with the keypad's digits acting as
//    the navigation keys.
//
// Every key the host posts is recorded in the process's own-event ring
// (osapi/own_input_events.h). The host holds the key state from packet to
// packet; ResetKbState, and the host's end, release every key it holds. All
// calls come from one thread at a time; the host takes no lock of its own.
// It logs through the runtime logger under the facility "QVXKeyboard".

#include <cstdint>
#include <memory>

#include "input/keyboard/scan_code.h"

class CQVXKbPlatform;
class IQVXKbLayoutChangeListener;

// One keyboard packet, in the order of the input server's keyboard event.
struct CQVXKbPacket {
    std::uint32_t action = 0;
    std::uint32_t key = 0;
    std::uint32_t character = 0;
    std::uint32_t modifier = 0;
};

struct IQVXKbClient {
    enum KbMethod : std::uint32_t {
        kbmLegacy = 1,    // Windows virtual key
        kbmTransCode = 2, // transport code
        kbmUnicode = 3,   // character, or transport code with the keypad switch
    };
};

// The console's operating system. Only QVXOS_MACOS changes what the host
// does (it lets Num Lock / keypad Clear through).
using QVXOS = std::int32_t;
inline constexpr QVXOS QVXOS_UNKNOWN = -1;
inline constexpr QVXOS QVXOS_WINDOWS = 0;
inline constexpr QVXOS QVXOS_MACOS = 3;
inline constexpr QVXOS QVXOS_LINUX = 4;

// The action word: bit 0 down (1) or up; bits 1-2 the method (0 legacy, 1
// transport code, 2 or 3 Unicode); bits 16-17 the console's system (1
// gives QVXOS 0, 2 gives 3, 3 gives 4, 0 gives -1: not given). Other bits are
// ignored.
struct CQVXKbQVXPacketAdaptor {
    static bool IsDown(std::uint32_t action) { return action & 1; }
    static IQVXKbClient::KbMethod GetMethod(std::uint32_t action);
    static QVXOS GetQVXOSFromKeyAction(std::uint32_t action);
};

// Sees every key before the handlers do.
class IQVXKbEventFilter {
public:
    virtual ~IQVXKbEventFilter() = default;
    // True swallows the key. `modifiers` are the virtual keyboard's.
    virtual bool FilterKbEvent(CQVXKbEvent const& event, CQVXKbModifiers modifiers) = 0;
};

class IQVXKbHost {
public:
    // A host on the X server named by DISPLAY.
    static std::unique_ptr<IQVXKbHost> Create();
    static std::unique_ptr<IQVXKbHost> Create(std::shared_ptr<CQVXKbPlatform> platform);

    // Decodes and handles one packet.
    virtual void HandlePacket(CQVXKbPacket const& packet) = 0;
    // Releases every key it holds.
    virtual ~IQVXKbHost() = default;
    // Presses or releases the event's scan code.
    virtual void InjectKbEvent(CQVXKbEvent const& event) = 0;
    // Null: none (the default). The filter must outlive its use.
    virtual void SetKbEventFilter(IQVXKbEventFilter* filter) = 0;
    // Releases every key it holds.
    virtual void ResetKbState() = 0;
    // The modifier keys it holds.
    virtual CQVXKbModifiers GetModifiers() = 0;
    // The modifier keys held on this machine, as the window system reports
    // them.
    virtual CQVXKbModifiers GetOsModifiers() = 0;
    // Presses and releases modifier keys until exactly these are held.
    virtual void SetModifiers(CQVXKbModifiers modifiers) = 0;
    // On: the console's Alt (Option) and Windows (Command) keys swap places
    // - virtual keys 18/164 and 91, 92 and 165; transport codes 99 and 100,
    // 102 and 103. Off by default.
    virtual void LegacySwapAltCmdKeys(bool swap) = 0;
    // On: a legacy packet's key carries a scan code in its high 16 bits,
    // pressed as it is. Off by default.
    virtual void SetRawScancodeMode(bool raw) = 0;
    // On: the legacy injector (no flags, no characters); off: the default one.
    virtual void SetLegacyKeyInjection(bool legacy) = 0;
    // Reports changes of this machine's selected layout to the listener
    // (layout.h); off by default.
    virtual void EnableLayoutDetection() = 0;
    virtual void DisableLayoutDetection() = 0;
    virtual void SetLayoutChangeListener(IQVXKbLayoutChangeListener* listener) = 0;
};
