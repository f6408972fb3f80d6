#pragma once
// The interprocess endpoint as the application code holds it
// (interprocess/iipc_controller.h): it owns the transport (ipcqt::Controller)
// on the platform's Qt thread, posts every operation there, and hands every
// event of the transport to the owner's queue, where the observers are told.
// The events wait in order in an inbox; one task of the queue delivers all
// that came before it ran, so that a peer that sends fast costs one task, not
// one per message. What waits in the inbox is bounded per peer
// (kMaxPendingMessages, kMaxPendingBytes): a peer that sends beyond it loses
// its connection, with one warning. A message is put in its frame on the
// sending thread, and written there while the peer's session allows it
// (ipcqt/sender_writes.h); otherwise it is posted to the transport. The
// owner's queue may run the delivery at once, on the Qt thread, inside its
// push().
//
// Destroying it (from any thread but blocking until the Qt thread has
// deleted the transport) drops the notifications that have not run yet.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "osapi/local_peer.h"
#include "interprocess/iipc_controller.h"
#include "ipcqt/sender_writes.h"
#include "ipcqt/sockets.h"

class QThread;

namespace ipcqt {
class Controller;
}

class ProxyController final : public interprocess::IIpcController {
public:
    ProxyController(std::string const& ownName, std::string const& installationId,
                    std::unique_ptr<common::ITaskQueue> queue, QThread* thread,
                    common::util::LocalPeerCheck peerCheck = common::util::isTrustedLocalPeer,
                    ipcqt::Limits limits = {}, interprocess::PeerAdmission admission = {});
    ~ProxyController() override;
    ProxyController(ProxyController const&) = delete;
    ProxyController& operator=(ProxyController const&) = delete;

    void startServer() override;
    void send(common::ApplicationType const& to, std::string const& json) override;
    void connectToService(std::string const& peerName) override;
    void disconnectApplication(common::ApplicationType const& peer) override;
    void reviewAdmissions() override;
    void disconnectAndStop() override;

private:
    // What waits in the inbox for one peer.
    struct Waiting {
        std::size_t messages = 0;
        std::size_t bytes = 0;
    };

    // Puts `notification` in the inbox, behind what waits there.
    void notify(std::function<void()> notification);
    // The same, under the inbox's lock; true when no delivery task is queued
    // yet and the caller must queue one (queueDeliveryTask) once it has let
    // go of the lock.
    bool enqueue(std::function<void()> notification);
    void queueDeliveryTask();
    // Qt thread: puts a message in the inbox; false when its peer already
    // has as much waiting as it may.
    bool receive(std::string const& peer, std::string message);
    // Owner's thread: tells the observers of everything in the inbox.
    void deliver();
    // Runs `operation` on the transport's thread.
    void post(std::function<void(ipcqt::Controller&)> operation);

    common::FmtLogger logger_;
    std::string ownName_;
    std::string installationId_;
    std::unique_ptr<common::ITaskQueue> queue_;
    ipcqt::SenderWrites writes_; // outlives the transport, which the destructor deletes
    ipcqt::Controller* transport_;

    std::mutex inboxMutex_; // guards the inbox
    std::vector<std::function<void()>> inbox_;
    std::map<std::string, Waiting> waiting_;
    bool deliveryQueued_ = false; // a task will deliver what the inbox holds
    // Cleared by the destructor: a notification that destroys this object
    // ends the delivery.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
