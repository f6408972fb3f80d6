#pragma once
// The frames of the local sockets: a 32-bit big-endian byte count
// (0xFFFFFFFF: a null text), then the text as UTF-16 big-endian code units.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

namespace localsocket {

// One frame; an empty QByteArray when the text does not fit a frame
// (more than kMaxFrameBytes).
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

    // Appends `bytes` and hands every complete non-empty text to `onText`, in
    // order. After anything but Ok the stream cannot be trusted: the reader
    // keeps nothing and the connection should be dropped.
    Result read(QByteArray const& bytes, std::function<void(QString const& text)> const& onText);

    // Forgets a partial frame (a new connection begins).
    void clear() { buffer_.clear(); }
    // Bytes of an incomplete frame kept so far.
    int pending() const { return buffer_.size(); }

private:
    QByteArray buffer_;
};

} // namespace localsocket
