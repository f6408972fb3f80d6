/*
 * Implements ProxyController. The constructor builds the transport, moves it to the Qt thread, and
 * wires its signals and message handler into the inbox. Each public operation becomes a lambda
 * queued to the transport, so operations run on the Qt thread in call order. Events travel the
 * other way through notify() or receive(). Both append under inboxMutex_ and queue at most one
 * delivery task on the owner's queue, which deliver() empties.
 */
#include "ipcqt/proxy_controller.h"

#include <utility>

#include <QThread>

#include "interprocess/ipc_controller_factory.h"
#include "qtplatform/iqt_platform.h"
#include "ipcqt/controller.h"
#include "ipcqt/sockets.h"
#include "qtplatform/local_frames.h"

ProxyController::ProxyController(std::string const& ownName, std::string const& installationId,
                                 std::unique_ptr<common::ITaskQueue> queue, QThread* thread,
                                 common::util::LocalPeerCheck peerCheck, ipcqt::Limits limits,
                                 interprocess::PeerAdmission admission)
    : logger_("IpcController." + ownName),
      ownName_(ownName),
      installationId_(installationId),
      queue_(std::move(queue)),
      transport_(new ipcqt::Controller(QString::fromStdString(ownName), nullptr, writes_, std::move(peerCheck), limits,
                                        std::move(admission)))
{
    // moveToThread needs an object without a parent, hence the nullptr parent above. writes_ is
    // declared before transport_, so it exists when the transport takes its reference.
    transport_->moveToThread(thread);

    // These run on the Qt thread as the transport emits; they only copy and
    // queue.
    QObject::connect(
        transport_, &ipcqt::Controller::sessionEstablished, transport_,
        [this](QString const& peer) {
            // The QString is turned into UTF-8 on the Qt thread, so the queued notification holds
            // its own std::string.
            notify([this, peer = ipcqt::utf8(peer)] {
                notifyObservers(&interprocess::IIpcControllerClient::onIpcClientConnected, peer);
            });
        },
        Qt::DirectConnection);
    QObject::connect(
        transport_, &ipcqt::Controller::disconnected, transport_,
        [this](QString const& peer) {
            notify([this, peer = ipcqt::utf8(peer)] {
                notifyObservers(&interprocess::IIpcControllerClient::onIpcClientDisconnected, peer);
            });
        },
        Qt::DirectConnection);
    // receive() answering false makes the transport end that peer's session.
    transport_->setMessageHandler(
        [this](QString const& peer, std::string message) { return receive(ipcqt::utf8(peer), std::move(message)); });
}

ProxyController::~ProxyController()
{
    QThread* thread = transport_->thread();
    // Deleting here is direct when already on the transport's thread or when that thread is absent
    // or stopped. A blocking queued call from the transport's own thread would deadlock, which is
    // why that case is tested first.
    if (thread == QThread::currentThread() || !thread || !thread->isRunning())
        delete transport_;
    else
        QMetaObject::invokeMethod(
            transport_, [transport = transport_] { delete transport; }, Qt::BlockingQueuedConnection);
    // The transport is gone, so nothing is queued any more; what is queued
    // would reach an object on its way out.
    *alive_ = false;
    queue_->finish(common::EMPTY_TASK, true);
}

void ProxyController::notify(std::function<void()> notification)
{
    bool queueDelivery = false;
    {
        std::lock_guard lock(inboxMutex_);
        // Only the first notification after a delivery sees no task queued; the rest ride on that
        // task.
        queueDelivery = enqueue(std::move(notification));
    }
    if (queueDelivery)
        queueDeliveryTask();
}

bool ProxyController::enqueue(std::function<void()> notification)
{
    inbox_.push_back(std::move(notification));
    // std::exchange returns the old flag: three enqueues before a delivery return true, false,
    // false.
    return !std::exchange(deliveryQueued_, true);
}

void ProxyController::queueDeliveryTask()
{
    // Never under the inbox's lock: a queue may run the task before push()
    // returns, and the delivery takes that lock.
    queue_->push([this](bool&, std::size_t) { deliver(); }, std::chrono::milliseconds(0),
                 common::ITaskQueue::TaskPriority::Normal);
}

bool ProxyController::receive(std::string const& peer, std::string message)
{
    bool queueDelivery = false;
    {
        std::lock_guard lock(inboxMutex_);
        // operator[] creates a zeroed entry for a peer not seen since the last delivery.
        Waiting& waiting = waiting_[peer];
        // Checked before counting, so a message that would push the peer past either cap is
        // refused whole, not partly counted.
        if (waiting.messages + 1 > ipcqt::kMaxPendingMessages ||
            waiting.bytes + message.size() > ipcqt::kMaxPendingBytes) {
            logger_.warning("{}: {} messages ({} bytes) from it wait for this process already; closing the connection",
                            common::util::escapedForLog(peer), waiting.messages, waiting.bytes);
            // Nothing is queued for the refused message; the transport closes the session on
            // false.
            return false;
        }
        ++waiting.messages;
        waiting.bytes += message.size();
        // Messages share the inbox with connect and disconnect events, so observers see all of
        // them in the transport's order.
        queueDelivery = enqueue([this, from = common::FromString(peer), json = std::move(message)] {
            notifyObservers(&interprocess::IIpcControllerClient::onIpcClientMessageReceived, from, json);
        });
    }
    if (queueDelivery)
        queueDeliveryTask();
    return true;
}

void ProxyController::deliver()
{
    std::vector<std::function<void()>> notifications;
    {
        std::lock_guard lock(inboxMutex_);
        // Taking the whole inbox and resetting waiting_ and deliveryQueued_ in one locked step
        // means anything arriving later is counted afresh and queues a new task, even while this
        // batch runs.
        notifications.swap(inbox_);
        waiting_.clear();
        deliveryQueued_ = false;
    }
    // A local copy of the flag survives this object, so a notification that destroys it stops the
    // rest of the batch.
    const std::shared_ptr<bool> alive = alive_;
    for (auto const& notification : notifications) {
        if (!*alive)
            return;
        notification();
    }
}

void ProxyController::post(std::function<void(ipcqt::Controller&)> operation)
{
    // A queued invocation runs from the transport thread's event loop, even when called on that
    // thread, which keeps posted operations in order.
    QMetaObject::invokeMethod(
        transport_, [transport = transport_, operation = std::move(operation)] { operation(*transport); },
        Qt::QueuedConnection);
}

void ProxyController::startServer()
{
    // The path is computed on the caller's thread; the outcome returns through the inbox as one of
    // two events.
    post([this, path = interprocess::getSocketString(ownName_, installationId_)](ipcqt::Controller& transport) {
        const auto event = transport.startServer(QString::fromStdString(path))
                               ? &interprocess::IIpcControllerClient::onIpcServerListening
                               : &interprocess::IIpcControllerClient::onIpcServerListenFailed;
        notify([this, event, path] { notifyObservers(event, path); });
    });
}

void ProxyController::send(common::ApplicationType const& to, std::string const& json)
{
    // Encoding happens on the sending thread; a message too large for a frame yields nothing and
    // is dropped with an error.
    auto frame = localsocket::encodeFrame(json);
    if (!frame) {
        logger_.error("{}: Message of {} bytes is over the limit of {}; dropped", common::ToString(to), json.size(),
                      ipcqt::kMaxFrameBytes);
        return;
    }
    const std::string peer = common::ToString(to);
    // Capturing peer by reference works because SenderWrites::send calls the callback before it
    // returns. The session id it passes is kAnySession for a whole frame, or a specific session
    // for the rest of a partly written one.
    const bool written = writes_.send(peer, std::move(*frame), [this, &peer](QByteArray bytes, std::uint64_t session) {
        post([peer = QString::fromStdString(peer), bytes = std::move(bytes), session](ipcqt::Controller& transport) {
            transport.sendMessage(peer, bytes, session);
        });
    });
    // Only a frame written whole on this thread is traced here.
    if (written && logger_.isEnabled(common::LogLevel::trace))
        logger_.trace("{}: Send message: {}", common::util::escapedForLog(peer), common::util::escapedForLog(json));
}

void ProxyController::connectToService(std::string const& peerName)
{
    post([peer = QString::fromStdString(peerName),
          path = QString::fromStdString(interprocess::getSocketString(peerName, installationId_))](
             ipcqt::Controller& transport) { transport.connectToServer(peer, path); });
}

void ProxyController::disconnectApplication(common::ApplicationType const& peer)
{
    post([peer = QString::fromStdString(common::ToString(peer))](ipcqt::Controller& transport) {
        transport.disconnectApplication(peer);
    });
}

void ProxyController::reviewAdmissions()
{
    post([](ipcqt::Controller& transport) { transport.reviewAdmissions(); });
}

void ProxyController::disconnectAndStop()
{
    post([](ipcqt::Controller& transport) { transport.disconnectAndStop(); });
}

namespace interprocess {

std::unique_ptr<IIpcController> createIpcController(IQtPlatform const& platform, std::string const& ownName,
                                                    std::string const& installationId,
                                                    std::unique_ptr<common::ITaskQueue> queue)
{
    // This overload uses the default peer check, limits and admission.
    return std::make_unique<ProxyController>(ownName, installationId, std::move(queue), platform.qtThread());
}

std::unique_ptr<IIpcController> createIpcController(IQtPlatform const& platform, std::string const& ownName,
                                                    std::string const& installationId,
                                                    std::unique_ptr<common::ITaskQueue> queue,
                                                    PeerAdmission admission)
{
    return std::make_unique<ProxyController>(ownName, installationId, std::move(queue), platform.qtThread(),
                                             common::util::isTrustedLocalPeer, ipcqt::Limits{}, std::move(admission));
}

} // namespace interprocess
