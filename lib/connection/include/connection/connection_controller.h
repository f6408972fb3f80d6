#pragma once
// The backend connection of a service role.
//
// Every service role owns one connection controller: it keeps the
// WebSocket link to the backend (an IConnection) and drives it. The service
// start-up makes it (application/application_params.h: createConnectionController) and
// hands it to the application object.
//
// In this first form the controller and the WebSocket connection only hold
// their parts: neither ever connects. Making them opens nothing.

#include <memory>

class QtCorePlatform;

namespace common {

class ILogger;
class IParams;
class ITaskQueue;
class ITaskScheduler;

// One link to the backend.
class IConnection {
public:
    virtual ~IConnection() = default;
};

// What a service holds of its backend connection.
class IConnectionController {
public:
    virtual ~IConnectionController() = default;
};

// The backend link over a WebSocket of the network platform.
class WebSocketConnection final : public IConnection {
public:
    // `scheduler` and `platform` must outlive the connection.
    WebSocketConnection(ITaskScheduler& scheduler, QtCorePlatform const& platform, std::unique_ptr<ILogger> logger);
    ~WebSocketConnection() override;

private:
    ITaskScheduler& scheduler_;
    QtCorePlatform const& platform_;
    std::unique_ptr<ILogger> logger_;
};

class ConnectionController final : public IConnectionController {
public:
    // `parameters` must outlive the controller.
    ConnectionController(std::unique_ptr<ITaskQueue> queue, std::unique_ptr<IConnection> connection,
                         IParams& parameters, std::unique_ptr<ILogger> logger);
    ~ConnectionController() override;

private:
    std::unique_ptr<ITaskQueue> queue_;
    std::unique_ptr<IConnection> connection_;
    IParams& parameters_;
    std::unique_ptr<ILogger> logger_;
};

} // namespace common
