#pragma once
// The base of a periodic system-information poller.
//
// It owns what every poller needs: the samplers of the machine's figures, the
// task queue its polling tasks run on, its logger and two settings. A derived
// poller sets `polling_` when polling starts and pushes onto `queue_` a task
// that repeats every `pollingFrequency_` milliseconds while `polling_` is set.
//
// Teardown order matters. A derived poller, in its own destructor, clears
// `polling_` and flushes `queue_` until it holds no task: the waiting polling
// task runs once more, does not repeat, and never runs after the derived part
// is gone. The base then releases the queue first (finishing it runs whatever
// is still queued while the samplers and the logger exist), then the network,
// process and processor samplers, the system information and the logger.

#include <cstdint>
#include <functional>
#include <memory>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"

namespace platform {
class SystemInformation;
class ProcessorUsage;
class ProcessMetrics;
class NetworkUsage;
} // namespace platform

namespace common {

// How the base makes its samplers, in this order: the system information
// (given a logger named "SystemInformation"), then the processor, process and
// network samplers, each of which takes its first reading when made.
struct SystemInfoSamplers {
    std::function<std::unique_ptr<platform::SystemInformation>(std::unique_ptr<ILogger> logger)> systemInformation;
    std::function<std::unique_ptr<platform::ProcessorUsage>()> processorUsage;
    std::function<std::unique_ptr<platform::ProcessMetrics>()> processMetrics;
    std::function<std::unique_ptr<platform::NetworkUsage>()> networkUsage;

    // This machine's: the system information with the logger given, and the
    // samplers' Create().
    static SystemInfoSamplers thisMachine();
};

class SystemInfoBase {
public:
    SystemInfoBase(std::unique_ptr<ITaskQueue> queue, std::unique_ptr<ILogger> logger, unsigned pollingFrequency,
                   unsigned numberOfUpdates, SystemInfoSamplers const& samplers);
    virtual ~SystemInfoBase();
    SystemInfoBase(SystemInfoBase const&) = delete;
    SystemInfoBase& operator=(SystemInfoBase const&) = delete;

    // Stores the interval, in milliseconds, for the next start of polling; a
    // polling task already queued keeps the interval it was pushed with.
    virtual void updatePollingFrequency(unsigned pollingFrequency);
    virtual void updateNumberOfUpdates(unsigned numberOfUpdates);

protected:
    // Declared in the order of construction; released in the reverse order.
    std::unique_ptr<ILogger> logger_;
    std::unique_ptr<platform::SystemInformation> systemInformation_;
    std::unique_ptr<platform::ProcessorUsage> processorUsage_;
    std::unique_ptr<platform::ProcessMetrics> processMetrics_;
    std::unique_ptr<platform::NetworkUsage> networkUsage_;
    bool polling_ = false;
    std::uint32_t pollingFrequency_;
    std::uint32_t numberOfUpdates_;
    std::unique_ptr<ITaskQueue> queue_;
};

} // namespace common
