#pragma once
// A scheduler for tests: a manual clock, a desktop session the test drives
// and an event bus of its own.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/events/event_bus.h"
#include "common/taskscheduler/taskscheduler.h"
#include "osapi/desktop_session.h"

// A desktop session whose state the test sets; change() reports it to the
// watcher from the calling thread, as the real source does from its own.
class FakeDesktopSession final : public osapi::IDesktopSession {
public:
    explicit FakeDesktopSession(std::optional<osapi::ConsoleUser> user = std::nullopt) { state_.consoleUser = user; }

    osapi::DesktopSessionState state() const override
    {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void watch(ChangeHandler onChange) override
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(onChange);
    }
    void stopWatching() override
    {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }

    void change(std::optional<osapi::ConsoleUser> user)
    {
        std::lock_guard lock(mutex_);
        state_.consoleUser = std::move(user);
        if (handler_)
            handler_(state_);
    }
    bool watched() const
    {
        std::lock_guard lock(mutex_);
        return handler_ != nullptr;
    }

private:
    mutable std::mutex mutex_;
    osapi::DesktopSessionState state_;
    ChangeHandler handler_;
};

struct SchedulerFixture {
    std::shared_ptr<common::ManualTaskClock> clock = std::make_shared<common::ManualTaskClock>();
    std::shared_ptr<FakeDesktopSession> desktopSession = std::make_shared<FakeDesktopSession>();
    common::events::EventBus bus{common::events::EventBus::LockWait{std::chrono::milliseconds(50), 1}};

    std::shared_ptr<common::TaskScheduler> makeScheduler() { return make(clock); }
    // On the steady clock, for tests that run the main loop.
    std::shared_ptr<common::TaskScheduler> makeRealTimeScheduler() { return make(nullptr); }

private:
    std::shared_ptr<common::TaskScheduler> make(std::shared_ptr<common::ITaskClock> withClock)
    {
        return common::TaskScheduler::create(std::chrono::milliseconds(10), common::SessionId(),
                                             common::ILogger::create("TaskScheduler"),
                                             {std::move(withClock), desktopSession, &bus});
    }
};
