/*
 * Keeps a bounded, mutex-guarded queue of key events that this process made. Each claim consumes
 * one recorded event that matches an observed key press or release.
 */
#include "osapi/own_key_events.h"

#include <algorithm>

namespace osapi {

OwnKeyEvents& OwnKeyEvents::instance()
{
    static OwnKeyEvents ring;
    return ring;
}

void OwnKeyEvents::record(OwnKeyEvent const& event)
{
    std::lock_guard lock(mutex_);
    if (events_.size() == kCapacity)
        events_.pop_front();
    events_.push_back(event);
}

bool OwnKeyEvents::claim(std::uint32_t keycode, bool down, std::chrono::steady_clock::time_point now,
                         std::chrono::milliseconds maxAge)
{
    std::lock_guard lock(mutex_);
    // Pruning stops at the first event young enough, so older events behind it remain.
    while (!events_.empty() && now - events_.front().time > maxAge)
        events_.pop_front();
    auto const match = std::find_if(events_.begin(), events_.end(), [&](OwnKeyEvent const& event) {
        // Events stamped after now cannot be claimed.
        return event.keycode == keycode && event.down == down && event.time <= now;
    });
    if (match == events_.end())
        return false;
    // Erased so that one recorded event answers at most one claim.
    events_.erase(match);
    return true;
}

std::vector<OwnKeyEvent> OwnKeyEvents::events() const
{
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
}

void OwnKeyEvents::clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

} // namespace osapi
