/*
 * Polls this machine's processor, process, network and memory figures and sends them through the
 * session controller while the session asks for them. The object observes the session controller
 * from construction until destruction. A start request sends one full system report and queues a
 * task that runs every pollingFrequency milliseconds. A stop request, a disconnect or destruction
 * clears polling_ and drains the queue, and the repeating task reschedules itself only while
 * polling_ is set.
 */
#include "service/poller/system_info.h"

#include <chrono>
#include <utility>

#include "common/logging/ilogger.h"
#include "systeminfo/network_usage.h"
#include "systeminfo/process_metrics.h"
#include "systeminfo/processor_usage.h"
#include "systeminfo/system_information.h"

namespace corvale::service {

std::unique_ptr<ISystemInfo> ISystemInfo::Create(ISessionController& sessionController,
                                                 std::unique_ptr<common::ITaskQueue> queue)
{
    // Uses the samplers of this machine; the three-argument form lets other samplers be given.
    return Create(sessionController, std::move(queue), common::SystemInfoSamplers::thisMachine());
}

std::unique_ptr<ISystemInfo> ISystemInfo::Create(ISessionController& sessionController,
                                                 std::unique_ptr<common::ITaskQueue> queue,
                                                 common::SystemInfoSamplers const& samplers)
{
    // The polling period is SystemInfo::kPollingFrequencyMs.
    return std::make_unique<SystemInfo>(sessionController, std::move(queue), common::ILogger::create("SystemInfo"),
                                        SystemInfo::kPollingFrequencyMs, samplers);
}

SystemInfo::SystemInfo(ISessionController& sessionController, std::unique_ptr<common::ITaskQueue> queue,
                       std::unique_ptr<common::ILogger> logger, unsigned pollingFrequency,
                       common::SystemInfoSamplers const& samplers)
    : SystemInfoBase(std::move(queue), std::move(logger), pollingFrequency, kNumberOfUpdates, samplers),
      sessionController_(sessionController)
{
    sessionController_.addObserver(this);
}

SystemInfo::~SystemInfo()
{
    // The observer is removed before polling stops.
    sessionController_.removeObserver(this);
    stopPolling();
}

void SystemInfo::onSessionControllerSystemInfoStartPollRequestReceived()
{
    logger_->info("start sending system info");
    startPolling();
}

void SystemInfo::onSessionControllerSystemInfoStopPollRequestReceived()
{
    logger_->info("stop sending system info");
    stopPolling();
}

void SystemInfo::onSessionControllerDisconnecting(common::AttendedStopReason const&)
{
    logger_->info("session disconnected, stop sending system info");
    stopPolling();
}

void SystemInfo::startPolling()
{
    polling_ = true;
    // The full report goes out once per start; later passes send memory usage alone.
    sessionController_.requestSendSystemInfo(systemInformation_->Fetch());
    queue_->push(
        [this](bool& reschedule, std::size_t) {
            pass();
            // Read after the pass, so a stop between passes ends the repetition at the next one.
            reschedule = polling_;
        },
        std::chrono::milliseconds(pollingFrequency_));
}

void SystemInfo::pass()
{
    // Scaled by 100 before sending, so a reading of 0.25 goes out as 25.
    sessionController_.requestSendProcessorUsage(processorUsage_->Poll() * 100);
    sessionController_.requestSendProcessPerformanceInfos(processMetrics_->Poll());
    sessionController_.requestSendNetworkUsage(networkUsage_->Poll());
    // Every other field keeps its default value.
    platform::SystemParameters memoryOnly;
    memoryOnly.memoryUsage = systemInformation_->GetMemoryUsage();
    sessionController_.requestSendSystemInfo(memoryOnly);
}

void SystemInfo::stopPolling()
{
    // Cleared before the flush, so the queued pass reads false when it sets reschedule.
    polling_ = false;
    // The pass still queued runs once more when it falls due, and ends.
    queue_->flush([this] { return queue_->hasTask(); }, false);
}

} // namespace corvale::service
