/*
 * Supplies clocks to the scheduler: one shared steady clock that sleeps for real, and a fast clock
 * whose sleeps are divided by its speed factor.
 */
#include "common/taskscheduler/task_clock.h"

#include <thread>

namespace common {

namespace {

class SteadyTaskClock final : public ITaskClock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

void FastTaskClock::sleepFor(std::chrono::milliseconds duration)
{
    // Converting to microseconds before dividing keeps precision: a speed_ of 10 turns 5 ms into
    // 500 µs, where integer milliseconds would give 0.
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration) / speed_);
}

std::shared_ptr<ITaskClock> ITaskClock::steady()
{
    // A function-local static, made on the first call and then handed to every caller.
    static const auto clock = std::make_shared<SteadyTaskClock>();
    return clock;
}

} // namespace common
