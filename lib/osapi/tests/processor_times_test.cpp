#include "osapi/processor_times.h"

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

TEST(ProcessorTimes, FoldsTheKernelsCategoriesIntoFour)
{
    struct Case {
        const char* what;
        std::optional<std::string> stat; // nullopt: no file
        std::optional<osapi::ProcessorTimes> expected;
    };
    const Case cases[] = {
        {"every field: interrupts and steal are system, waiting is idle, guests are not counted twice",
         "cpu  100 20 30 400 5 6 7 8 9 10\ncpu0 50 10 15 200 2 3 3 4 4 5\ncpu1 50 10 15 200 3 3 4 4 5 5\n"
         "intr 123 4 5\nctxt 99\n",
         osapi::ProcessorTimes{100, 20, 30 + 6 + 7 + 8, 400 + 5, 2}},
        {"an old kernel's four fields", "cpu 1 2 3 4\ncpu0 1 2 3 4\n", osapi::ProcessorTimes{1, 2, 3, 4, 1}},
        {"counters beyond 32 bits", "cpu 8589934592 0 0 1\n", osapi::ProcessorTimes{8589934592ull, 0, 0, 1, 0}},
        {"too few fields", "cpu 1 2 3\n", std::nullopt},
        {"no total line", "cpu0 1 2 3 4\n", std::nullopt},
        {"no file", std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        fixtures::TempDir root;
        if (c.stat)
            fixtures::writeTree(root.path(), {{"proc/stat", *c.stat}});
        const auto times = osapi::createProcessorTimes(root.path())->read();
        ASSERT_EQ(times.has_value(), c.expected.has_value()) << c.what;
        if (!times)
            continue;
        EXPECT_EQ(times->user, c.expected->user) << c.what;
        EXPECT_EQ(times->nice, c.expected->nice) << c.what;
        EXPECT_EQ(times->system, c.expected->system) << c.what;
        EXPECT_EQ(times->idle, c.expected->idle) << c.what;
        EXPECT_EQ(times->processorCount, c.expected->processorCount) << c.what;
    }
}

TEST(ProcessorTimes, ThisMachinesCountersAdvance)
{
    const auto first = osapi::systemProcessorTimes().read();
    ASSERT_TRUE(first);
    EXPECT_GE(first->processorCount, 1u);
    EXPECT_GT(first->total(), 0u);
    ASSERT_TRUE(fixtures::eventually([&] { return osapi::systemProcessorTimes().read()->total() > first->total(); }));
}
