#pragma once
// What the transport's pieces share about their sockets. A frame is one text
// in the frames of every local socket of the program
// (qtplatform/local_frames.h): no other header, type or terminator; the
// first frame of a connection is the connecting side's endpoint name. The
// limits are the platform's local-socket limits. Messages travel as their
// frames: a message is converted once, where it is sent, and once, as its
// frame is read.

#include <chrono>
#include <string>

#include <QByteArray>
#include <QLocalSocket>
#include <QString>

#include "common/util/strings.h"
#include "qtplatform/ilocal_socket.h"
#include "qtplatform/local_server_rules.h"

namespace ipcqt {

using localsocket::kMaxFrameBytes;
using localsocket::kMaxPendingBytes;
using localsocket::kMaxPendingMessages;

// What an endpoint grants its peers before it closes their connections:
// those of every local server, and a time for a new connection to send its
// name.
struct Limits : localsocket::Limits {
    std::chrono::milliseconds handshakeTimeout{5000};
};

// Writes `frame` and flushes the socket at once.
void writeFrame(QLocalSocket* socket, QByteArray const& frame);

// Asks the system for a send buffer that takes a message of a few megabytes
// whole (as far as the system allows), so that a large message goes out in
// one write instead of waiting for the peer to read piece by piece.
void enlargeSendBuffer(QLocalSocket* socket);

// The enumerator's name ("PeerClosedError", ...), "<UNKNOWN>" for other
// values. (QLocalSocket's errors have no QMetaEnum.)
std::string errorName(QLocalSocket::LocalSocketError error);

// UTF-8 for the owner.
inline std::string utf8(QString const& text)
{
    return text.toStdString();
}

// A text a peer chose (its name, above all) as a log line may hold it: a
// newline in it must not start a line of its own.
inline std::string loggable(QString const& text)
{
    return common::util::escapedForLog(text.toStdString());
}

} // namespace ipcqt
