#pragma once
// A benchmark's process starts as a role's does: the allocator keeps large
// blocks for reuse (osapi/memory_reuse.h), and a log manager whose file takes
// info and above is installed, so that trace and debug lines cost what they
// cost when they are off.

#include <string>

namespace bench {

// Call first in main. The log file goes to a fresh folder under the system's
// temporary folder, removed when the process exits.
void prepareProcess(std::string const& processName);

// Runs the benchmarks the command line selects (Google Benchmark's options);
// main's exit code: 1 for an option it does not know, else 0.
int runBenchmarks(int argc, char** argv);

} // namespace bench
