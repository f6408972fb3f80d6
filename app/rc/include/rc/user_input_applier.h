#pragma once
// The bridge between the technician's input messages and the terminal input
// server (input/server/terminal_input_server.h).
//
// The remote-control application hands it every data-channel message it does
// not handle itself, and calls it for Ctrl+Alt+Del, pause and resume, the
// local-input setting, screen changes and shutdown. Mouse positions arrive
// from -1 to 1 across the shared desktop (the union of the monitors given to
// setScreenRect) and become absolute positions; with two or more monitors a
// point that lies on none of them is dropped with its whole event. Keys and
// characters become keyboard packets of the server's Unicode method; while
// the numeric keypad is in character mode (on at the start, switched by Num
// Lock) its digits are sent as characters.
//
// When the server refuses input because the customer's own input has
// precedence, and the applier was told to tolerate that, the delegate hears
// onCustomerControllingAction(true) once, and (false) once after the first
// 20 ms in which nothing more was refused.
//
// Everything runs on the main thread, the concurrent-control check as a task
// on the applier's queue "UserInput".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/delegate.h"
#include "common/logging/ilogger.h"
#include "input/server/terminal_input_server.h"
#include "interprocess/types/monitor_data.h"

namespace common {
class ITaskQueue;
}
namespace KinloProtocol::Channels::ConsoleToApplet {
struct Message;
}
namespace KinloProtocol::RemoteControl::MouseEvents {
struct MouseEvent;
}
namespace KinloProtocol::RemoteControl::KeyboardEvents {
struct CharacterEvent;
}

namespace rc {

class IUserInputApplierDelegate {
public:
    virtual ~IUserInputApplierDelegate() = default;
    virtual void onUserInputApplierRequestCtrlAltDel() = 0;
    virtual void onCustomerControllingAction(bool controlling) = 0;
};

class IUserInputApplier : public common::Delegate<IUserInputApplierDelegate> {
public:
    // Any other value is no button.
    enum MouseButton : std::uint32_t {
        Left = 1,
        Right = 2,
        Middle = 4,
    };

    ~IUserInputApplier() override = default;

    // Starts the server; afterwards the local-input override is on and the
    // Alt/Command exchange off. False when the server does not start.
    virtual bool init() = 0;
    // Releases what the technician holds, lets local input through again and
    // stops the server.
    virtual void deInit() = 0;
    virtual bool isRunning() const = 0;
    virtual bool isRcPaused() const = 0;
    virtual void setScreenRect(std::vector<common::MonitorData> const& monitors) = 0;

    // The operations below do nothing and return false unless initialised,
    // running and not paused; without a server they succeed without effect.
    virtual bool applyKeyboardKey(std::uint32_t unicodeChar, std::uint32_t transportKeyCode, bool pressDown) = 0;
    virtual bool applyNativeKeyHookKey(std::uint32_t action, std::uint32_t key, std::uint32_t character,
                                       std::uint32_t modifier) = 0;
    virtual bool generateKeyboardEvent(CQVXKeyboardEventArgs const& args) = 0;
    virtual bool applyCtrlAltDel() = 0;
    // Pastes: Control+V.
    virtual bool applyPasteEvent() = 0;
    virtual bool applyMouseMove(std::int32_t x, std::int32_t y) = 0;
    // A coordinate of 2147483647 stands for the last position moved to.
    virtual bool applyMouseKey(MouseButton button, bool pressDown, std::int32_t x, std::int32_t y) = 0;
    // Notches: 1 up, -1 down.
    virtual bool applyMouseWheel(std::int32_t delta) = 0;
    virtual bool ignoreUserInputApplyWhenLocalUserIsActive(bool ignore) = 0;
    virtual bool releaseAllPressedButtons() = 0;

    // `store` keeps the setting for later (also while not initialised).
    virtual void enableLocalInput(bool enable, bool store) = 0;
    virtual void onDataChannelMessage(KinloProtocol::Channels::ConsoleToApplet::Message const* message) = 0;
    // Pauses nest: as many resume(false) as pause(), or one resume(true).
    virtual void pause() = 0;
    virtual void resume(bool force) = 0;
    // Returns true and changes nothing.
    virtual bool setAgentInputLogging(bool enable) = 0;
    // Kept; nothing calls it.
    virtual void overrideHotkeyHandler(std::function<void()> handler) = 0;
};

class UserInputApplier final : public IUserInputApplier {
public:
    static constexpr std::chrono::milliseconds kConcurrentControlCheck{20};

    // `server` may be null: then input is accepted and goes nowhere.
    UserInputApplier(std::unique_ptr<common::ITaskQueue> queue, std::unique_ptr<IQVXTerminalInputServer> server);
    ~UserInputApplier() override;

    bool init() override;
    void deInit() override;
    bool isRunning() const override { return running_; }
    bool isRcPaused() const override { return paused_; }
    void setScreenRect(std::vector<common::MonitorData> const& monitors) override;
    bool applyKeyboardKey(std::uint32_t unicodeChar, std::uint32_t transportKeyCode, bool pressDown) override;
    bool applyNativeKeyHookKey(std::uint32_t action, std::uint32_t key, std::uint32_t character,
                               std::uint32_t modifier) override;
    bool generateKeyboardEvent(CQVXKeyboardEventArgs const& args) override;
    bool applyCtrlAltDel() override;
    bool applyPasteEvent() override;
    bool applyMouseMove(std::int32_t x, std::int32_t y) override;
    bool applyMouseKey(MouseButton button, bool pressDown, std::int32_t x, std::int32_t y) override;
    bool applyMouseWheel(std::int32_t delta) override;
    bool ignoreUserInputApplyWhenLocalUserIsActive(bool ignore) override;
    bool releaseAllPressedButtons() override;
    void enableLocalInput(bool enable, bool store) override;
    void onDataChannelMessage(KinloProtocol::Channels::ConsoleToApplet::Message const* message) override;
    void pause() override;
    void resume(bool force) override;
    bool setAgentInputLogging(bool enable) override;
    void overrideHotkeyHandler(std::function<void()> handler) override { hotkeyHandler_ = std::move(handler); }

private:
    struct Point {
        std::int32_t x = 0;
        std::int32_t y = 0;
    };

    bool accepting() const { return initialised_ && isRunning() && !isRcPaused(); }
    // The server's answer to an injecting request: true for success, and for
    // a refusal by local input when that is tolerated.
    bool refusedByLocalInput(QVXRESULT result);
    void concurrentControlRefused();
    // A console position (-1 to 1) on the desktop; none when it lies on no
    // monitor (with two or more) or is no number.
    std::optional<Point> desktopPoint(float x, float y) const;
    void processMouseEvent(KinloProtocol::RemoteControl::MouseEvents::MouseEvent const& event);
    void processCharacterEvent(KinloProtocol::RemoteControl::KeyboardEvents::CharacterEvent const& event);

    std::unique_ptr<common::ITaskQueue> queue_;
    std::unique_ptr<IQVXTerminalInputServer> server_;
    common::FmtLogger logger_{"UserInputApplier"};
    bool initialised_ = false;
    bool running_ = false;
    bool paused_ = false;
    std::int32_t pauseCount_ = 0;
    std::int32_t lastX_ = 0;
    std::int32_t lastY_ = 0;
    std::vector<common::MonitorData> monitors_;
    std::int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    bool ignoreWhenLocalActive_ = false;
    bool numpadMode_ = true;
    bool refusedSinceCheck_ = false;
    bool concurrentControlActive_ = false;
    bool localInputEnabled_ = true;
    std::function<void()> hotkeyHandler_;
};

} // namespace rc
