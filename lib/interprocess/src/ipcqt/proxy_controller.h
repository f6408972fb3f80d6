#pragma once
// The interprocess endpoint as the application code holds it
// (interprocess/iipc_controller.h): it owns the transport (ipcqt::Controller)
// on the platform's Qt thread, posts every operation there, and turns every
// event of the transport into a task on the owner's queue, where the
// observers are told. A message is put in its frame on the sending thread.
//
// Destroying it (from any thread but blocking until the Qt thread has
// deleted the transport) drops the notifications that have not run yet.

#include <memory>
#include <string>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "osapi/local_peer.h"
#include "interprocess/iipc_controller.h"

class QThread;

namespace ipcqt {
class Controller;
}

class ProxyController final : public interprocess::IIpcController {
public:
    ProxyController(std::string const& ownName, std::string const& installationId,
                    std::unique_ptr<common::ITaskQueue> queue, QThread* thread,
                    common::util::LocalPeerCheck peerCheck = common::util::isTrustedLocalPeer);
    ~ProxyController() override;
    ProxyController(ProxyController const&) = delete;
    ProxyController& operator=(ProxyController const&) = delete;

    void startServer() override;
    void send(common::ApplicationType const& to, std::string const& json) override;
    void connectToService(std::string const& peerName) override;
    void disconnectApplication(common::ApplicationType const& peer) override;
    void disconnectAndStop() override;

private:
    // Runs `notification` as a task of the owner's queue.
    void notify(std::function<void()> notification);
    // Runs `operation` on the transport's thread.
    void post(std::function<void(ipcqt::Controller&)> operation);

    common::FmtLogger logger_;
    std::string ownName_;
    std::string installationId_;
    std::unique_ptr<common::ITaskQueue> queue_;
    ipcqt::Controller* transport_;
};
