// The platform's factory of UDP sockets.

#include "qtcoreplatform/qt_core_platform_private.h"
#include "udp/udp_socket.h"

std::shared_ptr<IUdpSocket> QtCorePlatform::createUdpSocket() const
{
    return std::make_shared<UdpSocket>(d_->applicationThread.thread());
}
