#pragma once
// The factories of the network platform's sockets and watchers. Each object
// is made on the calling thread and moved to the platform's Qt thread; the
// returned owner decides its life. Every object must be released while the
// Qt thread still runs, before the platform goes.
//
// Results that the owner receives as tasks travel on a queue of the object's
// own, requested from the scheduler: "QtCorePlatform::WebSocket" for a
// WebSocket, "QtCorePlatform::FileWatcher" for a watcher. Local sockets and
// servers call their handlers on the Qt thread.

#include <chrono>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "qtplatform/ifile_watcher.h"
#include "qtplatform/ilocal_socket.h"
#include "qtplatform/ilocal_socket_server.h"
#include "qtplatform/iudp_socket.h"
#include "qtplatform/iwebsocket.h"

class ProxyAuthenticator;
class QThread;

namespace common {
class ITaskScheduler;
}

namespace qtplatform {

// The WebSocket keeps the authenticator (the process's one) for its life.
IWebSocket::Ptr createWebSocket(QThread* qtThread, std::shared_ptr<ProxyAuthenticator> proxyAuthenticator,
                                common::ITaskScheduler& scheduler);

// Released when its last holder lets go; datagrams written before still go out.
std::shared_ptr<IUdpSocket> createUdpSocket(QThread* qtThread);

// `reconnectInterval`: how long the client waits between attempts to reach
// its server.
ILocalSocket::Ptr createLocalSocket(QThread* qtThread,
                                    std::chrono::milliseconds reconnectInterval = std::chrono::milliseconds(3000));

// `name` (UTF-8): a path, or a name in the system's temporary folder.
ILocalSocketServer::Ptr createLocalSocketServer(QThread* qtThread, std::string const& name);

// The first look at the directory is taken before this returns. Destroy the
// watcher on the owner's thread.
std::unique_ptr<IFileWatcher> createFileWatcher(QThread* qtThread, boost::filesystem::path const& directory,
                                                IFileWatcher::Callback callback, common::ITaskScheduler& scheduler);

} // namespace qtplatform
