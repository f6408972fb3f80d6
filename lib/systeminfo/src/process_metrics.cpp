/*
 * Reports each process's processor share since the previous poll, together with its memory
 * figures, from a process table read on every Poll. Per pid it keeps the start time, the processor
 * time counted so far and the last reported figure, and it replaces that map on every successful
 * read. Create polls once to lay the baseline, and after that the time mark moves only on polls
 * where time has passed.
 */
#include "systeminfo/process_metrics.h"

#include <cmath>
#include <optional>
#include <unordered_map>

#include "osapi/process_table.h"

namespace platform {

namespace {

class TableProcessMetrics final : public ProcessMetrics {
public:
    TableProcessMetrics(osapi::IProcessTable const& table, SampleClock clock) : table_(table), clock_(std::move(clock))
    {
    }

    std::vector<ProcessPerformanceInfo> Poll() override
    {
        const auto now = clock_();
        const auto entries = table_.processes();
        // A failed read returns an empty list and keeps every baseline.
        if (!entries)
            return {};
        const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(now - lastPoll_.value_or(now));
        // On the first poll there is no time mark, so the interval is zero and every figure stays
        // 0; only later polls with a positive interval measure.
        const bool measurable = lastPoll_ && interval.count() > 0;

        std::vector<ProcessPerformanceInfo> records;
        records.reserve(entries->size());
        std::unordered_map<pid_t, Seen> seen;
        seen.reserve(entries->size());
        for (auto const& entry : *entries) {
            const auto before = seen_.find(entry.pid);
            // A new process, or a new one under a reused pid, or a count that
            // went down: all its time so far fell into this interval.
            const bool continues = before != seen_.end() && before->second.startTime == entry.startTime
                                   && before->second.processorTime <= entry.processorTime;
            const auto counted = continues ? before->second.processorTime : std::chrono::microseconds(0);
            Seen next{entry.startTime, entry.processorTime, 0};
            if (measurable) {
                const auto used = entry.processorTime - counted;
                // Processor time over wall time in per mille, rounded, then divided by 10 to give
                // percent with one decimal: 150,000 µs used in 1,000,000 µs gives 150 per mille
                // and 15.0.
                next.usage = std::round(double(used.count()) * 1000 / double(interval.count())) / 10;
            } else if (lastPoll_) {
                // No time has passed: keep the baseline and the last figure.
                next.processorTime = counted;
                // A pid that does not continue its old entry starts again at 0.
                next.usage = continues ? before->second.usage : 0;
            }
            // The pid is widened to 64 bits for the record.
            records.push_back({fileNameOf(entry.executablePath), static_cast<std::uint64_t>(entry.pid), next.usage,
                               entry.residentBytes, entry.virtualBytes});
            seen.emplace(entry.pid, next);
        }
        seen_ = std::move(seen); // processes that ended are forgotten
        // A poll with no elapsed time leaves the mark where it was, so the next poll measures from
        // the older reading.
        if (measurable || !lastPoll_)
            lastPoll_ = now;
        return records;
    }

private:
    struct Seen {
        std::uint64_t startTime;
        std::chrono::microseconds processorTime;
        double usage; // the last figure reported
    };

    // The text after the last slash; a path with no slash, or one ending in a slash, gives empty
    // text.
    static std::string fileNameOf(std::string const& path)
    {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(slash + 1);
    }

    osapi::IProcessTable const& table_;
    SampleClock clock_;
    std::optional<std::chrono::steady_clock::time_point> lastPoll_;
    std::unordered_map<pid_t, Seen> seen_;
};

} // namespace

std::unique_ptr<ProcessMetrics> ProcessMetrics::Create()
{
    return Create(osapi::systemProcessTable(), steadySampleClock());
}

std::unique_ptr<ProcessMetrics> ProcessMetrics::Create(osapi::IProcessTable const& table, SampleClock clock)
{
    auto metrics = std::make_unique<TableProcessMetrics>(table, std::move(clock));
    // This first Poll lays the time mark and the per-process baseline; its records are discarded.
    metrics->Poll();
    return metrics;
}

} // namespace platform
