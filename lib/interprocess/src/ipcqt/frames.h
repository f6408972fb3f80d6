#pragma once
// The frames of the interprocess transport, in both directions: one QString
// as QDataStream writes it by default (Qt 5.15, big-endian), that is a 32-bit
// byte count (0xFFFFFFFF: a null string, nothing follows) and the text as
// UTF-16 big-endian code units. No other header, type or terminator.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <QLocalSocket>
#include <QString>

class QDataStream;

namespace ipcqt {

// Frames longer than this are neither sent nor accepted.
inline constexpr std::uint32_t kMaxFrameBytes = 16 * 1024 * 1024;

// The bytes `text` takes in a frame, behind the count.
inline std::size_t frameBytes(QString const& text)
{
    return static_cast<std::size_t>(text.size()) * 2;
}

// Whether `text` fits one frame.
bool fitsFrame(QString const& text);

// Writes `text` as one frame and flushes the socket at once. The caller has
// checked fitsFrame().
void writeToSocket(QLocalSocket* socket, QString const& text);

// One complete frame from the stream, or nothing when the stream holds no
// complete frame yet: the incomplete bytes stay in the device and are read
// again, whole, by a later call. A byte count over kMaxFrameBytes or an odd
// one leaves the stream's status ReadCorruptData: the connection cannot be
// trusted any more.
std::optional<QString> readFromSocket(QDataStream& stream);

// The enumerator's name ("PeerClosedError", ...), "<UNKNOWN>" for other values.
std::string errorName(QLocalSocket::LocalSocketError error);

// UTF-8 for logs and the owner.
inline std::string utf8(QString const& text)
{
    return text.toStdString();
}

} // namespace ipcqt
