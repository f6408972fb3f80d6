/*
 * createMemoryStatus reads proc/meminfo under a root directory and turns its kB figures into
 * bytes. Available memory falls back from MemAvailable to MemFree, and lines that are missing read
 * as 0. A missing file makes read() give no value. The live status is checked against sysconf's
 * physical page count.
 */
#include "osapi/memory_status.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(MemoryStatus, ReadsTheFiguresInBytes)
{
    struct Case {
        const char* what;
        std::string meminfo;
        osapi::MemoryStatus expected;
    };
    // With no MemAvailable, MemTotal 100 kB gives 102400 bytes and MemFree 40 kB gives 40960
    // available. An empty file still yields a status with every figure 0.
    const Case cases[] = {
        {"a current kernel",
         "MemTotal:       24682152 kB\nMemFree:        15414384 kB\nMemAvailable:   22293268 kB\n"
         "HugePages_Total:       0\nSwapTotal:        1000 kB\nSwapFree:          10 kB\n",
         {24682152ull * 1024, 22293268ull * 1024, 1000 * 1024, 10 * 1024}},
        {"without MemAvailable the free memory", "MemTotal: 100 kB\nMemFree: 40 kB\n", {102400, 40960, 0, 0}},
        {"nothing known", "", {0, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        fixtures::TempDir root;
        fixtures::writeTree(root.path(), {{"proc/meminfo", c.meminfo}});
        const auto status = osapi::createMemoryStatus(root.path())->read();
        ASSERT_TRUE(status) << c.what;
        EXPECT_EQ(status->totalPhysicalBytes, c.expected.totalPhysicalBytes) << c.what;
        EXPECT_EQ(status->availablePhysicalBytes, c.expected.availablePhysicalBytes) << c.what;
        EXPECT_EQ(status->totalSwapBytes, c.expected.totalSwapBytes) << c.what;
        EXPECT_EQ(status->freeSwapBytes, c.expected.freeSwapBytes) << c.what;
    }
    fixtures::TempDir empty;
    EXPECT_FALSE(osapi::createMemoryStatus(empty.path())->read());
}

TEST(MemoryStatus, ThisMachinesTotalIsItsPhysicalMemory)
{
    const auto status = osapi::systemMemoryStatus().read();
    ASSERT_TRUE(status);
    const auto physical = std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
    // Dividing both totals by 4096 compares whole 4 KiB units rather than exact byte counts.
    EXPECT_EQ(status->totalPhysicalBytes / 4096, physical / 4096);
    EXPECT_GT(status->availablePhysicalBytes, 0u);
    EXPECT_LE(status->availablePhysicalBytes, status->totalPhysicalBytes);
}
