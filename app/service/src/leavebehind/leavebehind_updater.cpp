/*
 * Builds the leave-behind updater with its endpoint calls, task queue, parameters, a named logger
 * and a metrics collector fed by that logger. Its update method has an empty body, so a call
 * changes nothing.
 */
#include "service/leavebehind/leavebehind_updater.h"

#include <utility>

#include "common/metrics/metrics_collector.h"
#include "common/taskscheduler/itask_queue.h"
#include "service/session/isession_api_endpoint_calls.h"

namespace corvale::service {

LeavebehindUpdater::LeavebehindUpdater(std::unique_ptr<ISessionApiEndpointCalls> endpointCalls,
                                       std::unique_ptr<common::ITaskQueue> queue, common::IParams& params)
    : logger_("LeavebehindUpdater"),
      metrics_(std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_)),
      endpointCalls_(std::move(endpointCalls)), params_(params), queue_(std::move(queue))
{
}

LeavebehindUpdater::~LeavebehindUpdater() = default;

void LeavebehindUpdater::updateLeavebehind()
{
    // The leave-behind applet is not updated on this platform.
}

} // namespace corvale::service
