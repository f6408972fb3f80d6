#pragma once
// The terminal input server's platform part on X: it posts the server's
// mouse events to the window system and tells the server whether the
// customer is using the machine.
//
// Mouse events go out through a pointer poster (osapi/pointer_poster.h): an
// absolute move, buttons pressed and released where it points, the wheel as
// clicks of its buttons. The part keeps what a click needs: the buttons held
// at the last event posted, the click count of each button (2 for a double
// click: within 500 ms and 4 pixels of the button's previous click) and a
// running event number; they are recorded with each event in the own-event
// ring, where tests read them.
//
// The customer's input comes from a local-input watch
// (osapi/local_input_watch.h) polled on the thread "TISEventProcessorThread",
// at least once a second: the keys it reports (not the program's own) say
// whether a local key is held down; the pointer positions go through the
// movement check (local_movement.h). Without a watch (no RECORD on the
// server) the customer's input never has precedence; this is logged.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input/runtime/log_facility.h"
#include "input/runtime/thread.h"
#include "input/server/local_movement.h"
#include "input/server/terminal_input_server.h"
#include "osapi/local_input_watch.h"
#include "osapi/pointer_poster.h"

// The local keyboard: whether a key is held down, from the watch's key
// events that were not the program's.
class CQVXInputEventListenerImpl {
public:
    explicit CQVXInputEventListenerImpl(QVXTimePoint now) : lastKeyTime_(now.time_since_epoch().count()) {}

    void OnKey(bool down, QVXTimePoint when)
    {
        heldDown_ = down;
        lastKeyTime_ = when.time_since_epoch().count();
    }
    bool IsLocalKeyHeldDown() const { return heldDown_; }
    QVXTimePoint GetLastLocalKeyPressTime() const { return QVXTimePoint(QVXTimePoint::duration(lastKeyTime_.load())); }

private:
    std::atomic<bool> heldDown_{false};
    std::atomic<QVXTimePoint::rep> lastKeyTime_;
};

class CQVXTerminalInputServerImpl final : public IQVXTerminalInputServerImpl {
public:
    // The window system's services it stands on; tests give fakes. Either
    // may give null (no poster: nothing is posted; no watch: no override).
    struct Services {
        std::function<std::unique_ptr<osapi::IPointerPoster>()> pointerPoster;
        std::function<std::unique_ptr<osapi::ILocalInputWatch>()> localInputWatch;
        // The clock of clicks (double-click intervals).
        std::function<QVXTimePoint()> now = [] { return std::chrono::steady_clock::now(); };

        // The X server named `display`, or DISPLAY when empty.
        static Services ForDisplay(std::optional<std::string> const& display);
    };

    static constexpr std::chrono::milliseconds kDoubleClickInterval{500};

    // Starts watching and switches the server's Alt/Command exchange on.
    CQVXTerminalInputServerImpl(IQVXTerminalInputServer& server, Services services);
    // Stops the watch's thread (waiting up to 10 s).
    ~CQVXTerminalInputServerImpl() override;
    CQVXTerminalInputServerImpl(CQVXTerminalInputServerImpl const&) = delete;
    CQVXTerminalInputServerImpl& operator=(CQVXTerminalInputServerImpl const&) = delete;

    void mouse_event(std::uint32_t flags, std::uint32_t x, std::uint32_t y, std::uint32_t data) override;
    CQVXPoint GetMousePos() override;
    void EnableLocalInput(bool enable) override { localInputSetting_ = enable; }
    bool IsLocalKeyHeldDown() override { return listener_.IsLocalKeyHeldDown(); }
    std::uint64_t GetLastLocalInputTime() override { return lastLocalInput_; }

    // The program's moves not matched by local movement yet.
    std::size_t InjectedPointCount() const { return injectedPoints_.Size(); }

private:
    static constexpr std::size_t kSlots = 5; // left, right, middle, first and second extra button

    static void TapThread(void* self);
    void ProcessLocalInput(osapi::LocalInputEvent const& event);
    void ProcessLocalMouseInput(CQVXPoint position, QVXTimePoint when);
    void Post(std::uint32_t flags);

    TQVXLogFacilityW log_{L"ScrSrv", L"TISSrvImpl"};
    IQVXTerminalInputServer& server_;
    Services services_;
    CQVXInputEventListenerImpl listener_;
    std::unique_ptr<osapi::IPointerPoster> poster_;
    std::unique_ptr<osapi::ILocalInputWatch> watch_;

    // Posting, on the server's input thread.
    std::array<bool, kSlots> buttons_{};
    std::array<bool, kSlots> postedButtons_{};
    std::atomic<bool> localInputSetting_{true};
    CQVXPoint target_;
    CQVXPoint lastPosted_;
    std::array<std::uint32_t, kSlots> clickState_{};
    std::uint32_t eventNumber_ = 0x7000;
    std::array<QVXTimePoint, kSlots> lastClickTime_{};
    std::array<std::optional<CQVXPoint>, kSlots> lastClickPoint_{};

    // Watching, on the tap thread.
    CQVXLocalMovement movement_;
    std::atomic<std::uint64_t> lastLocalInput_{0};
    CQVXInjectedPoints injectedPoints_;
    std::atomic<bool> stopTap_{false};
    CQVXThread tapThread_{"TISEventProcessorThread", &CQVXTerminalInputServerImpl::TapThread, this};
};
