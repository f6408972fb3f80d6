#pragma once
// Heap allocations made by the calling thread of a benchmark program that
// links `helmora::bench-thread-allocations`: its own malloc, calloc, realloc
// and aligned allocations (operator new and every library's included) count
// for the thread that makes them. A raw reference measures with it what the
// libraries it calls allocate on its way, to set beside the counter a
// benchmark preloads into the process it starts (alloc-counter/).
//
// Sanitizer builds keep their own allocator: there it counts nothing.

#include <cstdint>
#include <optional>

namespace bench {

// The calling thread's allocations so far; nullopt where nothing is counted.
std::optional<std::uint64_t> threadAllocations();

} // namespace bench
