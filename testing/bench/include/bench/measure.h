#pragma once
// What the benchmark programs share: the CPU clocks of this and of another
// process, the calling thread's wake-ups, percentiles, and the way figures
// are reported.
//
// A benchmark program measures, for each path, the program's own code as
// "<path>/project" and a plain reference doing the same work as "<path>/raw"
// (variants "<path>/raw_<variant>", of which scripts/bench takes the one of
// the least real time). Both report the same figures as counters whose names
// carry their unit ("round_trip_us", "cpu_pct", "fps"); scripts/bench runs
// every benchmark program in one go and prints each figure of the project
// beside the reference's and their ratio. A path without a reference has a
// project entry only.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// CPU time of every thread of this process so far.
std::chrono::nanoseconds processCpu();
// CPU time of every thread of the process `pid` (of this user) so far; zero
// when it cannot be read.
std::chrono::nanoseconds processCpu(pid_t pid);
// Times the calling thread, or the thread `thread` of this process, gave up
// the processor by itself so far: each time it slept and was woken.
long threadWakeups();
long threadWakeups(pid_t thread);

// Times every thread of the process `pid` gave up the processor by itself
// so far (each time it slept and was woken); 0 when it cannot be read.
long processWakeups(pid_t pid);
// The resident memory of the process `pid` in MiB; 0 when it cannot be read.
double residentMiB(pid_t pid);

// Where the resident memory of a process lies, in MiB: its anonymous memory
// (heaps, thread arenas, stacks), shared memory (picture segments shared with
// the X server), and the mapped files, each file's share under the first of
// `fileGroups` whose text its path contains, else under "other files".
struct ResidentParts {
    double anonymous = 0;
    double shared = 0;
    std::vector<std::pair<std::string, double>> files;
};
ResidentParts residentParts(pid_t pid, std::vector<std::string> const& fileGroups);

// The `fraction` (0..1) percentile of `values`; 0 when there are none.
double percentile(std::vector<double> values, double fraction);

inline double toMicroseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

inline double toMilliseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Reports `value` under `name` for this run.
inline void report(benchmark::State& state, std::string const& name, double value)
{
    state.counters[name] = benchmark::Counter(value);
}

} // namespace bench
