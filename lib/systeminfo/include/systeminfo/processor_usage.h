#pragma once
// Samples the whole machine's processor load from the kernel's cumulative
// tick counters (osapi/processor_times.h): busy = 1 - idle ticks / all ticks
// between two readings, where user time includes nice time and idle time
// includes the time spent waiting for input and output.
//
// The two operations keep separate baselines: each measures since its own
// previous call.
//
//  - Counters that cannot be read give 0 (Poll) or a record of zeros
//    (getDetailedProcessorUsage), and the baseline stays.
//  - When less than one tick of wall time has passed since the baseline
//    (fewer new ticks than there are processors, none at all included), there
//    is nothing to measure: the previous result comes again (0 and zeros
//    before there is one) and the baseline stays, so the next call measures
//    the longer interval.
//  - Counters that went down (processors taken offline) are a new baseline;
//    the previous result comes again.

#include <memory>

#include "systeminfo/system_parameters.h"

namespace osapi {
class IProcessorTimes;
} // namespace osapi

namespace platform {

class ProcessorUsage {
public:
    virtual ~ProcessorUsage() = default;

    // The machine's sampler, its Poll baseline already read.
    static std::unique_ptr<ProcessorUsage> Create();
    // One over `times`, which must outlive it.
    static std::unique_ptr<ProcessorUsage> Create(osapi::IProcessorTimes const& times);

    // The busy fraction of all processors since the previous Poll, 0 to 1.
    virtual double Poll() = 0;

    // Total, idle, system and user load since the previous call, in percent
    // with one decimal; idle is 100 - total, user is total - system. The
    // first call measures since boot.
    virtual DetailedProcessorUsage getDetailedProcessorUsage() = 0;
};

} // namespace platform
