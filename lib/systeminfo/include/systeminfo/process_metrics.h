#pragma once
// Samples every process's processor and memory figures from the process
// table (osapi/process_table.h).
//
// A process's processor usage is the processor time it used since the
// previous poll over the time that passed, in percent of one processor with
// one decimal (rounded half away from zero): 200.0 for a process that kept two
// processors busy.
//  - A process not seen at the previous poll counts all its processor time
//    so far (it started within the interval). So does one whose pid was
//    taken over by a new process, or whose time went down: its count started
//    again.
//  - Processes that have ended are forgotten.
//  - When no time has passed since the previous poll, each process reports
//    the usage it had then (0 when new) and the baselines stay.
//  - When the table cannot be read, the result is empty and the baselines
//    stay.

#include <memory>
#include <vector>

#include "systeminfo/sample_clock.h"
#include "systeminfo/system_parameters.h"

namespace osapi {
class IProcessTable;
} // namespace osapi

namespace platform {

class ProcessMetrics {
public:
    virtual ~ProcessMetrics() = default;

    // The machine's sampler, after a first poll whose result is dropped.
    static std::unique_ptr<ProcessMetrics> Create();
    // One over `table` (which must outlive it) and `clock`, after a first poll.
    static std::unique_ptr<ProcessMetrics> Create(osapi::IProcessTable const& table, SampleClock clock);

    // One record per process, in the table's order: the name of its
    // executable (empty when that cannot be read), its pid, its processor
    // usage since the previous poll and its resident and virtual memory.
    virtual std::vector<ProcessPerformanceInfo> Poll() = 0;
};

} // namespace platform
