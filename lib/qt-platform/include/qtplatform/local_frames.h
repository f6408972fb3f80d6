#pragma once
// The frames of every local socket of the program: the platform's clients and
// servers (ilocal_socket.h, ilocal_socket_server.h), the interprocess
// transport built on the platform (lib/interprocess) and the logger process's
// log socket server. A frame is a QString as QDataStream writes it: a 32-bit
// big-endian byte count (0xFFFFFFFF: a null text), then the text as UTF-16
// big-endian code units. The limits are those of ilocal_socket.h, for all.
//
// The program holds its texts as UTF-8. A text is converted once on its way
// out (UTF-8 straight into the frame's units) and once on its way in (the
// frame's units straight into UTF-8, as the bytes arrive); invalid UTF-8 and
// unpaired surrogates come out as Qt's own conversions make them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>
#include <fmt/core.h>

#include "qtplatform/ilocal_socket.h"

class QIODevice;
class QLocalSocket;
class QLoggingCategory;

namespace localsocket {

// The frame of the UTF-8 text `text`; nothing when its units would not fit a
// frame (kMaxFrameBytes).
std::optional<QByteArray> encodeFrame(std::string_view text);

// The frame of `text`, or nothing with an error line in `category` when it
// does not fit one.
std::optional<QByteArray> frameFor(std::string_view text, QLoggingCategory const& category);

// The bytes of a frame's text, behind the count.
inline std::size_t textBytes(QByteArray const& frame)
{
    return frame.size() > 4 ? static_cast<std::size_t>(frame.size()) - 4 : 0;
}

// A frame's text in a log line, converted only when the line is written.
struct FrameText {
    QByteArray const& frame;
};

// Cuts the byte stream of one connection into texts (UTF-8). Each byte is
// looked at once: a frame's units are converted as they arrive, into the
// text that is handed out when the frame is complete. Bytes may come in
// pieces of any size; an incomplete frame waits for the rest (pending()
// tells how much of it is here, for an owner that gives up on a frame that
// stays incomplete).
class FrameReader {
public:
    enum class Result {
        Ok,
        Oversized, // a count above kMaxFrameBytes
        OddLength, // a count that is not a whole number of code units
    };

    // Reads all that `device` has waiting, through a buffer the reader keeps.
    void readFrom(QIODevice& device);
    // Takes `bytes` behind what came before.
    void append(std::string_view bytes);

    // The next complete text (a null text comes out empty); nothing when no
    // complete frame is here, or after a malformed one: error() then tells
    // how, the reader keeps nothing more and the connection cannot be trusted
    // any more. Texts complete before the malformed frame still come out.
    std::optional<std::string> next();
    Result error() const { return error_; }

    // Forgets a partial frame, the texts not taken and an error (a new
    // connection begins).
    void clear();
    // Bytes of the incomplete frame received so far (with its count).
    std::size_t pending() const { return pending_; }

private:
    void consume(unsigned char const* bytes, std::size_t size);
    void takeUnits(unsigned char const* bytes, std::size_t size);
    void finishFrame();

    std::deque<std::string> complete_;
    Result error_ = Result::Ok;
    // The frame on its way.
    unsigned char count_[4]{};
    std::size_t countBytes_ = 0;    // of the count received
    std::uint32_t bodyLeft_ = 0;    // bytes of units still to come
    std::size_t pending_ = 0;       // bytes of this frame received
    std::string text_;              // its units so far, as UTF-8
    int oddByte_ = -1;              // the first byte of a unit split between pieces
    char16_t highSurrogate_ = 0;    // waiting for its low half
    std::string buffer_;            // what readFrom() reads into
};

// Reads what `socket` has brought through `reader` and hands every complete
// non-empty text to `onText`, in order. A malformed frame is reported to
// `category` (naming `peer` when given) and drops the connection: false then.
bool readFrames(QLocalSocket& socket, FrameReader& reader, std::function<void(std::string text)> const& onText,
                QLoggingCategory const& category, QString const& peer = {});

} // namespace localsocket

template <>
struct fmt::formatter<localsocket::FrameText> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::appender format(localsocket::FrameText const& text, fmt::format_context& ctx) const;
};
