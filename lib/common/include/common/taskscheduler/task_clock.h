#pragma once
// The time source of the task scheduler.
//
// The scheduler reads the time when a task is pushed or rescheduled and when
// it looks for a due task, and it sleeps one tick between the tasks of a
// flush. Production uses the steady clock; tests use ManualTaskClock so that a
// delay of ten minutes passes without waiting, or FastTaskClock where real
// peers (sockets, servers) take part.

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

// The steady clock sped up `speed` times from the moment it is made: a second
// of its time passes in 1/speed of a real second, and so do its sleeps.
class FastTaskClock final : public ITaskClock {
public:
    explicit FastTaskClock(int speed) : speed_(speed) {}

    std::chrono::steady_clock::time_point now() const override
    {
        return start_ + (std::chrono::steady_clock::now() - start_) * speed_;
    }
    void sleepFor(std::chrono::milliseconds duration) override;

private:
    const int speed_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace common
