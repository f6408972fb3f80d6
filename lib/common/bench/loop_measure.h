#pragma once
// The measurements the main-loop benchmark makes of the scheduler's loop and
// of the bare Qt loop alike. Both run the loop on the calling (main) thread.

#include <chrono>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

namespace loopbench {

// Runs the loop (`run`) for the idle time with nothing to do; another thread
// ends it with `quit`. Reports cpu_pct (the process, in % of one core) and
// wakeups_per_s (of the loop's thread, until the quit). A short run before
// is not counted: what a loop does once, the first time, is no idle cost.
void measureIdle(benchmark::State& state, std::function<void()> const& run, std::function<void()> const& quit);

// Posts work to the loop from another thread, each time after the loop has
// been idle a while; `post(work)` must have `work` run on the loop's thread.
// Reports p50_us and p90_us, from the post until the work runs.
void measurePosting(benchmark::State& state, std::function<void()> const& run, std::function<void()> const& quit,
                    std::function<void(std::function<void()> work)> const& post);

} // namespace loopbench
