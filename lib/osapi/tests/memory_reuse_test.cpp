// Large blocks are reused: making a multi-megabyte buffer again touches
// memory the process already has.

#include "osapi/memory_reuse.h"

#include <sys/resource.h>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {

long minorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Faults taken while a buffer of `bytes` is made, filled and freed.
long faultsOfABuffer(std::size_t bytes)
{
    long const before = minorFaults();
    auto buffer = std::make_unique_for_overwrite<char[]>(bytes);
    std::memset(buffer.get(), 1, bytes);
    asm volatile("" : : "r"(buffer.get()) : "memory"); // the buffer is really made and filled
    buffer.reset();
    return minorFaults() - before;
}

} // namespace

TEST(MemoryReuseTest, ALargeBufferMadeAgainTakesNoFreshPages)
{
    constexpr std::size_t kBytes = 8 * 1024 * 1024; // 2048 pages
    osapi::keepLargeBlocksForReuse();
    faultsOfABuffer(kBytes); // the first one maps its pages
    EXPECT_LT(faultsOfABuffer(kBytes), 64);
}
