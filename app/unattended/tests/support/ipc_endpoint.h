#pragma once
// An interprocess endpoint of the agent's installation as a test plays a
// peer (or the agent itself): the real transport, the messages it received.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/application/application_type.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "fixtures/records.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "qtplatform/qt_core_platform.h"

namespace corvale::unattended::testing {

// An interprocess endpoint of the installation `installation`, named
// `name`, with the messages it received.
class Endpoint final : public interprocess::IIpcControllerClient {
public:
    Endpoint(QtCorePlatform const& platform, common::ITaskScheduler& scheduler, std::string const& name,
             std::string const& installation)
        : controller(interprocess::createIpcController(platform, name, installation,
                                                       scheduler.getTaskQueue("Ipc" + name)))
    {
        controller->addObserver(this);
    }
    ~Endpoint() override
    {
        controller->removeObserver(this);
        controller->disconnectAndStop();
    }

    void onIpcClientConnected(std::string const& name) override { connected.push_back(name); }
    void onIpcClientDisconnected(std::string const&) override {}
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& text) override
    {
        received.push_back(interprocess::ipcmessages::IpcMessage::FromString(text));
        if (onMessage)
            onMessage(from, text);
    }
    template <class T>
    std::vector<T> all() const
    {
        return fixtures::recordsOf<T>(received);
    }

    std::unique_ptr<interprocess::IIpcController> controller;
    std::vector<std::string> connected;
    std::vector<interprocess::ipcmessages::IpcMessage> received;
    std::function<void(common::ApplicationType, std::string const&)> onMessage;
};

} // namespace corvale::unattended::testing
