#pragma once
// The clock the samplers measure the time between two polls with.

#include <chrono>
#include <functional>

namespace platform {

// A monotonic clock: the wall clock can be set back, which would make an
// interval negative. Tests give one they move by hand.
using SampleClock = std::function<std::chrono::steady_clock::time_point()>;

inline SampleClock steadySampleClock()
{
    return [] { return std::chrono::steady_clock::now(); };
}

} // namespace platform
