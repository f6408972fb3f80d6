/*
 * Builds the platform's web, UDP and local sockets, local socket server and file watcher for a
 * given Qt thread; the web socket and file watcher each also take a named task queue from the
 * scheduler. The web socket, local socket and local socket server come back in owning pointers
 * with a custom deleter. That deleter resets the object's event handlers and then calls
 * deleteLater, so the object is destroyed by the event loop of the thread it lives on.
 */
#include "qtplatform/platform_sockets.h"

#include <utility>

#include "common/taskscheduler/itask_scheduler.h"
#include "filewatcher/file_watcher.h"
#include "localsocket/local_socket.h"
#include "localsocket/local_socket_server.h"
#include "udp/udp_socket.h"
#include "websocket/websocket.h"

namespace qtplatform {

IWebSocket::Ptr createWebSocket(QThread* qtThread, std::shared_ptr<ProxyAuthenticator> proxyAuthenticator,
                                common::ITaskScheduler& scheduler)
{
    auto* webSocket = new WebSocket(qtThread, std::move(proxyAuthenticator),
                                    scheduler.getTaskQueue("QtCorePlatform::WebSocket"));
    // The handlers are reset before deleteLater, because the object stays alive until its thread's
    // event loop deletes it.
    return IWebSocket::Ptr(webSocket, [](IWebSocket* released) {
        released->resetEventHandlers();
        static_cast<WebSocket*>(released)->deleteLater();
    });
}

// A plain shared_ptr: the UDP socket is deleted with delete when its last owner lets go, on that
// owner's thread, not through deleteLater.
std::shared_ptr<IUdpSocket> createUdpSocket(QThread* qtThread)
{
    return std::make_shared<UdpSocket>(qtThread);
}

ILocalSocket::Ptr createLocalSocket(QThread* qtThread, std::chrono::milliseconds reconnectInterval)
{
    return ILocalSocket::Ptr(new LocalSocket(qtThread, reconnectInterval), [](ILocalSocket* released) {
        released->resetEventHandlers();
        static_cast<LocalSocket*>(released)->deleteLater();
    });
}

ILocalSocketServer::Ptr createLocalSocketServer(QThread* qtThread, std::string const& name)
{
    return ILocalSocketServer::Ptr(new LocalSocketServer(qtThread, name), [](ILocalSocketServer* released) {
        released->resetEventHandlers();
        static_cast<LocalSocketServer*>(released)->deleteLater();
    });
}

// A unique_ptr with the default deleter, so the watcher is destroyed on whichever thread releases
// it.
std::unique_ptr<IFileWatcher> createFileWatcher(QThread* qtThread, boost::filesystem::path const& directory,
                                                IFileWatcher::Callback callback, common::ITaskScheduler& scheduler)
{
    return std::make_unique<FileWatcher>(qtThread, directory, std::move(callback),
                                         scheduler.getTaskQueue("QtCorePlatform::FileWatcher"));
}

} // namespace qtplatform
