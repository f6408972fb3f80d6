/*
 * Drives ProcessorUsage through a counter source whose reading each test sets before every call,
 * so results can be checked against tick deltas worked out by hand. Poll's figure is busy ticks
 * (user, nice, system) over all ticks since Poll's own baseline. The detailed reading keeps a
 * separate baseline that starts at boot. The tests pin how both react to no progress, intervals
 * shorter than a tick, failed reads and counters that move backwards.
 */
#include "systeminfo/processor_usage.h"

#include <optional>

#include <gtest/gtest.h>

#include "osapi/processor_times.h"

namespace {

// Counters the test sets before each reading; nullopt fails the reading.
class FakeProcessorTimes final : public osapi::IProcessorTimes {
public:
    std::optional<osapi::ProcessorTimes> read() const override { return now; }

    std::optional<osapi::ProcessorTimes> now;
};

// user, nice, system, idle; two processors.
osapi::ProcessorTimes ticks(std::uint64_t user, std::uint64_t nice, std::uint64_t system, std::uint64_t idle)
{
    // A step whose total tick delta is below this count is treated as shorter than one tick, as
    // the step that adds a single user tick shows.
    return {user, nice, system, idle, 2};
}

} // namespace

TEST(ProcessorUsage, PollGivesTheBusyShareSinceThePreviousPoll)
{
    struct Step {
        const char* what;
        std::optional<osapi::ProcessorTimes> counters;
        double expected;
    };
    // From the baseline (100,10,100,400), the first step adds 20 user, 5 system and 75 idle ticks:
    // 25 busy of 100 gives 0.25. Steps that keep the baseline (the one-tick step and the failed
    // read) stretch the next delta over several intervals: user 221→229 and idle 476→478 give 8
    // busy of 10, so 0.8. After the drop, (5,0,5,10) becomes the baseline, so (25,5,10,20) gives
    // 30 busy of 40, so 0.75. The next step's one-tick idle drop then counts as zero.
    const Step steps[] = {
        {"a quarter busy", ticks(120, 10, 105, 475), 0.25},
        {"all busy", ticks(220, 10, 105, 475), 1.0},
        {"no tick since: the previous figure", ticks(220, 10, 105, 475), 1.0},
        {"less than a tick of wall time (fewer ticks than processors)", ticks(221, 10, 105, 475), 1.0},
        {"measured over the longer interval", ticks(221, 10, 105, 476), 0.5},
        {"a failed reading gives 0", std::nullopt, 0.0},
        {"the baseline stayed", ticks(229, 10, 105, 478), 0.8},
        {"counters that went down start again: the previous figure", ticks(5, 0, 5, 10), 0.8},
        {"measured from the new baseline", ticks(25, 5, 10, 20), 0.75},
        {"idle counted down again adds nothing", ticks(45, 5, 10, 19), 1.0},
    };
    FakeProcessorTimes times;
    // The counters present at Create are the baseline that the first step is measured against.
    times.now = ticks(100, 10, 100, 400);
    auto usage = platform::ProcessorUsage::Create(times);
    for (auto const& step : steps) {
        times.now = step.counters;
        EXPECT_DOUBLE_EQ(usage->Poll(), step.expected) << step.what;
    }
}

TEST(ProcessorUsage, TwoPollsWithinOneTickOnAnIdleMachineAreNotFullLoad)
{
    FakeProcessorTimes times;
    times.now = ticks(100, 0, 100, 10000);
    auto usage = platform::ProcessorUsage::Create(times);
    // Poll's first call sees the same counters taken at Create, so no tick has passed. With no
    // earlier figure to repeat, it gives 0 rather than full load.
    EXPECT_DOUBLE_EQ(usage->Poll(), 0.0);
    // The detailed reading has no baseline yet, so it covers everything since boot: 200 busy of
    // 10200 ticks is about 1.96%, which rounds to 2.0.
    EXPECT_EQ(usage->getDetailedProcessorUsage().cpuUsageTotal, 2.0); // since boot
    // A second detailed call with unchanged counters returns the previous record.
    const auto detailed = usage->getDetailedProcessorUsage();
    EXPECT_EQ(detailed.cpuUsageTotal, 2.0);
    EXPECT_EQ(detailed.cpuUsageIdle, 98.0);
}

TEST(ProcessorUsage, DetailedUsageRoundsToOneDecimalAndCountsNiceAsUser)
{
    struct Step {
        const char* what;
        std::optional<osapi::ProcessorTimes> counters;
        platform::DetailedProcessorUsage expected; // total, idle, system, user
    };
    // The expected figures show total rounded to one decimal, idle as 100 minus total, and user as
    // total minus system. In the "a third each" step, 100 user, 100 system and 100 idle ticks give
    // total 66.7 and system 33.3, so user is 33.4. In the rounding step, 1 system tick of 2000 is
    // 0.05%, which rounds to 0.1.
    const Step steps[] = {
        {"since boot", ticks(300, 100, 100, 500), {50.0, 50.0, 10.0, 40.0}},
        {"rounding halves away from zero", ticks(300, 100, 101, 2499), {0.1, 99.9, 0.1, 0.0}},
        {"nice is user", ticks(300, 2000, 101, 2499), {100.0, 0.0, 0.0, 100.0}},
        {"no tick since: the previous record", ticks(300, 2000, 101, 2499), {100.0, 0.0, 0.0, 100.0}},
        {"a third each", ticks(400, 2000, 201, 2599), {66.7, 33.3, 33.3, 33.4}},
        {"a failed reading gives zeros", std::nullopt, {0.0, 0.0, 0.0, 0.0}},
        {"the baseline stayed", ticks(400, 2000, 211, 2609), {50.0, 50.0, 50.0, 0.0}},
    };
    FakeProcessorTimes times;
    // No counters are set before Create, so the first detailed step is measured from boot: user
    // plus nice is 400 of 1000 ticks, which gives 40%.
    auto usage = platform::ProcessorUsage::Create(times);
    for (auto const& step : steps) {
        times.now = step.counters;
        const auto detailed = usage->getDetailedProcessorUsage();
        EXPECT_DOUBLE_EQ(detailed.cpuUsageTotal, step.expected.cpuUsageTotal) << step.what;
        EXPECT_DOUBLE_EQ(detailed.cpuUsageIdle, step.expected.cpuUsageIdle) << step.what;
        EXPECT_DOUBLE_EQ(detailed.cpuUsageSystem, step.expected.cpuUsageSystem) << step.what;
        EXPECT_DOUBLE_EQ(detailed.cpuUsageUser, step.expected.cpuUsageUser) << step.what;
    }
}

TEST(ProcessorUsage, PollAndDetailedReadingsKeepTheirOwnBaselines)
{
    FakeProcessorTimes times;
    times.now = ticks(0, 0, 0, 100);
    auto usage = platform::ProcessorUsage::Create(times);
    times.now = ticks(100, 0, 0, 100);
    // Poll measures from the Create counters (100 busy, 0 idle gives 1.0), while the detailed
    // reading, called here for the first time, measures from boot (100 busy of 200 gives 50).
    EXPECT_DOUBLE_EQ(usage->Poll(), 1.0);
    EXPECT_DOUBLE_EQ(usage->getDetailedProcessorUsage().cpuUsageTotal, 50.0); // since boot
    // Adding 100 idle ticks gives 0 on both readings, each measured from its own last reading.
    times.now = ticks(100, 0, 0, 200);
    EXPECT_DOUBLE_EQ(usage->Poll(), 0.0);
    EXPECT_DOUBLE_EQ(usage->getDetailedProcessorUsage().cpuUsageTotal, 0.0);
}
