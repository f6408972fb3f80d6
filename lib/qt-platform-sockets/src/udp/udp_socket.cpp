/*
 * Sends UDP datagrams through a QUdpSocket that lives on a given Qt thread. writeDatagram queues
 * the actual send onto that thread and only logs failures. DeferredDelete releases the socket with
 * deleteLater, so its deletion also happens in that thread's event loop.
 */
#include "udp/udp_socket.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QThread>
#include <QUdpSocket>

#include "common/util/assertion.h"

namespace {

QLoggingCategory const& UdpSocketLog()
{
    static QLoggingCategory const category("UdpSocket", QtDebugMsg);
    return category;
}

} // namespace

void UdpSocket::DeferredDelete::operator()(QUdpSocket* socket) const
{
    socket->deleteLater();
}

UdpSocket::UdpSocket(QThread* qtThread)
{
    BOOST_ASSERT_MSG(qtThread, "Thread should not be null");
    socket_.reset(new QUdpSocket());
    socket_->moveToThread(qtThread);
}

void UdpSocket::writeDatagram(std::span<const std::uint8_t> data, std::string const& host, std::uint16_t port)
{
    // Copies the bytes, so the queued send does not depend on the caller's buffer after this
    // returns.
    QByteArray bytes(reinterpret_cast<char const*>(data.data()), static_cast<int>(data.size()));
    // A numeric address only, up to a NUL if there is one; anything else
    // gives the null address and the send fails.
    QHostAddress const address(QString::fromUtf8(host.c_str()));
    QUdpSocket* const socket = socket_.get();
    // Returns before the datagram is sent; false means the call could not be queued at all.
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
