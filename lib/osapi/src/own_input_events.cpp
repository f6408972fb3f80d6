/*
 * Keeps a bounded, mutex-guarded ring of input events that this process posted, so that observed
 * events can be recognized as its own. record numbers and stamps each event, and handled marks
 * when it was processed. claimKey and claimMotion mark the oldest matching recorded event as
 * claimed when the observation's time fits.
 */
#include "osapi/own_input_events.h"

#include <algorithm>

namespace osapi {

namespace {

// Times are converted between the server's clock and ours to the
// millisecond: an observed event may seem to come that much before it was
// posted.
constexpr std::chrono::milliseconds kClockSlack{2};

} // namespace

OwnInputEvents& OwnInputEvents::instance()
{
    static OwnInputEvents ring;
    return ring;
}

std::uint64_t OwnInputEvents::record(OwnInputEvent event)
{
    event.posted = Clock::now();
    // time_point::max() stands for an event that is not yet handled.
    event.handled = Clock::time_point::max();
    event.claimed = false;
    std::lock_guard lock(mutex_);
    if (events_.size() == kCapacity)
        events_.pop_front();
    events_.push_back(event);
    // Numbers keep rising when old events are dropped, so the event at index i has number
    // nextNumber_ - size + i.
    return nextNumber_++;
}

void OwnInputEvents::handled(std::uint64_t number)
{
    auto const now = Clock::now();
    std::lock_guard lock(mutex_);
    // With nextNumber_ at 10 and four events held, numbers 6 to 9 are present; a dropped or
    // cleared number is ignored.
    std::uint64_t const first = nextNumber_ - events_.size();
    if (number >= first && number < nextNumber_)
        events_[number - first].handled = now;
}

template <class Matches>
bool OwnInputEvents::claim(Clock::time_point when, Matches matches)
{
    std::lock_guard lock(mutex_);
    auto const found = std::find_if(events_.begin(), events_.end(), [&](OwnInputEvent const& event) {
        // For example, an event posted at 100 ms still matches an observation stamped 98 ms, but
        // not one stamped 97 ms.
        if (event.claimed || !matches(event) || event.posted > when + kClockSlack)
            return false;
        // An unhandled event matches any observation time; a handled one matches only until
        // kClaimWindow after it was handled.
        return event.handled == Clock::time_point::max() || when <= event.handled + kClaimWindow;
    });
    if (found == events_.end())
        return false;
    // A claimed event stays in the ring but cannot be claimed again.
    found->claimed = true;
    return true;
}

bool OwnInputEvents::claimKey(std::uint32_t keycode, bool down, Clock::time_point when)
{
    return claim(when, [&](OwnInputEvent const& event) {
        return event.kind == OwnInputEvent::Kind::Key && event.code == keycode && event.down == down;
    });
}

bool OwnInputEvents::claimMotion(std::int32_t x, std::int32_t y, Clock::time_point when)
{
    return claim(when, [&](OwnInputEvent const& event) {
        return event.kind == OwnInputEvent::Kind::Motion && event.x == x && event.y == y;
    });
}

std::vector<OwnInputEvent> OwnInputEvents::events() const
{
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
}

void OwnInputEvents::clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

} // namespace osapi
