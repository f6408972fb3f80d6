/*
 * Checks the lifecycle that SystemInfoBase imposes on the samplers it is given. The four factories
 * run in a fixed order at construction, and the logger reaches the system-information factory.
 * Teardown releases the samplers in reverse order, but only after the poller's last queued task
 * has run. The samplers write make and release lines into a shared journal. A small Poller
 * subclass queues a self-rescheduling task on a queue driven by a test clock, so the journal
 * records the order of polls and releases. A last test builds the base with the host's own
 * samplers and checks that their readings are plausible.
 */
#include "systeminfo/system_info_base.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scheduler_fixture.h"
#include "systeminfo/network_usage.h"
#include "systeminfo/process_metrics.h"
#include "systeminfo/processor_usage.h"
#include "systeminfo/system_information.h"

using namespace std::chrono_literals;
using Journal = std::vector<std::string>;

namespace {

// The samplers' operations, which these tests never call.
template <class Base>
struct Idle : Base {};
// Each specialization returns empty results from the sampler's operations, so no test depends on
// real sampling. SystemInformation uses the primary template, which adds nothing.
template <>
struct Idle<platform::ProcessorUsage> : platform::ProcessorUsage {
    double Poll() override { return 0; }
    platform::DetailedProcessorUsage getDetailedProcessorUsage() override { return {}; }
};
template <>
struct Idle<platform::ProcessMetrics> : platform::ProcessMetrics {
    std::vector<platform::ProcessPerformanceInfo> Poll() override { return {}; }
};
template <>
struct Idle<platform::NetworkUsage> : platform::NetworkUsage {
    platform::TrafficInfo Poll() override { return {}; }
};

// A sampler that notes its making and its release.
template <class Base>
class NotedSampler final : public Idle<Base> {
public:
    NotedSampler(Journal& journal, std::string name) : journal_(journal), name_(std::move(name))
    {
        journal_.push_back("make " + name_);
    }
    // Release lines come from the destructor, so the journal shows the order in which the base
    // destroys its samplers.
    ~NotedSampler() override { journal_.push_back("release " + name_); }

private:
    Journal& journal_;
    std::string name_;
};

// The factories capture the journal and the flag by reference, so both must outlive the poller
// that calls them. The first factory also records whether SystemInfoBase handed it a logger.
common::SystemInfoSamplers notedSamplers(Journal& journal, bool& systemInformationHadLogger)
{
    return {
        [&](std::unique_ptr<common::ILogger> logger) {
            systemInformationHadLogger = logger != nullptr;
            return std::make_unique<NotedSampler<platform::SystemInformation>>(journal, "system information");
        },
        [&] { return std::make_unique<NotedSampler<platform::ProcessorUsage>>(journal, "processor usage"); },
        [&] { return std::make_unique<NotedSampler<platform::ProcessMetrics>>(journal, "process metrics"); },
        [&] { return std::make_unique<NotedSampler<platform::NetworkUsage>>(journal, "network usage"); },
    };
}

// A poller as the attended service builds one on the base.
class Poller final : public common::SystemInfoBase {
public:
    // The 60 given to the base is the starting number of updates that the first test reads back.
    Poller(std::unique_ptr<common::ITaskQueue> queue, Journal& journal, bool& hadLogger, unsigned frequency)
        : SystemInfoBase(std::move(queue), common::ILogger::create("Poller"), frequency, 60,
                         notedSamplers(journal, hadLogger)),
          journal_(journal)
    {
    }

    ~Poller() override
    {
        // Clearing polling_ before the flush makes the queued task run once more as "last poll"
        // without rescheduling. This happens in Poller's destructor, before the base's, which is
        // why the journal shows the last poll ahead of every release.
        polling_ = false;
        queue_->flush([this] { return queue_->hasTask(); }, true);
    }

    void startPolling()
    {
        polling_ = true;
        // The delay is read from pollingFrequency_ once, when the task is pushed. A later
        // frequency update leaves both this run and the rescheduled runs at the old interval.
        queue_->push(
            [this](bool& reschedule, std::size_t) {
                journal_.push_back(polling_ ? "poll" : "last poll");
                reschedule = polling_;
            },
            std::chrono::milliseconds(pollingFrequency_));
    }

    std::uint32_t numberOfUpdates() const { return numberOfUpdates_; }

private:
    Journal& journal_;
};

class SystemInfoBaseTest : public ::testing::Test, protected SchedulerFixture {
protected:
    std::unique_ptr<Poller> makePoller(unsigned frequency)
    {
        return std::make_unique<Poller>(scheduler->getTaskQueue("SystemInfo"), journal, hadLogger, frequency);
    }

    // Moves the clock on in ticks, running what falls due.
    void pass(std::chrono::milliseconds duration)
    {
        // Time moves in 10ms steps, so a duration that is not a multiple of 10 rounds up to the
        // next step. Each step ticks the scheduler once so that due tasks run.
        for (auto passed = 0ms; passed < duration; passed += 10ms) {
            clock->advance(10ms);
            scheduler->tick();
        }
    }

    Journal journal;
    bool hadLogger = false;
    std::shared_ptr<common::TaskScheduler> scheduler = makeScheduler();
};

} // namespace

TEST_F(SystemInfoBaseTest, TheSamplersAreMadeInOrder)
{
    auto poller = makePoller(1000);
    EXPECT_EQ(journal, (Journal{"make system information", "make processor usage", "make process metrics",
                                "make network usage"}));
    EXPECT_TRUE(hadLogger);
    // 60 matches the number of updates passed to the base in Poller's constructor.
    EXPECT_EQ(poller->numberOfUpdates(), 60u);
    poller->updateNumberOfUpdates(5);
    EXPECT_EQ(poller->numberOfUpdates(), 5u);
}

TEST_F(SystemInfoBaseTest, ANewFrequencyTakesEffectAtTheNextStartOfPolling)
{
    auto poller = makePoller(1000);
    journal.clear();
    poller->startPolling();
    poller->updatePollingFrequency(100);

    // The frequency was 1000 when the task was pushed, so nothing runs until the full second has
    // passed.
    pass(990ms);
    EXPECT_TRUE(journal.empty()); // the queued task keeps its second
    pass(10ms);
    EXPECT_EQ(journal, (Journal{"poll"}));
    pass(1000ms);
    EXPECT_EQ(journal, (Journal{"poll", "poll"}));

    // Destroying the first poller adds teardown lines, and making the second adds make lines, so
    // the journal is cleared after each. The second poller's frequency changes before
    // startPolling, so its first poll comes after 100ms.
    poller.reset();
    journal.clear();
    poller = makePoller(1000);
    poller->updatePollingFrequency(100);
    journal.clear();
    poller->startPolling();
    pass(100ms);
    EXPECT_EQ(journal, (Journal{"poll"}));
}

TEST_F(SystemInfoBaseTest, TeardownRunsTheLastPollBeforeAnySamplerGoes)
{
    auto poller = makePoller(1000);
    poller->startPolling();
    pass(1000ms);
    journal.clear();

    // Destroying the poller alone yields the last poll and then releases in reverse making order.
    // After that, no task is left in the scheduler.
    poller.reset();
    EXPECT_EQ(journal, (Journal{"last poll", "release network usage", "release process metrics",
                                "release processor usage", "release system information"}));
    EXPECT_EQ(scheduler->getTasksSize(), 0u);
}

namespace {

// A poller that looks at the samplers it was given.
class SamplingPoller final : public common::SystemInfoBase {
public:
    // thisMachine() supplies the samplers that read the host, unlike the journal-writing samplers
    // above.
    explicit SamplingPoller(std::unique_ptr<common::ITaskQueue> queue)
        : SystemInfoBase(std::move(queue), common::ILogger::create("Poller"), 1000, 60,
                         common::SystemInfoSamplers::thisMachine())
    {
    }

    // Each accessor reaches a sampler through the base's protected member, so the test sees
    // exactly what the base was given.
    double processorLoad() { return processorUsage_->Poll(); }
    std::size_t processCount() { return processMetrics_->Poll().size(); }
    bool networkSampled() { return networkUsage_ != nullptr; }
    std::uint64_t physicalMemory() { return systemInformation_->GetMemoryUsage().totalPhysicalMemory; }
};

} // namespace

TEST_F(SystemInfoBaseTest, TheMachinesSamplersMeasureThisMachine)
{
    SamplingPoller poller(scheduler->getTaskQueue("SystemInfo"));
    const double load = poller.processorLoad();
    // Poll's figure is a share, so it must lie within 0 to 1 even on its first call.
    EXPECT_GE(load, 0.0);
    EXPECT_LE(load, 1.0);
    EXPECT_GT(poller.processCount(), 0u);
    EXPECT_TRUE(poller.networkSampled());
    EXPECT_GT(poller.physicalMemory(), 0u);
}
