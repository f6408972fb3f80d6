#pragma once
// Hands work from another thread to the main loop (the Qt application
// object's). Its owner stops whatever posts to it (a subscription, a worker)
// before destroying it: post() must not race with the destructor.

#include <functional>
#include <memory>

class QObject;

namespace common {

class MainThreadRelay {
public:
    // On the main thread, once the application object exists.
    MainThreadRelay();
    // On the main thread; work posted but not yet run is dropped.
    ~MainThreadRelay();
    MainThreadRelay(MainThreadRelay const&) = delete;
    MainThreadRelay& operator=(MainThreadRelay const&) = delete;

    // From any thread: `work` runs on the main loop, in the order posted.
    void post(std::function<void()> work);

private:
    std::unique_ptr<QObject> context_;
};

} // namespace common
