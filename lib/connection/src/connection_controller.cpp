#include "connection/connection_controller.h"

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"

namespace common {

WebSocketConnection::WebSocketConnection(ITaskScheduler& scheduler, QtCorePlatform const& platform,
                                         std::unique_ptr<ILogger> logger)
    : scheduler_(scheduler), platform_(platform), logger_(std::move(logger))
{
}

WebSocketConnection::~WebSocketConnection() = default;

ConnectionController::ConnectionController(std::unique_ptr<ITaskQueue> queue, std::unique_ptr<IConnection> connection,
                                           IParams& parameters, std::unique_ptr<ILogger> logger)
    : queue_(std::move(queue)), connection_(std::move(connection)), parameters_(parameters), logger_(std::move(logger))
{
}

ConnectionController::~ConnectionController()
{
    // Nothing of the controller's may run once it is gone.
    if (queue_)
        queue_->finish(EMPTY_TASK, true);
}

} // namespace common
