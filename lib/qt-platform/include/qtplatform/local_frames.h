#pragma once
// The frames of every local socket of the program: the platform's clients and
// servers (ilocal_socket.h, ilocal_socket_server.h), the interprocess
// transport built on the platform (lib/interprocess) and the logger process's
// log socket server. A frame is a QString as QDataStream writes it: a 32-bit
// big-endian byte count (0xFFFFFFFF: a null text), then the text as UTF-16
// big-endian code units. The limits are those of ilocal_socket.h, for all.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include "qtplatform/ilocal_socket.h"

class QLocalSocket;

namespace localsocket {

// The bytes `text` takes in a frame, behind the count.
inline std::size_t frameBytes(QString const& text)
{
    return static_cast<std::size_t>(text.size()) * 2;
}

// Whether `text` fits one frame (kMaxFrameBytes).
inline bool fitsFrame(QString const& text)
{
    return frameBytes(text) <= kMaxFrameBytes;
}

// One frame; an empty QByteArray when the text does not fit a frame. A null
// text is written with the count 0, as an empty one.
QByteArray encodeFrame(QString const& text);

// `message` (UTF-8) for a frame; nothing, with an error line in `category`,
// when it would not fit one.
std::optional<QString> textForFrame(std::string const& message, QLoggingCategory const& category);

// Cuts the byte stream of one connection into texts. Bytes may come in
// pieces of any size: an incomplete frame waits for the rest.
class FrameReader {
public:
    enum class Result {
        Ok,
        Oversized, // a count above kMaxFrameBytes
        OddLength, // a count that is not a whole number of code units
    };

    // Keeps `bytes` behind what came before.
    void append(QByteArray const& bytes);
    // The text of the next complete frame (a null QString for a null text);
    // nothing when no complete frame is kept, or when the next one is
    // malformed: error() then tells how, the reader keeps nothing and the
    // connection cannot be trusted any more.
    std::optional<QString> next();
    Result error() const { return error_; }

    // Appends `bytes` and hands every complete non-empty text to `onText`, in
    // order. After anything but Ok the stream cannot be trusted: the reader
    // keeps nothing and the connection should be dropped.
    Result read(QByteArray const& bytes, std::function<void(QString const& text)> const& onText);

    // Forgets a partial frame and an error (a new connection begins).
    void clear();
    // Bytes of an incomplete frame kept so far.
    int pending() const { return buffer_.size() - offset_; }

private:
    QByteArray buffer_;
    int offset_ = 0; // where the next frame starts in buffer_
    Result error_ = Result::Ok;
};

// Reads what `socket` has brought through `reader` and hands every complete
// non-empty text to `onText`, in order. A malformed frame is reported to
// `category` (naming `peer` when given) and drops the connection: false then.
bool readFrames(QLocalSocket& socket, FrameReader& reader, std::function<void(QString const& text)> const& onText,
                QLoggingCategory const& category, QString const& peer = {});

} // namespace localsocket
