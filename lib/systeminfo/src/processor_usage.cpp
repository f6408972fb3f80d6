#include "systeminfo/processor_usage.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "osapi/processor_times.h"

namespace platform {

namespace {

// Per mille, rounded half away from zero, as percent with one decimal.
double percent(double perMille)
{
    return std::round(perMille) / 10;
}

class CounterProcessorUsage final : public ProcessorUsage {
public:
    explicit CounterProcessorUsage(osapi::IProcessorTimes const& times) : times_(times)
    {
        if (const auto now = times_.read())
            pollBaseline_ = *now;
    }

    double Poll() override
    {
        const auto now = times_.read();
        if (!now)
            return 0;
        const auto interval = measure(pollBaseline_, *now);
        if (!interval)
            return lastPoll_;
        lastPoll_ = interval->busy / interval->total;
        return lastPoll_;
    }

    DetailedProcessorUsage getDetailedProcessorUsage() override
    {
        const auto now = times_.read();
        if (!now)
            return {};
        const auto interval = measure(detailedBaseline_, *now);
        if (!interval)
            return lastDetailed_;
        DetailedProcessorUsage usage;
        usage.cpuUsageTotal = std::min(100.0, percent(interval->busy * 1000 / interval->total));
        usage.cpuUsageIdle = 100 - usage.cpuUsageTotal;
        usage.cpuUsageSystem = std::min(usage.cpuUsageTotal, percent(interval->system * 1000 / interval->total));
        usage.cpuUsageUser = std::max(0.0, percent((usage.cpuUsageTotal - usage.cpuUsageSystem) * 10));
        lastDetailed_ = usage;
        return usage;
    }

private:
    // Ticks between two readings; busy and system are at most total.
    struct Interval {
        double total;
        double busy;
        double system;
    };

    // The ticks between `baseline` and `now`, taking `now` as the new
    // baseline; nullopt when there is nothing to measure yet.
    static std::optional<Interval> measure(osapi::ProcessorTimes& baseline, osapi::ProcessorTimes const& now)
    {
        if (now.total() < baseline.total()) { // counters started again
            baseline = now;
            return std::nullopt;
        }
        const std::uint64_t total = now.total() - baseline.total();
        // Every tick of wall time adds one tick per processor.
        if (total == 0 || total < now.processorCount)
            return std::nullopt;
        // Waiting for input and output may be counted down again; a counter
        // behind its baseline adds nothing.
        const auto since = [](std::uint64_t current, std::uint64_t before) {
            return current > before ? double(current - before) : 0.0;
        };
        const double idle = std::min(since(now.idle, baseline.idle), double(total));
        const Interval interval{double(total), double(total) - idle,
                                std::min(since(now.system, baseline.system), double(total))};
        baseline = now;
        return interval;
    }

    osapi::IProcessorTimes const& times_;
    osapi::ProcessorTimes pollBaseline_;
    osapi::ProcessorTimes detailedBaseline_; // zeros: the first detailed reading covers the time since boot
    double lastPoll_ = 0;
    DetailedProcessorUsage lastDetailed_;
};

} // namespace

std::unique_ptr<ProcessorUsage> ProcessorUsage::Create()
{
    return Create(osapi::systemProcessorTimes());
}

std::unique_ptr<ProcessorUsage> ProcessorUsage::Create(osapi::IProcessorTimes const& times)
{
    return std::make_unique<CounterProcessorUsage>(times);
}

} // namespace platform
