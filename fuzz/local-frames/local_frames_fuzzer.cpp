// The byte stream of one local-socket connection, in pieces. The first byte
// seeds where the stream is cut; however it is cut, the reader must find the
// same texts and the same end as when it gets the stream in one piece, and
// every text it finds must come back the same through its own frame.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qtplatform/local_frames.h"

namespace {

struct Outcome {
    std::vector<std::string> texts;
    localsocket::FrameReader::Result result = localsocket::FrameReader::Result::Ok;
    std::size_t pending = 0;
};

Outcome readInPieces(std::string_view stream, std::uint8_t seed)
{
    Outcome outcome;
    localsocket::FrameReader reader;
    std::size_t position = 0;
    std::uint32_t state = seed | 1u;
    while (position < stream.size() && reader.error() == localsocket::FrameReader::Result::Ok) {
        state = state * 1103515245u + 12345u; // cut sizes from 1 to 64 bytes, or all at once
        std::size_t const piece = seed == 0 ? stream.size() : 1 + (state >> 16) % 64;
        reader.append(stream.substr(position, piece));
        position += piece;
        while (auto text = reader.next())
            outcome.texts.push_back(std::move(*text));
    }
    outcome.result = reader.error();
    outcome.pending = reader.pending();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view const stream(reinterpret_cast<char const*>(data + 1), size - 1);
    auto const whole = readInPieces(stream, 0);
    auto const pieces = readInPieces(stream, data[0]);
    if (whole.result != pieces.result || whole.texts != pieces.texts
        || (whole.result == localsocket::FrameReader::Result::Ok && whole.pending != pieces.pending))
        std::abort();
    for (auto const& text : whole.texts) {
        auto const frame = localsocket::encodeFrame(text);
        if (!frame)
            std::abort(); // a text read from a frame always fits one
        localsocket::FrameReader again;
        again.append(std::string_view(frame->constData(), static_cast<std::size_t>(frame->size())));
        auto const back = again.next();
        if (!back || *back != text || again.pending() != 0)
            std::abort();
    }
    return 0;
}
