/*
 * Benchmarks an event loop given as run and quit callbacks, run on the calling thread. measureIdle
 * leaves the loop idle for a span and reports its CPU share and the loop thread's wake-ups per
 * second. measurePosting posts work from another thread one job at a time and reports the median
 * and 90th-percentile delay until each job runs. In both, a helper thread ends each run by calling
 * quit().
 */
#include "loop_measure.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "bench/measure.h"

namespace loopbench {

namespace {

using Clock = std::chrono::steady_clock;

// HELMORA_BENCH_IDLE_SECONDS, else 5.
std::chrono::seconds idleTime()
{
    char const* value = std::getenv("HELMORA_BENCH_IDLE_SECONDS");
    // atoi gives 0 for an unparsable value, so "abc", "0" or "-2" all give 5 seconds, while "3"
    // gives 3.
    int const seconds = value ? std::atoi(value) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 5);
}

constexpr int kPosts = 50;
// Longer than a tick, so that every post finds the loop asleep.
constexpr auto kIdleBeforePost = std::chrono::milliseconds(20);

} // namespace

void measureIdle(benchmark::State& state, std::function<void()> const& run, std::function<void()> const& quit)
{
    // The quit is queued first, so this run() starts the loop once and returns at once, outside
    // the measured iterations.
    quit();
    run();
    // run() below executes on this thread, so this is the thread whose wake-ups are counted.
    pid_t const loopThread = ::gettid();
    for (auto _ : state) {
        long wakeups = 0;
        std::thread quitter([&] {
            long const before = bench::threadWakeups(loopThread);
            std::this_thread::sleep_for(idleTime());
            // Wake-ups are counted over the sleep only, before quit() adds its own.
            wakeups = bench::threadWakeups(loopThread) - before;
            quit();
        });
        auto const start = Clock::now();
        auto const cpuBefore = bench::processCpu();
        run();
        auto const cpu = bench::processCpu() - cpuBefore;
        auto const wall = Clock::now() - start;
        quitter.join();
        // Both rates divide by run()'s wall time, which includes the time quit takes to stop the
        // loop.
        double const seconds = std::chrono::duration<double>(wall).count();
        bench::report(state, "cpu_pct", 100.0 * std::chrono::duration<double>(cpu).count() / seconds);
        bench::report(state, "wakeups_per_s", static_cast<double>(wakeups) / seconds);
    }
}

void measurePosting(benchmark::State& state, std::function<void()> const& run, std::function<void()> const& quit,
                    std::function<void(std::function<void()> work)> const& post)
{
    for (auto _ : state) {
        std::vector<double> latencies;
        std::mutex mutex;
        std::condition_variable ran;
        std::thread poster([&] {
            for (int i = 0; i < kPosts; ++i) {
                // The wait comes before taking the post time, so the loop is asleep when the job
                // arrives.
                std::this_thread::sleep_for(kIdleBeforePost);
                auto const posted = Clock::now();
                bool done = false;
                post([&] {
                    auto const latency = bench::toMicroseconds(Clock::now() - posted);
                    std::lock_guard lock(mutex);
                    latencies.push_back(latency);
                    // done is set under the mutex so the waiting poster's predicate sees it, and
                    // the next post starts only after this job has run.
                    done = true;
                    ran.notify_one();
                });
                std::unique_lock lock(mutex);
                ran.wait(lock, [&] { return done; });
            }
            // After the last of the 50 jobs, the poster stops the loop so that run() returns.
            quit();
        });
        run();
        poster.join();
        // The percentiles are taken over the kPosts latencies, in microseconds.
        bench::report(state, "p50_us", bench::percentile(latencies, 0.5));
        bench::report(state, "p90_us", bench::percentile(latencies, 0.9));
    }
}

} // namespace loopbench
