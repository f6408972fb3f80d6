#include "ipcqt/sockets.h"

#include <sys/socket.h>

namespace ipcqt {

namespace {
// Room for a message of a few megabytes (the system may allow less).
constexpr int kSendBufferBytes = 4 * 1024 * 1024;
} // namespace

void enlargeSendBuffer(QLocalSocket* socket)
{
    int size = kSendBufferBytes;
    // Cut to the system's maximum; the default buffer stays when refused.
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void writeFrame(QLocalSocket* socket, QByteArray const& frame)
{
    // While the socket holds nothing back, the system takes what it has room
    // for straight from the frame; only the rest is copied into the socket's
    // buffer, to go as the peer reads.
    qint64 sent = 0;
    if (socket->bytesToWrite() == 0 && socket->state() == QLocalSocket::ConnectedState) {
        ssize_t const taken = ::send(static_cast<int>(socket->socketDescriptor()), frame.constData(),
                                     static_cast<std::size_t>(frame.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (taken > 0)
            sent = taken;
    }
    if (sent < frame.size())
        socket->write(frame.constData() + sent, frame.size() - sent);
    socket->flush();
}
std::string errorName(QLocalSocket::LocalSocketError error)
{
    switch (error) {
    case QLocalSocket::UnknownSocketError:
        return "UnknownSocketError";
    case QLocalSocket::ConnectionRefusedError:
        return "ConnectionRefusedError";
    case QLocalSocket::PeerClosedError:
        return "PeerClosedError";
    case QLocalSocket::ServerNotFoundError:
        return "ServerNotFoundError";
    case QLocalSocket::SocketAccessError:
        return "SocketAccessError";
    case QLocalSocket::SocketResourceError:
        return "SocketResourceError";
    case QLocalSocket::SocketTimeoutError:
        return "SocketTimeoutError";
    case QLocalSocket::DatagramTooLargeError:
        return "DatagramTooLargeError";
    case QLocalSocket::ConnectionError:
        return "ConnectionError";
    case QLocalSocket::UnsupportedSocketOperationError:
        return "UnsupportedSocketOperationError";
    case QLocalSocket::OperationError:
        return "OperationError";
    }
    return "<UNKNOWN>";
}

} // namespace ipcqt
