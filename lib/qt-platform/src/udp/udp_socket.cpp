#include "udp/udp_socket.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>

#include "common/util/assertion.h"
#include "qtcoreplatform/application_thread.h"

namespace {

Q_LOGGING_CATEGORY(UdpSocketLog, "UdpSocket", QtDebugMsg)

} // namespace

void UdpSocket::DeferredDelete::operator()(QUdpSocket* socket) const
{
    deleteOnItsThread(socket);
}

UdpSocket::UdpSocket(QThread* qtThread)
{
    BOOST_ASSERT_MSG(qtThread, "Thread should not be null");
    socket_.reset(new QUdpSocket());
    // The process's application proxy (an HTTP proxy that a WebSocket or a
    // query chose) carries no datagrams; they go straight to the network.
    socket_->setProxy(QNetworkProxy::NoProxy);
    socket_->moveToThread(qtThread);
}

void UdpSocket::writeDatagram(std::span<const std::uint8_t> data, std::string const& host, std::uint16_t port)
{
    // A numeric address only, up to a NUL if there is one. The null address
    // of anything else would reach this machine, so nothing is sent.
    QHostAddress const address(QString::fromUtf8(host.c_str()));
    if (address.isNull()) {
        qCCritical(UdpSocketLog) << "UDP socket write error occurred: " << "not a numeric host address:"
                                 << QString::fromUtf8(host.c_str());
        return;
    }
    QByteArray bytes(reinterpret_cast<char const*>(data.data()), static_cast<int>(data.size()));
    QUdpSocket* const socket = socket_.get();
    bool const posted = QMetaObject::invokeMethod(
        socket,
        [socket, bytes = std::move(bytes), address, port] {
            if (socket->writeDatagram(bytes, address, port) == -1)
                qCCritical(UdpSocketLog) << "UDP socket write error occurred: " << socket->errorString();
        },
        Qt::QueuedConnection);
    if (!posted)
        qCCritical(UdpSocketLog) << "failed to call writeDatagram";
}
