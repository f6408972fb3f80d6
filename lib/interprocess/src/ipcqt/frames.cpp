/*
 * Implements the frame helpers declared in frames.h, on top of QDataStream's own QString encoding.
 * Reading first peeks at the 32-bit count, so an oversized frame is refused before its body is
 * buffered, and then reads inside a stream transaction.
 */
#include "ipcqt/frames.h"

#include <QDataStream>
#include <QtEndian>

namespace ipcqt {

namespace {
constexpr std::uint32_t kNullString = 0xFFFFFFFF;
constexpr int kCountBytes = 4;
} // namespace

bool fitsFrame(QString const& text)
{
    // A 10-character text takes 20 bytes, so at most 8,388,608 UTF-16 code units fit the 16 MiB
    // limit.
    return frameBytes(text) <= kMaxFrameBytes;
}

void writeToSocket(QLocalSocket* socket, QString const& text)
{
    QDataStream stream(socket);
    stream << text;
    // Flushing writes what the socket takes now instead of waiting for the next event-loop pass.
    socket->flush();
}

std::optional<QString> readFromSocket(QDataStream& stream)
{
    if (stream.atEnd())
        return std::nullopt;
    // Look at the count before reading: a frame over the limit is refused
    // without waiting for (and keeping) its bytes.
    const QByteArray count = stream.device()->peek(kCountBytes);
    // With fewer than 4 bytes buffered the check is skipped, and the transaction below fails until
    // more arrives.
    if (count.size() == kCountBytes) {
        const auto bytes = qFromBigEndian<quint32>(count.constData());
        // 0xFFFFFFFF, a null string, passes even though it exceeds the limit; a count of
        // 16,777,217 is refused.
        if (bytes != kNullString && bytes > kMaxFrameBytes) {
            stream.setStatus(QDataStream::ReadCorruptData);
            return std::nullopt;
        }
    }
    stream.startTransaction();
    QString text;
    stream >> text;
    if (!stream.commitTransaction())
        return std::nullopt;
    return text;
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
    // Reached for any value outside the listed enumerators, since the switch has no default.
    return "<UNKNOWN>";
}

} // namespace ipcqt
