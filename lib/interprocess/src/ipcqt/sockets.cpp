#include "ipcqt/sockets.h"

namespace ipcqt {

void writeFrame(QLocalSocket* socket, QByteArray const& frame)
{
    socket->write(frame);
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
