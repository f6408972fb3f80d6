// The byte stream of one local-socket connection, in pieces. The first byte
// seeds where the stream is cut; however it is cut, the reader must find the
// same texts and the same end as when it gets the stream in one piece.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qtplatform/local_frames.h"

namespace {

struct Outcome {
    std::vector<QString> texts;
    localsocket::FrameReader::Result result = localsocket::FrameReader::Result::Ok;
    int pending = 0;
};

Outcome readInPieces(QByteArray const& stream, std::uint8_t seed)
{
    Outcome outcome;
    localsocket::FrameReader reader;
    int position = 0;
    std::uint32_t state = seed | 1u;
    while (position < stream.size() && outcome.result == localsocket::FrameReader::Result::Ok) {
        state = state * 1103515245u + 12345u; // cut sizes from 1 to 64 bytes, or all at once
        int const piece = seed == 0 ? stream.size() : 1 + static_cast<int>((state >> 16) % 64);
        outcome.result = reader.read(stream.mid(position, piece),
                                     [&](QString const& text) { outcome.texts.push_back(text); });
        position += piece;
    }
    outcome.pending = reader.pending();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    QByteArray const stream(reinterpret_cast<char const*>(data + 1), static_cast<int>(size - 1));
    auto const whole = readInPieces(stream, 0);
    auto const pieces = readInPieces(stream, data[0]);
    if (whole.result != pieces.result || whole.texts != pieces.texts
        || (whole.result == localsocket::FrameReader::Result::Ok && whole.pending != pieces.pending))
        std::abort();
    for (auto const& text : whole.texts)
        if (localsocket::encodeFrame(text).isEmpty())
            std::abort(); // a text read from a frame always fits one
    return 0;
}
