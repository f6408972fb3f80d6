// What the technician's side sends the media library: a signalling text
// (offer, answer), and the message stream of the connection (Hello, Welcome,
// Video, ...) in pieces. What reads must write back to what reads the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "wendrix/wire.h"

namespace wire = wendrix::wire;

namespace {

void readSignalling(std::string_view text)
{
    (void)wire::signalType(text);
    if (auto const offer = wire::readOffer(text)) {
        auto const again = wire::readOffer(wire::makeOffer(*offer));
        if (!again || again->host != offer->host || again->port != offer->port || again->token != offer->token)
            std::abort();
    }
    if (auto const answer = wire::readAnswer(text)) {
        auto const again = wire::readAnswer(wire::makeAnswer(*answer));
        if (!again || again->codec != answer->codec || again->width != answer->width
            || again->height != answer->height || again->product != answer->product)
            std::abort();
    }
}

void readStream(std::span<std::uint8_t const> bytes)
{
    wire::MessageReader reader(1 << 16);
    std::size_t position = 0;
    for (std::size_t piece = 1; position < bytes.size(); piece = piece % 61 + 7) {
        auto const count = std::min(piece, bytes.size() - position);
        std::memcpy(reader.writable(count).data(), bytes.data() + position, count);
        reader.commit(count);
        position += count;
        wire::MessageType type{};
        std::span<std::uint8_t const> body;
        // Past a message too long, as the library reads on.
        for (auto result = reader.next(type, body); result == wire::MessageReader::Result::Message
             || result == wire::MessageReader::Result::TooLong;
             result = reader.next(type, body)) {
            if (result == wire::MessageReader::Result::TooLong)
                continue;
            if (type == wire::MessageType::Video)
                (void)wire::readVideoBody(body);
            (void)wire::readHello(wire::asText(body));
            (void)wire::readWelcome(wire::asText(body));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    readSignalling({reinterpret_cast<char const*>(data), size});
    readStream({data, size});
    return 0;
}
