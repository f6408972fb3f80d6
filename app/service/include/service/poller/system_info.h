#pragma once
// The system-information poller: while the technician looks at the
// customer's machine, the machine's full report once, then its live figures
// every second.
//
// It follows the session controller as an observer. A start request
// (StartSystemInfoPolling from the backend) gathers the full report on the
// calling (main) thread and hands it to the controller, then queues a pass
// that repeats every polling interval (1000 ms): the processor load in
// percent, the per-process figures, the network throughput and a report
// holding only the memory group, each handed to the controller, which sends
// them while the session is picked up. A stop request, the session's
// disconnecting and the poller's end stop polling: the pass still queued
// runs once more when it falls due and does not repeat, and stopping
// returns only after that, up to one interval later. A second start while
// polling queues a second pass, and both run until the stop.

#include <memory>

#include "common/taskscheduler/itask_queue.h"
#include "service/session/isession_controller.h"
#include "systeminfo/system_info_base.h"

namespace corvale::service {

class ISystemInfo {
public:
    virtual ~ISystemInfo() = default;

    // A poller on `queue` (the scheduler's queue "SystemInfo") with this
    // machine's samplers, observing `sessionController`, which must outlive it.
    static std::unique_ptr<ISystemInfo> Create(ISessionController& sessionController,
                                               std::unique_ptr<common::ITaskQueue> queue);
    // The same with the samplers given (tests).
    static std::unique_ptr<ISystemInfo> Create(ISessionController& sessionController,
                                               std::unique_ptr<common::ITaskQueue> queue,
                                               common::SystemInfoSamplers const& samplers);
};

class SystemInfo final : public common::SystemInfoBase, public ISystemInfo, public ISessionControllerClient {
public:
    static constexpr unsigned kPollingFrequencyMs = 1000;
    static constexpr unsigned kNumberOfUpdates = 60;

    // Registers with the session controller.
    SystemInfo(ISessionController& sessionController, std::unique_ptr<common::ITaskQueue> queue,
               std::unique_ptr<common::ILogger> logger, unsigned pollingFrequency,
               common::SystemInfoSamplers const& samplers);
    // Leaves the session controller, then stops polling.
    ~SystemInfo() override;

    // ---- ISessionControllerClient ----
    void onSessionControllerSystemInfoStartPollRequestReceived() override;
    void onSessionControllerSystemInfoStopPollRequestReceived() override;
    void onSessionControllerDisconnecting(common::AttendedStopReason const& reason) override;

private:
    void startPolling();
    void stopPolling();
    void pass();

    ISessionController& sessionController_;
};

} // namespace corvale::service
