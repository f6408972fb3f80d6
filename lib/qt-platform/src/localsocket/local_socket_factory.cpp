// The platform's factories of local socket clients and servers.

#include "localsocket/local_socket.h"
#include "localsocket/local_socket_server.h"
#include "qtcoreplatform/qt_core_platform_private.h"

ILocalSocket::Ptr makeLocalSocket(QThread* qtThread, std::chrono::milliseconds reconnectInterval)
{
    return handOutQtObject<ILocalSocket>(new LocalSocket(qtThread, reconnectInterval));
}

ILocalSocket::Ptr QtCorePlatform::createLocalSocket() const
{
    return makeLocalSocket(d_->applicationThread.thread(), kLocalSocketReconnectInterval);
}

ILocalSocketServer::Ptr QtCorePlatform::createLocalSocketServer(std::string const& name) const
{
    return handOutQtObject<ILocalSocketServer>(new LocalSocketServer(d_->applicationThread.thread(), name));
}
