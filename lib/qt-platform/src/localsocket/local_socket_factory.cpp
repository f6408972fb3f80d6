// The platform's factories of local socket clients and servers.

#include "localsocket/local_socket.h"
#include "localsocket/local_socket_server.h"
#include "qtcoreplatform/qt_core_platform_private.h"

// Wraps the new client in the platform's handle through handOutQtObject; the client is created
// here on the caller's thread and is given qtThread to run on.
ILocalSocket::Ptr makeLocalSocket(QThread* qtThread, std::chrono::milliseconds reconnectInterval,
                                  std::chrono::milliseconds stalledFrameTimeout)
{
    return handOutQtObject<ILocalSocket>(new LocalSocket(qtThread, reconnectInterval, stalledFrameTimeout));
}

ILocalSocketServer::Ptr makeLocalSocketServer(QThread* qtThread, std::string const& name, localsocket::Limits limits)
{
    return handOutQtObject<ILocalSocketServer>(new LocalSocketServer(qtThread, name, limits));
}

// Every client the platform creates runs on its application thread, retries every
// kLocalSocketReconnectInterval (3000 ms) and keeps the default stalled-frame time-out from
// Limits.
ILocalSocket::Ptr QtCorePlatform::createLocalSocket() const
{
    return makeLocalSocket(d_->applicationThread.thread(), kLocalSocketReconnectInterval);
}

// The server likewise runs on the application thread, with default-constructed Limits.
ILocalSocketServer::Ptr QtCorePlatform::createLocalSocketServer(std::string const& name) const
{
    return makeLocalSocketServer(d_->applicationThread.thread(), name);
}
