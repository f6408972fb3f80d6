/*
 * A publish/subscribe bus keyed by event type: a type gets its own signal the first time something
 * subscribes to it, and the last event posted of each type is kept so that a late subscriber can
 * be handed it. Every call that touches the shared maps first takes one recursive timed mutex with
 * a bounded wait; when it cannot get it, the call logs and fails with an empty connection or
 * false. Subscribers run on the posting thread while the lock is held, and because the mutex is
 * recursive, a callback can post or subscribe on that same thread.
 */
#include "common/events/event_bus.h"

#include <boost/signals2/signal.hpp>

namespace common::events {

struct EventBus::Signal {
    boost::signals2::signal<void(std::shared_ptr<BaseEvent>)> signal;
};

EventBus::EventBus() : EventBus(LockWait{}) {}

EventBus::EventBus(LockWait wait) : logger_(ILogger::create("EventBus")), wait_(wait) {}

EventBus::~EventBus() = default;

IEventBus& IEventBus::instance()
{
    // A function-local static: it is built on first use, and C++ makes that initialisation
    // thread-safe.
    static EventBus bus;
    return bus;
}

// Bounded, so a subscriber stuck in its callback never blocks another
// thread for ever.
std::unique_lock<std::recursive_timed_mutex> EventBus::lock()
{
    std::unique_lock<std::recursive_timed_mutex> guard(mutex_, std::defer_lock);
    // Makes up to `attempts` tries of `attemptTimeout` each, so 3 tries of 100 ms wait about 300
    // ms at most. With zero attempts the guard comes back unlocked and every caller fails.
    for (int attempt = 0; attempt < wait_.attempts; ++attempt)
        if (guard.try_lock_until(std::chrono::steady_clock::now() + wait_.attemptTimeout))
            break;
    return guard;
}

boost::signals2::scoped_connection EventBus::connect(BaseEvent::Type type, Callback callback)
{
    // operator[] inserts a null entry for a type it has not seen, hence the check. Callers hold
    // the lock because the map is shared.
    auto& slot = signals_[type];
    if (!slot)
        slot = std::make_unique<Signal>();
    return slot->signal.connect(std::move(callback));
}

boost::signals2::scoped_connection EventBus::subscribe(BaseEvent::Type type, Callback callback)
{
    const auto guard = lock();
    if (!guard.owns_lock()) {
        logger_->error("failed to subscribe, mutex lock can't be acquired in time");
        return {};
    }
    return connect(type, std::move(callback));
}

boost::signals2::scoped_connection EventBus::subscribeAndNotify(BaseEvent::Type type, Callback callback)
{
    const auto guard = lock();
    if (!guard.owns_lock()) {
        logger_->error("failed to subscribe, mutex lock can't be acquired in time");
        return {};
    }
    // Replay and connect under one lock: no post can come in between.
    if (const auto last = lastEvents_.find(type); last != lastEvents_.end())
        callback(last->second);
    return connect(type, std::move(callback));
}

bool EventBus::post(std::shared_ptr<BaseEvent> const& event)
{
    if (!event) {
        logger_->error("failed to post event, the event is empty");
        return false;
    }
    const auto guard = lock();
    if (!guard.owns_lock()) {
        logger_->error("failed to post event, mutex lock can't be acquired in time");
        return false;
    }
    const auto type = event->type();
    // Kept even when nobody listens, replacing the earlier event of this type, so that a later
    // subscribeAndNotify can replay it.
    lastEvents_[type] = event;
    if (const auto found = signals_.find(type); found != signals_.end())
        found->second->signal(event);
    // True once the event is stored, whether or not anything was subscribed.
    return true;
}

} // namespace common::events
