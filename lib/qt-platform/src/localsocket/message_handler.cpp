/*
 * Keeps the handler in a shared_ptr swapped under a recursive mutex; call() copies that pointer
 * while the lock stays held, so the running handler survives replacing or resetting itself.
 */
#include "localsocket/message_handler.h"

#include <utility>

namespace localsocket {

void MessageHandlerHolder::set(Handler handler)
{
    auto fresh = std::make_shared<Handler>(std::move(handler));
    std::lock_guard lock(mutex_);
    handler_.swap(fresh);
}

void MessageHandlerHolder::reset()
{
    set({});
}

void MessageHandlerHolder::call(std::string text)
{
    std::lock_guard lock(mutex_);
    auto const current = handler_; // stays alive if the handler replaces itself
    if (*current)
        (*current)(std::move(text));
}

} // namespace localsocket
