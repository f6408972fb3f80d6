#pragma once
// The time source of the task scheduler.
//
// The scheduler reads the time when a task is pushed or rescheduled and when
// it looks for a due task, and it sleeps one tick between the tasks of a
// flush. Production uses the steady clock; tests use ManualTaskClock so that a
// delay of ten minutes passes without waiting.

#include <atomic>
#include <chrono>
#include <memory>

namespace common {

class ITaskClock {
public:
    virtual ~ITaskClock() = default;

    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;

    // The steady clock with real sleeps.
    static std::shared_ptr<ITaskClock> steady();
};

// A clock that moves only when told to (or when slept on, by the time slept).
// Any thread may read and move it.
class ManualTaskClock final : public ITaskClock {
public:
    std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load()));
    }
    void sleepFor(std::chrono::milliseconds duration) override { advance(duration); }

    void advance(std::chrono::nanoseconds duration) { now_ += duration.count(); }

private:
    std::atomic<std::chrono::nanoseconds::rep> now_{0};
};

} // namespace common
