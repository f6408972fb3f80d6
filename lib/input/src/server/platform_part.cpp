#include "input/server/platform_part.h"

#include <cmath>

#include "input/runtime/clock.h"

namespace {

using namespace std::chrono_literals;
using namespace QVXMouseFlags;

// X's buttons for the part's slots: left, right, middle, the side buttons.
constexpr std::uint32_t kXButtons[] = {1, 3, 2, 8, 9};

// A time of the steady clock as a runtime tick: the tick now, less how long ago it was.
std::uint64_t TickOf(QVXTimePoint when)
{
    auto const ago = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - when);
    std::uint64_t const now = QVXTick64();
    std::uint64_t const tick = ago.count() > 0 && static_cast<std::uint64_t>(ago.count()) < now ? now - ago.count() : now;
    return tick == 0 ? 1 : tick; // 0 means never
}

std::int32_t Distance(CQVXPoint a, CQVXPoint b)
{
    return static_cast<std::int32_t>(std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y));
}

} // namespace

CQVXTerminalInputServerImpl::Services CQVXTerminalInputServerImpl::Services::ForDisplay(
    std::optional<std::string> const& display)
{
    Services services;
    services.pointerPoster = [display] { return osapi::createPointerPoster(display); };
    services.localInputWatch = [display] { return osapi::createLocalInputWatch(display); };
    return services;
}

CQVXTerminalInputServerImpl::CQVXTerminalInputServerImpl(IQVXTerminalInputServer& server, Services services)
    : server_(server), services_(std::move(services)), listener_(services_.now()),
      poster_(services_.pointerPoster ? services_.pointerPoster() : nullptr),
      watch_(services_.localInputWatch ? services_.localInputWatch() : nullptr),
      movement_(GetMousePos(), std::chrono::steady_clock::now())
{
    lastClickTime_.fill(services_.now());
    tapThread_.Start();
    server_.LegacySwapAltCmdKeys(true);
}

CQVXTerminalInputServerImpl::~CQVXTerminalInputServerImpl()
{
    stopTap_ = true;
    if (watch_)
        watch_->wake();
    if (tapThread_.Wait(10000) == QVX_E_TIMEOUT)
        log_.Log(QVXLOG_ERROR, L"Event processor thread wait timed out!");
}

void CQVXTerminalInputServerImpl::TapThread(void* self)
{
    auto& part = *static_cast<CQVXTerminalInputServerImpl*>(self);
    if (!part.watch_) {
        part.log_.Log(QVXLOG_DEBUG, L"CGEventTapCreate returned NULL, the event tap is not permitted!");
        return;
    }
    auto const handler = [&part](osapi::LocalInputEvent const& event) { part.ProcessLocalInput(event); };
    while (!part.stopTap_) {
        // Asleep until the customer's input comes; the destructor wakes it.
        if (!part.watch_->poll(osapi::ILocalInputWatch::kUntilWoken, handler))
            part.stopTap_ = true;
    }
}

void CQVXTerminalInputServerImpl::ProcessLocalInput(osapi::LocalInputEvent const& event)
{
    if (event.own)
        return;
    switch (event.kind) {
    case osapi::LocalInputEvent::Kind::KeyDown:
        listener_.OnKey(true, event.time);
        break;
    case osapi::LocalInputEvent::Kind::KeyUp:
        listener_.OnKey(false, event.time);
        break;
    case osapi::LocalInputEvent::Kind::Motion:
        ProcessLocalMouseInput({event.x, event.y}, event.time);
        break;
    }
}

void CQVXTerminalInputServerImpl::ProcessLocalMouseInput(CQVXPoint position, QVXTimePoint when)
{
    if (movement_.Examine(position, when, injectedPoints_))
        lastLocalInput_ = TickOf(when);
}

CQVXPoint CQVXTerminalInputServerImpl::GetMousePos()
{
    auto const position = poster_ ? poster_->position() : std::nullopt;
    return position ? CQVXPoint{position->x, position->y} : CQVXPoint{};
}

void CQVXTerminalInputServerImpl::mouse_event(std::uint32_t flags, std::uint32_t x, std::uint32_t y,
                                              std::uint32_t data)
{
    auto const signedX = static_cast<std::int32_t>(x), signedY = static_cast<std::int32_t>(y);
    bool post = false;
    if (flags & kAbsolute) {
        target_ = {signedX, signedY};
        post = true;
    }
    if (flags & kMove)
        injectedPoints_.Add({signedX, signedY}, std::chrono::steady_clock::now());

    auto const button = [&](std::uint32_t downFlag, std::uint32_t upFlag, std::size_t slot) {
        if (flags & downFlag)
            buttons_[slot] = true, post = true;
        if (flags & upFlag)
            buttons_[slot] = false, post = true;
    };
    button(kLeftDown, kLeftUp, 0);
    button(kRightDown, kRightUp, 1);
    button(kMiddleDown, kMiddleUp, 2);
    for (std::size_t extra = 0; extra < 2; ++extra)
        if (data & (1u << extra))
            button(kExtraDown, kExtraUp, 3 + extra);

    std::int32_t const vertical = (flags & kWheel) ? 3 * signedY : 0;
    std::int32_t const horizontal = (flags & kHWheel) ? 3 * signedX : 0;

    if (post)
        Post(flags);
    if ((vertical != 0 || horizontal != 0) && poster_)
        poster_->scroll(vertical, horizontal);
}

void CQVXTerminalInputServerImpl::Post(std::uint32_t flags)
{
    QVXTimePoint const now = services_.now();
    std::int32_t const d = Distance(lastPosted_, target_);

    // What each button does: goes down, goes up, or (held) drags along.
    std::array<std::optional<bool>, kSlots> pressed{};
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        if (d > 4 || now - lastClickTime_[slot] > kDoubleClickInterval)
            clickState_[slot] = 1;
        if (buttons_[slot] && !postedButtons_[slot]) {
            pressed[slot] = true;
            ++eventNumber_;
            // A click counts on from the button's previous one only near it:
            // the move that brings a request's point comes first, so the
            // distance to the last event posted is 0 here.
            bool const near = lastClickPoint_[slot] && Distance(*lastClickPoint_[slot], target_) <= 4;
            clickState_[slot] = near && now - lastClickTime_[slot] <= kDoubleClickInterval ? clickState_[slot] + 1 : 1;
            lastClickTime_[slot] = now;
            lastClickPoint_[slot] = target_;
        } else if (buttons_[slot] && postedButtons_[slot] && d != 0) {
            ++eventNumber_; // dragged
            lastClickTime_[slot] = now;
        } else if (!buttons_[slot] && postedButtons_[slot]) {
            pressed[slot] = false;
        }
    }

    if (poster_) {
        // X presses buttons where the pointer is: one motion to the point
        // first stands for every button's move or drag (none when the pointer
        // is there already: X would report a motion all the same), then the
        // buttons.
        auto const where = poster_->position();
        if (!where || where->x != target_.x || where->y != target_.y)
            poster_->moveTo(target_.x, target_.y, {flags, clickState_[0], eventNumber_});
        for (std::size_t slot = 0; slot < kSlots; ++slot)
            if (pressed[slot])
                poster_->button(kXButtons[slot], *pressed[slot], {flags, clickState_[slot], eventNumber_});
    }
    postedButtons_ = buttons_;
    lastPosted_ = target_;
}
