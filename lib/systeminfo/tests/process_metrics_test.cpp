/*
 * Tests ProcessMetrics with a fake process table and a hand-driven clock, then against a real busy
 * child. FakeProcessTable returns whatever entries the test last stored. process builds an entry
 * whose path and memory derive from its pid, and usages reduces Poll's records to pairs of pid and
 * processor percentage. The table test drives one instance through steps whose figures depend on
 * the baselines the steps before left. The last test brackets two polls of a forked spinning child
 * between readings of its /proc stat time and the steady clock.
 */
#include "systeminfo/process_metrics.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "osapi/process_table.h"

using namespace std::chrono_literals;

namespace {

// A process table the test writes; nullopt fails the reading.
class FakeProcessTable final : public osapi::IProcessTable {
public:
    std::optional<std::vector<osapi::ProcessEntry>> processes() const override { return entries; }
    std::string executablePath(pid_t) const override { return {}; }

    std::optional<std::vector<osapi::ProcessEntry>> entries;
};

osapi::ProcessEntry process(pid_t pid, std::chrono::microseconds processorTime, std::uint64_t startTime = 1)
{
    // For example, process(2, …) has path /usr/bin/p2, resident 8192 bytes and virtual 16384
    // bytes. startTime defaults to 1, so another value marks a reused pid.
    return {pid, startTime, "/usr/bin/p" + std::to_string(pid), 4096u * pid, 8192u * pid, processorTime};
}

// The usage each pid reports, in order.
std::vector<std::pair<std::uint64_t, double>> usages(std::vector<platform::ProcessPerformanceInfo> const& records)
{
    std::vector<std::pair<std::uint64_t, double>> result;
    for (auto const& record : records)
        result.emplace_back(record.pid, record.processorUsage);
    return result;
}

} // namespace

TEST(ProcessMetrics, ReportsEachProcessesShareOfTheIntervalAndMendsOddCounters)
{
    using Usages = std::vector<std::pair<std::uint64_t, double>>;
    struct Step {
        const char* what;
        std::chrono::milliseconds elapsed;
        std::optional<std::vector<osapi::ProcessEntry>> entries;
        Usages expected;
    };
    // Figures are rounded to one decimal. In step 2, pid 1's 1 ms over 2000 ms is 0.05 %, which
    // rounds to 0.1. Pid 4 is new, so all of its 300 ms counts: 300 / 2000 gives 15 %.
    const Step steps[] = {
        {"half a processor, two processors, idle",
         1000ms,
         {{process(1, 500ms), process(2, 2000ms), process(3, 0ms)}},
         {{1, 50.0}, {2, 200.0}, {3, 0.0}}},
        {"a new process counts all its time so far; an ended one is gone",
         2000ms,
         {{process(1, 501ms), process(2, 2000ms), process(4, 300ms)}},
         {{1, 0.1}, {2, 0.0}, {4, 15.0}}},
        {"rounding halves away from zero", 1000ms, {{process(1, 501ms + 500us)}}, {{1, 0.1}}},
        {"no time passed: the previous figures, a new process 0", 0ms,
         {{process(1, 900ms), process(5, 100ms)}}, {{1, 0.1}, {5, 0.0}}},
        {"measured over the longer interval; the new one from zero", 500ms,
         {{process(1, 1001ms + 500us), process(5, 100ms)}}, {{1, 100.0}, {5, 20.0}}},
        {"a reused pid and a count that went down start from zero", 1000ms,
         {{process(1, 100ms, 99), process(5, 50ms)}}, {{1, 10.0}, {5, 5.0}}},
        {"an unreadable table gives nothing", 1000ms, std::nullopt, {}},
        {"and keeps the baselines", 1000ms, {{process(1, 500ms, 99), process(5, 50ms)}}, {{1, 20.0}, {5, 0.0}}},
        {"a pid that was dropped and comes back counts from zero", 1000ms,
         {{process(3, 100ms)}}, {{3, 10.0}}},
    };

    FakeProcessTable table;
    table.entries = {{process(1, 0ms), process(2, 0ms), process(3, 0ms)}};
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    auto metrics = platform::ProcessMetrics::Create(table, [&] { return now; });
    for (auto const& step : steps) {
        now += step.elapsed;
        table.entries = step.entries;
        EXPECT_EQ(usages(metrics->Poll()), step.expected) << step.what;
    }
}

TEST(ProcessMetrics, NamesEachProcessByItsExecutableAndGivesItsMemory)
{
    FakeProcessTable table;
    // The expected names show that only text after the last slash names a process. An empty path
    // and "relative" both give "".
    table.entries = {{{10, 1, "/usr/lib/firefox/firefox-bin", 1 << 20, 1 << 30, 0ms},
                      {11, 1, "", 0, 0, 0ms},
                      {12, 1, "relative", 5, 6, 0ms}}};
    auto metrics = platform::ProcessMetrics::Create(table, platform::steadySampleClock());
    const auto records = metrics->Poll();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "firefox-bin");
    EXPECT_EQ(records[0].physicalMemoryUsage, 1u << 20);
    EXPECT_EQ(records[0].virtualMemoryUsage, 1u << 30);
    EXPECT_EQ(records[1].name, "");
    EXPECT_EQ(records[2].name, "");
    EXPECT_EQ(records[2].pid, 12u);
}

namespace {

// The processor time of a process of this machine, from its stat file.
std::chrono::microseconds processorTimeOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Parsing starts after the last ')' so that a command name containing one cannot shift the
    // fields. The +2 skips ") ", so the first field read is field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::uint64_t ticks = 0;
    // Fields 14 and 15 are user and system time in clock ticks.
    for (int number = 3; fields >> field && number <= 15; ++number)
        if (number == 14 || number == 15)
            ticks += std::stoull(field);
    // Ticks become microseconds. For example, 250 ticks at 100 Hz give 2,500,000 µs.
    return std::chrono::microseconds(ticks * 1000000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
}

std::optional<double> usageOf(std::vector<platform::ProcessPerformanceInfo> const& records, pid_t pid)
{
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](auto const& record) { return record.pid == std::uint64_t(pid); });
    return found == records.end() ? std::nullopt : std::optional<double>(found->processorUsage);
}

// A child that keeps one processor busy until it is killed.
class BusyChild {
public:
    BusyChild()
    {
        // On fork failure pid_ is -1, which the test's assertion and the destructor both check.
        // The child never leaves this constructor.
        pid_ = ::fork();
        if (pid_ == 0) {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
    }
    ~BusyChild()
    {
        // SIGKILL, then waitpid reaps the child so that it does not linger.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

} // namespace

TEST(ProcessMetrics, AChildBurningOneProcessorShowsAboutOneHundredPercent)
{
    BusyChild child;
    ASSERT_GT(child.pid(), 0);
    auto metrics = platform::ProcessMetrics::Create();

    // First poll, bracketed by the child's own processor time and the clock.
    const auto timeBeforeFirst = processorTimeOf(child.pid());
    const auto clockBeforeFirst = std::chrono::steady_clock::now();
    ASSERT_TRUE(usageOf(metrics->Poll(), child.pid()));
    const auto clockAfterFirst = std::chrono::steady_clock::now();
    const auto timeAfterFirst = processorTimeOf(child.pid());

    // Long enough for the kernel's tick-grained count: a second of its time.
    ASSERT_TRUE(fixtures::eventually([&] { return processorTimeOf(child.pid()) - timeAfterFirst >= 1s; }, 60s));

    const auto timeBeforeSecond = processorTimeOf(child.pid());
    const auto clockBeforeSecond = std::chrono::steady_clock::now();
    const auto usage = usageOf(metrics->Poll(), child.pid());
    const auto clockAfterSecond = std::chrono::steady_clock::now();
    const auto timeAfterSecond = processorTimeOf(child.pid());
    ASSERT_TRUE(usage);

    // What the child itself used between the polls bounds the figure from
    // both sides; a tick either way allows for the kernel's granularity.
    const auto percent = [](std::chrono::microseconds used, std::chrono::steady_clock::duration interval) {
        return 100.0 * double(used.count()) / double(std::chrono::duration_cast<std::chrono::microseconds>(interval).count());
    };
    const auto tick = std::chrono::microseconds(1000000 / ::sysconf(_SC_CLK_TCK));
    // Lowest case: the least the child could have used between the polls, spread over the widest
    // window. For example, at 100 Hz, 1.2 s used minus 20 ms over a 1.3 s window gives about 90.8
    // %. Highest case: the most it could have used over the narrowest window.
    const double lowest = percent(timeBeforeSecond - timeAfterFirst - 2 * tick, clockAfterSecond - clockBeforeFirst);
    const double highest = percent(timeAfterSecond - timeBeforeFirst + 2 * tick, clockBeforeSecond - clockAfterFirst);
    // The extra 0.1 allows for Poll rounding to one decimal.
    EXPECT_GE(*usage, lowest - 0.1);
    EXPECT_LE(*usage, highest + 0.1);
    // One thread: at most one processor, which the upper bound above holds
    // to within the kernel's ticks (a fixed 105 % failed by 0.3 on a loaded
    // machine). On a loaded machine it may get less than all of one, but a
    // spinning child gets a fair share of it.
    EXPECT_GE(*usage, 10.0);
}
