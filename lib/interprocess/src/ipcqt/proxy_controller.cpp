#include "ipcqt/proxy_controller.h"

#include <QThread>

#include "interprocess/ipc_controller_factory.h"
#include "qtplatform/iqt_platform.h"
#include "ipcqt/controller.h"
#include "ipcqt/sockets.h"
#include "qtplatform/local_frames.h"

ProxyController::ProxyController(std::string const& ownName, std::string const& installationId,
                                 std::unique_ptr<common::ITaskQueue> queue, QThread* thread,
                                 common::util::LocalPeerCheck peerCheck)
    : logger_("IpcController." + ownName),
      ownName_(ownName),
      installationId_(installationId),
      queue_(std::move(queue)),
      transport_(new ipcqt::Controller(QString::fromStdString(ownName), nullptr, std::move(peerCheck)))
{
    transport_->moveToThread(thread);

    // These run on the Qt thread as the transport emits; they only copy and
    // queue.
    QObject::connect(
        transport_, &ipcqt::Controller::sessionEstablished, transport_,
        [this](QString const& peer) {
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
    transport_->setMessageHandler([this](QString const& peer, std::string message) {
        notify([this, from = common::FromString(ipcqt::utf8(peer)), json = std::move(message)] {
            notifyObservers(&interprocess::IIpcControllerClient::onIpcClientMessageReceived, from, json);
        });
    });
}

ProxyController::~ProxyController()
{
    QThread* thread = transport_->thread();
    if (thread == QThread::currentThread() || !thread || !thread->isRunning())
        delete transport_;
    else
        QMetaObject::invokeMethod(
            transport_, [transport = transport_] { delete transport; }, Qt::BlockingQueuedConnection);
    // The transport is gone, so nothing is queued any more; what is queued
    // would reach an object on its way out.
    queue_->finish(common::EMPTY_TASK, true);
}

void ProxyController::notify(std::function<void()> notification)
{
    queue_->push([notification = std::move(notification)](bool&, std::size_t) { notification(); },
                 std::chrono::milliseconds(0), common::ITaskQueue::TaskPriority::Normal);
}

void ProxyController::post(std::function<void(ipcqt::Controller&)> operation)
{
    QMetaObject::invokeMethod(
        transport_, [transport = transport_, operation = std::move(operation)] { operation(*transport); },
        Qt::QueuedConnection);
}

void ProxyController::startServer()
{
    post([this, path = interprocess::getSocketString(ownName_, installationId_)](ipcqt::Controller& transport) {
        const auto event = transport.startServer(QString::fromStdString(path))
                               ? &interprocess::IIpcControllerClient::onIpcServerListening
                               : &interprocess::IIpcControllerClient::onIpcServerListenFailed;
        notify([this, event, path] { notifyObservers(event, path); });
    });
}

void ProxyController::send(common::ApplicationType const& to, std::string const& json)
{
    auto frame = localsocket::encodeFrame(json);
    if (!frame) {
        logger_.error("{}: Message of {} bytes is over the limit of {}; dropped", common::ToString(to), json.size(),
                      ipcqt::kMaxFrameBytes);
        return;
    }
    post([peer = QString::fromStdString(common::ToString(to)), frame = std::move(*frame)](ipcqt::Controller& transport) {
        transport.sendMessage(peer, frame);
    });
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

void ProxyController::disconnectAndStop()
{
    post([](ipcqt::Controller& transport) { transport.disconnectAndStop(); });
}

namespace interprocess {

std::unique_ptr<IIpcController> createIpcController(IQtPlatform const& platform, std::string const& ownName,
                                                    std::string const& installationId,
                                                    std::unique_ptr<common::ITaskQueue> queue)
{
    return std::make_unique<ProxyController>(ownName, installationId, std::move(queue), platform.qtThread());
}

} // namespace interprocess
