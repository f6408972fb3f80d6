#pragma once
// The process's event bus.
//
// Components that do not know each other publish and follow a few typed,
// process-wide events (events.h). The bus keeps the last event of each type:
// subscribeAndNotify() hands a late subscriber that event at once and then
// every later one, with no gap and no duplicate. Any thread may post and
// subscribe.
//
// Subscribers run synchronously on the posting thread, in the order they
// subscribed, while the bus is locked; they may post or subscribe themselves
// (the lock is recursive) but should return quickly: another thread that
// needs the bus meanwhile tries for a bounded time (4 x 500 ms) and then gives
// up with an error line ("failed to post event, mutex lock can't be acquired
// in time" / "failed to subscribe, mutex lock can't be acquired in time"): a
// post returns false and the event is neither stored nor delivered, a
// subscription returns an empty connection.
//
// Keep the returned scoped connection as a member: destroying it unsubscribes.

#include <functional>
#include <memory>
#include <utility>

#include <boost/signals2/connection.hpp>

#include "common/events/base_event.h"

namespace common::events {

class IEventBus {
public:
    using Callback = std::function<void(std::shared_ptr<BaseEvent>)>;

    virtual ~IEventBus() = default;

    // Only events posted from now on.
    virtual boost::signals2::scoped_connection subscribe(BaseEvent::Type type, Callback callback) = 0;
    // The last event of the type first (when there is one), then the later ones.
    virtual boost::signals2::scoped_connection subscribeAndNotify(BaseEvent::Type type, Callback callback) = 0;
    // Stores the event as the last of its type and delivers it; false when the
    // bus could not be locked in time.
    virtual bool post(std::shared_ptr<BaseEvent> const& event) = 0;

    // subscribeAndNotify for the event class E, with a callback of a shared
    // pointer to E.
    template <class E>
    boost::signals2::scoped_connection subscribeAndNotify(std::function<void(std::shared_ptr<E>)> callback)
    {
        return subscribeAndNotify(E::kType, [callback = std::move(callback)](std::shared_ptr<BaseEvent> event) {
            callback(std::static_pointer_cast<E>(std::move(event)));
        });
    }

    // subscribeAndNotify for the event class E, calling `member` (taking a
    // const reference to a shared pointer to E) on `owner`.
    template <class E, class Owner, class Member>
    boost::signals2::scoped_connection subscribeAndNotify(Owner* owner, Member member)
    {
        return subscribeAndNotify(E::kType, [owner, member](std::shared_ptr<BaseEvent> event) {
            (owner->*member)(std::static_pointer_cast<E>(std::move(event)));
        });
    }

    // The process's bus, made on first use.
    static IEventBus& instance();
};

} // namespace common::events
