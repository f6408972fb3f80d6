#pragma once
// The message handler of a local socket or server: set and reset on the
// owner's thread, called on the Qt thread. Replacing it waits for a call in
// progress, so once reset() returns the old handler neither runs nor will;
// the handler itself may reset or replace it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace localsocket {

class MessageHandlerHolder {
public:
    using Handler = std::function<void(std::string message)>;

    void set(Handler handler);
    void reset();
    // Calls the handler, if one is set.
    void call(std::string text);

private:
    std::recursive_mutex mutex_; // held while the handler runs
    std::shared_ptr<Handler> handler_ = std::make_shared<Handler>();
};

} // namespace localsocket
