#pragma once
// The terminal input server: accepts the technician's keyboard and mouse
// requests, queues them and applies them in order on its own input thread -
// keys through the keyboard host (input/keyboard/host.h), mouse events
// through its platform part (input/server/platform_part.h), which posts them
// to the window system.
//
// Before it accepts a request it checks that its thread runs and whether the
// customer's own input has precedence: while a key of the machine's keyboard
// is held down, and for 2 seconds after the platform part last registered
// local pointer movement, requests are refused (the local-input override,
// switched by EnableOverrideFunction).
//
// Requests come from any thread (the input applier's, in the program); they
// only queue. Under load, of consecutive pointer moves in the queue only the
// last is applied, so a backlog of moves never delays buttons and keys.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "input/runtime/result.h"

class IQVXKbHost;

// Result codes of the server's requests.
inline constexpr QVXRESULT QVX_E_TIS_NO_KEYBOARD_HANDLER = 0x83FF0002; // no keyboard host
inline constexpr QVXRESULT QVX_E_TIS_NOT_RUNNING = 0x83FF0003;         // or an unsupported special event
inline constexpr QVXRESULT QVX_E_TIS_LOCAL_INPUT = 0x83FF0005;         // the customer's input has precedence

class CQVXEventArgs {
public:
    explicit CQVXEventArgs(bool wait) : wait(wait) {}
    // Whether the caller blocks until the event has been applied.
    bool wait;
};

// One keyboard packet (the action word is the keyboard host's).
class CQVXKeyboardEventArgs : public CQVXEventArgs {
public:
    CQVXKeyboardEventArgs(std::uint32_t action, std::uint32_t key, std::uint32_t character, std::uint32_t modifier,
                          bool wait)
        : CQVXEventArgs(wait), action(action), key(key), character(character), modifier(modifier)
    {
    }
    std::uint32_t action;
    std::uint32_t key;
    std::uint32_t character;
    std::uint32_t modifier;
};

class CQVXMouseEventArgs : public CQVXEventArgs {
public:
    // Any other value is applied as a plain absolute event.
    enum TMouseAction : std::uint32_t {
        maMove = 0,
        maButtonDown = 1,
        maButtonUp = 2,
        maWheel = 4,
    };
    enum TMouseButton : std::uint32_t {
        mbNone = 0,
        mbLeft = 1,
        mbRight = 2,
        mbMiddle = 4,
    };

    // x and y in screen coordinates; for the wheel, x is the horizontal
    // and y the vertical amount.
    CQVXMouseEventArgs(std::int32_t x, std::int32_t y, TMouseAction action, TMouseButton button, bool wait)
        : CQVXEventArgs(wait), x(x), y(y), action(action), button(button)
    {
    }
    std::int32_t x;
    std::int32_t y;
    TMouseAction action;
    TMouseButton button;
};

class CQVXSpecialEventArgs {
public:
    static constexpr std::uint32_t CTRL_ALT_DEL = 1;

    explicit CQVXSpecialEventArgs(std::uint32_t code) : code(code) {}
    bool operator==(std::uint32_t other) const { return code == other; }

    std::uint32_t code;
};

struct CQVXPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(CQVXPoint const&, CQVXPoint const&) = default;
};

// Mouse flags: what one queued mouse event asks of the platform part.
namespace QVXMouseFlags {
inline constexpr std::uint32_t kMove = 0x0001;
inline constexpr std::uint32_t kLeftDown = 0x0002;
inline constexpr std::uint32_t kLeftUp = 0x0004;
inline constexpr std::uint32_t kRightDown = 0x0008;
inline constexpr std::uint32_t kRightUp = 0x0010;
inline constexpr std::uint32_t kMiddleDown = 0x0020;
inline constexpr std::uint32_t kMiddleUp = 0x0040;
inline constexpr std::uint32_t kExtraDown = 0x0080; // the extra data's bit 0 the first, bit 1 the second
inline constexpr std::uint32_t kExtraUp = 0x0100;
inline constexpr std::uint32_t kWheel = 0x0800;  // vertical, amount in y
inline constexpr std::uint32_t kHWheel = 0x1000; // horizontal, amount in x
inline constexpr std::uint32_t kVirtualDesk = 0x4000;
inline constexpr std::uint32_t kAbsolute = 0x8000;
} // namespace QVXMouseFlags

// The platform part: the window system's side of the server.
class IQVXTerminalInputServerImpl {
public:
    virtual ~IQVXTerminalInputServerImpl() = default;

    // One mouse event: flags (QVXMouseFlags), position or amounts, and the
    // extra data (which extra buttons).
    virtual void mouse_event(std::uint32_t flags, std::uint32_t x, std::uint32_t y, std::uint32_t data) = 0;
    // The pointer's position now, in screen coordinates.
    virtual CQVXPoint GetMousePos() = 0;
    // Recorded only: local input is never blocked.
    virtual void EnableLocalInput(bool enable) = 0;
    // Whether a key of the machine's own keyboard is held down.
    virtual bool IsLocalKeyHeldDown() = 0;
    // When local pointer movement was last registered, in runtime ticks
    // (QVXTick64); 0 when never.
    virtual std::uint64_t GetLastLocalInputTime() = 0;
};

class IQVXTerminalInputServer {
public:
    // A server on the X server named by DISPLAY.
    static std::unique_ptr<IQVXTerminalInputServer> CreateInstance();
    // A server on the X server named `display` (":1").
    static std::unique_ptr<IQVXTerminalInputServer> ForDisplay(std::string const& display);

    // What a server is made of; tests give fakes. The platform part is made
    // after the keyboard host, with the server it belongs to.
    struct Parts {
        std::function<std::unique_ptr<IQVXKbHost>()> keyboardHost;
        std::function<std::unique_ptr<IQVXTerminalInputServerImpl>(IQVXTerminalInputServer& server)> platformPart;
    };
    static std::unique_ptr<IQVXTerminalInputServer> CreateInstance(Parts parts);

    // Releases what the technician holds, stops the input thread and waits
    // for it; the releases reach the window system first.
    virtual ~IQVXTerminalInputServer() = default;

    // Starts the input thread; false when it does not start or the server is
    // stopping.
    virtual bool Start() = 0;
    // Asks the thread to stop; what is still queued then is dropped, except
    // the releases of ReleaseAllRemotelyPressedButtons.
    virtual bool Stop() = 0;
    // Waits for the thread to end.
    virtual QVXRESULT Wait() = 0;
    virtual void EnableLocalInput(bool enable) = 0;
    // Switches the local-input override (on at construction).
    virtual void EnableOverrideFunction(bool enable) = 0;
    // 0, or QVX_E_TIS_NOT_RUNNING, QVX_E_TIS_NO_KEYBOARD_HANDLER,
    // QVX_E_TIS_LOCAL_INPUT; the request's `wait` is not used.
    virtual QVXRESULT GenerateKeyboardEvent(CQVXKeyboardEventArgs const& args) = 0;
    // 0, or QVX_E_TIS_NOT_RUNNING, QVX_E_TIS_LOCAL_INPUT.
    virtual QVXRESULT GenerateMouseEvent(CQVXMouseEventArgs const& args) = 0;
    // 0 for CTRL_ALT_DEL, which it leaves to the caller; QVX_E_TIS_NOT_RUNNING
    // for any other. Queues nothing.
    virtual QVXRESULT GenerateSpecialEvent(CQVXSpecialEventArgs const& args) = 0;
    // Forwarded to the keyboard host.
    virtual void LegacySwapAltCmdKeys(bool swap) = 0;
    virtual void SetRawScancodeMode(bool raw) = 0;
    // Releases the mouse buttons the technician holds (queued, at the
    // pointer's position) and every key the keyboard host holds; true.
    virtual bool ReleaseAllRemotelyPressedButtons() = 0;
};
