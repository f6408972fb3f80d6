#pragma once
// The owner's handlers of a platform object (an HTTP query, a WebSocket):
// set on the owner's thread, looked at on the Qt thread, called on the
// owner's thread as tasks. A task holds only a weak reference to the set in
// force when it was made, and detaching swaps in an empty set, so a task
// queued before the owner let go calls nothing.

#include <memory>
#include <mutex>
#include <utility>

template <class Handlers>
class HandlerSet {
public:
    template <class Handler>
    void set(Handler Handlers::*member, Handler handler)
    {
        std::lock_guard lock(mutex_);
        (*current_).*member = std::move(handler);
    }

    template <class Handler>
    bool has(Handler Handlers::*member) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<bool>((*current_).*member);
    }

    // A copy of the handler in force.
    template <class Handler>
    Handler get(Handler Handlers::*member) const
    {
        std::lock_guard lock(mutex_);
        return (*current_).*member;
    }

    // The set in force; holding it keeps its handlers alive.
    std::shared_ptr<Handlers> current() const
    {
        std::lock_guard lock(mutex_);
        return current_;
    }

    // Detaches every handler; the old set goes when its last user lets go.
    void reset()
    {
        auto fresh = std::make_shared<Handlers>();
        std::lock_guard lock(mutex_);
        current_.swap(fresh);
    }

    // A call for later: the handler `member` of the set in force now, with
    // `arguments`, if that set is still attached and the handler still set.
    template <class Handler, class... Arguments>
    auto bind(Handler Handlers::*member, Arguments... arguments) const
    {
        return [holder = std::weak_ptr<Handlers>(current()), member, arguments...] {
            if (auto const handlers = holder.lock(); handlers && (*handlers).*member)
                ((*handlers).*member)(arguments...);
        };
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Handlers> current_ = std::make_shared<Handlers>();
};
