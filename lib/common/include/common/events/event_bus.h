#pragma once
// The event bus behind IEventBus. Processes use IEventBus::instance(); a bus
// of its own (with a shorter lock wait) is for tests.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "common/events/ievent_bus.h"
#include "common/logging/ilogger.h"

namespace common::events {

class EventBus final : public IEventBus {
public:
    // How long an operation tries to lock the bus: `attempts` tries of
    // `attemptTimeout` each.
    struct LockWait {
        std::chrono::milliseconds attemptTimeout{500};
        int attempts = 4;
    };

    EventBus();
    explicit EventBus(LockWait wait);
    ~EventBus() override;

    using IEventBus::subscribeAndNotify;
    boost::signals2::scoped_connection subscribe(BaseEvent::Type type, Callback callback) override;
    boost::signals2::scoped_connection subscribeAndNotify(BaseEvent::Type type, Callback callback) override;
    bool post(std::shared_ptr<BaseEvent> const& event) override;

private:
    struct Signal;

    std::unique_lock<std::recursive_timed_mutex> lock();
    boost::signals2::scoped_connection connect(BaseEvent::Type type, Callback callback);

    std::map<BaseEvent::Type, std::unique_ptr<Signal>> signals_;
    std::map<BaseEvent::Type, std::shared_ptr<BaseEvent>> lastEvents_;
    std::recursive_timed_mutex mutex_;
    std::unique_ptr<ILogger> logger_;
    LockWait wait_;
};

} // namespace common::events
