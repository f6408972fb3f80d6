/*
 * Stands in for the menu-bar process's parent in tests. Constructing a ParentPeer makes an
 * interprocess controller named after the given role, registers the peer as its observer and
 * starts a server. Connections, disconnections and decoded messages are then appended to the
 * public vectors, which tests read directly or filter by type with all<T>(). send() pushes a
 * message to the UI side paired with the role. stop() unhooks and drops the controller, and the
 * destructor calls it.
 */
#pragma once
// The menu-bar process's parent in a test: listens as "Unattended" (or
// "CustomerAttendedApp") on the real interprocess transport and keeps what
// it got.

#include <memory>
#include <string>
#include <vector>

#include "common/taskscheduler/itask_scheduler.h"
#include "fixtures/records.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "qtplatform/qt_core_platform.h"

namespace menubartest {

// The same id goes to the controller here and to the application's -InstallationId argument in the
// tests.
inline constexpr char kInstallationId[] = "menu-bar-test";

using common::ApplicationType;
using interprocess::ipcmessages::IpcMessage;

// The parent's end: listens under its role's name and keeps what it got.
class ParentPeer final : public interprocess::IIpcControllerClient {
public:
    ParentPeer(QtCorePlatform const& platform, common::ITaskScheduler& scheduler, ApplicationType role)
        : role_(role), controller_(interprocess::createIpcController(platform, common::ToString(role), kInstallationId,
                                                                     scheduler.getTaskQueue("ParentIpc")))
    {
        // The observer is registered before the server starts, so a client that connects at once
        // is still recorded.
        controller_->addObserver(this);
        controller_->startServer();
    }
    ~ParentPeer() override { stop(); }

    void onIpcClientConnected(std::string const& peer) override { connected.push_back(peer); }
    void onIpcClientDisconnected(std::string const& peer) override { disconnected.push_back(peer); }
    void onIpcClientMessageReceived(ApplicationType const&, std::string const& json) override
    {
        received.push_back(IpcMessage::FromString(json));
    }

    void send(IpcMessage const& message)
    {
        // The target is the UI application type that GetUiForApplicationType pairs with this
        // peer's role, not the role itself.
        controller_->send(common::GetUiForApplicationType(role_), message.ToString());
    }
    void stop()
    {
        // After a first stop the controller is null, so a later call, such as the destructor's,
        // does nothing.
        if (!controller_)
            return;
        // Removing the observer first means no callback reaches this object while the controller
        // disconnects.
        controller_->removeObserver(this);
        controller_->disconnectAndStop();
        controller_.reset();
    }

    template <class T>
    std::vector<T> all() const
    {
        // Keeps only the received messages whose record has type T, in arrival order.
        return fixtures::recordsOf<T>(received);
    }

    std::vector<std::string> connected;
    std::vector<std::string> disconnected;
    std::vector<IpcMessage> received;

private:
    ApplicationType role_;
    std::unique_ptr<interprocess::IIpcController> controller_;
};

} // namespace menubartest
