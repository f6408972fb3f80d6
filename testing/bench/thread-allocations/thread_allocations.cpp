#include "bench/thread_allocations.h"

#ifdef HELMORA_COUNT_THREAD_ALLOCATIONS

namespace {

// In the program's static thread storage: reading it never allocates.
thread_local std::uint64_t allocations = 0;

void countAllocation()
{
    ++allocations;
}

} // namespace

#include "counted_allocators.h"

std::optional<std::uint64_t> bench::threadAllocations()
{
    return allocations;
}

#else

std::optional<std::uint64_t> bench::threadAllocations()
{
    return std::nullopt;
}

#endif
