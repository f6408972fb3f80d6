// What the library and the peer say to each other.

#include <cstring>

#include <gtest/gtest.h>

#include "peer/technician_peer.h"
#include "wendrix/wire.h"

namespace wendrix::wire {
namespace {

// Builds a stream of a text, a video message and another text, then feeds it to a fresh reader in
// chunks of 1, 3, 4096 and 1000000 bytes, draining after each commit. Every split must yield the
// same three messages in order with their fields intact.
TEST(Wire, MessagesSurviveAnySplitOfTheStream)
{
    std::vector<std::uint8_t> stream;
    appendMessage(stream, MessageType::Text, "first");
    // 300000 encoded bytes make the video message far longer than the smaller chunks, so it
    // arrives over many calls and the reader must grow to hold it in one piece.
    std::vector<std::uint8_t> const encoded(300000, 7);
    appendVideoMessage(stream, {true, 1234, "1", 640, 480}, encoded);
    appendMessage(stream, MessageType::Text, "last");

    // 1000000 exceeds the whole stream, so that pass delivers everything in one commit.
    for (std::size_t chunk : {1u, 3u, 4096u, 1000000u}) {
        SCOPED_TRACE(chunk);
        MessageReader reader;
        std::vector<std::string> texts;
        std::vector<VideoHeader> videos;
        std::vector<std::string> tracks;
        for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
            std::size_t const count = std::min(chunk, stream.size() - offset);
            // The returned span may be longer than asked for; only `count` bytes are committed.
            auto space = reader.writable(count);
            std::memcpy(space.data(), stream.data() + offset, count);
            reader.commit(count);
            MessageType type;
            std::span<const std::uint8_t> body;
            // Drains until anything but Message, since one commit can complete several messages or
            // none.
            while (reader.next(type, body) == MessageReader::Result::Message) {
                if (type == MessageType::Text) {
                    texts.emplace_back(asText(body));
                } else {
                    auto video = readVideoBody(body);
                    ASSERT_TRUE(video);
                    videos.push_back(video->header);
                    // Copied, because the header's view points into the reader's buffer and is not
                    // kept valid past the next call.
                    tracks.emplace_back(video->header.track);
                    EXPECT_EQ(video->encoded.size(), encoded.size());
                }
            }
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"first", "last"}));
        ASSERT_EQ(videos.size(), 1u);
        EXPECT_TRUE(videos[0].keyframe);
        EXPECT_EQ(videos[0].timestampUs, 1234u);
        EXPECT_EQ(tracks[0], "1");
        EXPECT_EQ(videos[0].width, 640u);
        EXPECT_EQ(videos[0].height, 480u);
    }
}

TEST(Wire, ALengthOfZeroMakesTheStreamUnusable)
{
    MessageReader reader(1000);
    std::uint32_t const length = 0;
    // Growing the buffer zero-fills it, so the four bytes after the zero length are zero too.
    auto space = reader.writable(8);
    std::memcpy(space.data(), &length, 4);
    reader.commit(8);
    MessageType type;
    std::span<const std::uint8_t> body;
    EXPECT_EQ(reader.next(type, body), MessageReader::Result::Malformed);
    EXPECT_EQ(reader.next(type, body), MessageReader::Result::Malformed) << "the stream stays unusable";
}

// With a limit of 1000, the 1000-character text (length 1001) must be reported TooLong and passed
// over, the 999-character text (length 1000) must still be read, and the texts around them must
// arrive unharmed.
TEST(Wire, AMessageBeyondTheLimitIsPassedOverAndTheStreamGoesOn)
{
    std::size_t const limit = 1000;
    std::string const tooLong(limit, 'x'); // with its type byte one above the limit
    std::vector<std::uint8_t> stream;
    appendMessage(stream, MessageType::Text, "before");
    appendMessage(stream, MessageType::Text, tooLong);
    appendMessage(stream, MessageType::Text, std::string(limit - 1, 'y')); // the longest that is read
    appendMessage(stream, MessageType::Text, "after");

    // 1004 is the full size of the longest accepted message (4 + 1 + 999), and 999 stops one byte
    // short of it; the smaller chunks spread the oversize message over many calls.
    for (std::size_t chunk : {1u, 3u, 999u, 1004u, 1000000u}) {
        SCOPED_TRACE(chunk);
        MessageReader reader(limit);
        std::vector<std::string> texts;
        std::vector<std::size_t> tooLongSizes;
        for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
            std::size_t const count = std::min(chunk, stream.size() - offset);
            auto space = reader.writable(count);
            std::memcpy(space.data(), stream.data() + offset, count);
            reader.commit(count);
            MessageType type;
            std::span<const std::uint8_t> body;
            // Calls again after TooLong, so the reader goes on to pass over the oversize message.
            for (auto result = reader.next(type, body); result != MessageReader::Result::NeedMore;
                 result = reader.next(type, body)) {
                ASSERT_NE(result, MessageReader::Result::Malformed);
                if (result == MessageReader::Result::TooLong)
                    tooLongSizes.push_back(reader.tooLongSize());
                else
                    texts.emplace_back(asText(body));
            }
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"before", std::string(limit - 1, 'y'), "after"}));
        // Exactly one TooLong under every split shows that skipped bytes are never read as a new
        // header.
        EXPECT_EQ(tooLongSizes, (std::vector<std::size_t>{limit + 1}));
    }
}

TEST(Wire, ACutVideoBodyIsRefused)
{
    std::vector<std::uint8_t> message;
    // With track "track" and no encoded bytes the body is 1 + 8 + 2 + 5 + 4 + 4 = 24 bytes; 23
    // bytes lack the last height byte, and 5 bytes do not reach the track length.
    appendVideoMessage(message, {false, 1, "track", 2, 2}, std::vector<std::uint8_t>{});
    // Skips the 5-byte header, so the span holds only the body, as next() would hand it out.
    std::span<const std::uint8_t> const body(message.data() + kHeaderSize, message.size() - kHeaderSize);
    EXPECT_TRUE(readVideoBody(body));
    EXPECT_FALSE(readVideoBody(body.first(body.size() - 1)));
    EXPECT_FALSE(readVideoBody(body.first(5)));
}

TEST(SignallingText, OfferAndAnswerReadBackAndHideTheToken)
{
    std::string const offer = makeOffer({"127.0.0.1", 40000, "abc123"});
    EXPECT_NE(offer.find(R"("token":{"sensitive":"abc123"})"), std::string::npos)
        << "the token is wrapped for the log filter";
    EXPECT_EQ(signalType(offer), "offer");
    auto read = readOffer(offer);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->host, "127.0.0.1");
    EXPECT_EQ(read->port, 40000);
    EXPECT_EQ(read->token, "abc123");

    auto answer = readAnswer(makeAnswer({"VP8", 1920, 1080, "Product"}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->width, 1920u);
    EXPECT_EQ(answer->product, "Product");
    // An answer's type is "answer", so readOffer must refuse it even though it is valid JSON.
    EXPECT_FALSE(readOffer(makeAnswer({"VP8", 1, 1, "x"})));
}

TEST(SignallingText, PeriodicReportsReadBackAndAreNeitherOfferNorAnswer)
{
    std::string const report = makePeriodicReport({4096, 2});
    // The data member is JSON serialised into a string, hence the escaped quotes.
    EXPECT_EQ(report, R"({"type":"periodicReport","data":"{\"backlogBytes\":4096,\"callQuality\":2}"})");
    EXPECT_EQ(signalType(report), "periodicReport");
    auto read = readPeriodicReport(report);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->backlogBytes, 4096u);
    EXPECT_EQ(read->callQuality, 2u);
    EXPECT_FALSE(readAnswer(report));
    EXPECT_FALSE(readOffer(report));
    EXPECT_FALSE(readPeriodicReport(makeAnswer({"VP8", 1, 1, "x"})));
    EXPECT_FALSE(readPeriodicReport(R"({"type":"periodicReport","data":"{\"backlogBytes\":1}"})"));
}

// Each text lacks or breaks one part: port 0, a port above 65535, no token, an empty token, no
// host, data as an object rather than a string, a top-level array, and empty text.
TEST(SignallingText, IncompleteOffersAreNotRead)
{
    for (const char* text : {
             R"({"type":"offer","data":"{\"host\":\"127.0.0.1\",\"port\":0}","token":{"sensitive":"t"}})",
             R"({"type":"offer","data":"{\"host\":\"127.0.0.1\",\"port\":70000}","token":{"sensitive":"t"}})",
             R"({"type":"offer","data":"{\"host\":\"127.0.0.1\",\"port\":4000}"})",
             R"({"type":"offer","data":"{\"host\":\"127.0.0.1\",\"port\":4000}","token":{"sensitive":""}})",
             R"({"type":"offer","data":"{\"port\":4000}","token":{"sensitive":"t"}})",
             R"({"type":"offer","data":{"host":"127.0.0.1","port":4000},"token":{"sensitive":"t"}})",
             R"(["offer"])",
             "",
         })
        EXPECT_FALSE(readOffer(text)) << text;
    // A text opening a million nested arrays must give no offer.
    const std::string deep = R"({"type":"offer","data":)" + std::string(1'000'000, '[');
    EXPECT_FALSE(readOffer(deep));
}

TEST(SignallingText, OnlyNumericLoopbackAddressesCount)
{
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(isLoopbackAddress(host)) << host;
    for (const char* host : {"localhost", "10.0.0.1", "0.0.0.0", "::", "::ffff:127.0.0.1", "128.0.0.1", ""})
        EXPECT_FALSE(isLoopbackAddress(host)) << host;
}

TEST(SignallingText, TokensAreRandomAndComparedWhole)
{
    std::string const token = makeToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, makeToken());
    EXPECT_TRUE(sameToken(token, token));
    // A 31-character prefix must fail in either argument order.
    EXPECT_FALSE(sameToken(token, token.substr(0, 31)));
    EXPECT_FALSE(sameToken(token.substr(0, 31), token));
    EXPECT_FALSE(sameToken("", token));
}

// Expects a frame, then JSON, then a little-endian u32 length of that JSON and the marker "qvx!",
// to split back into frame and trailer. A wrong marker, a length longer than the bytes before it,
// and a buffer holding only the marker must all be refused.
TEST(FrameTrailer, IsTakenOffOnlyWhenWhole)
{
    auto bytes = [](std::string const& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    std::string const frame = "FRAME";
    std::string const json = R"([{"id":2}])";
    // The little-endian u32 for the 10 bytes of JSON: 10, 0, 0, 0.
    std::string const length{static_cast<char>(json.size()), 0, 0, 0};

    auto whole = bytes(frame + json + length + "qvx!");
    auto split = peer::splitTrailer(whole.data(), whole.size());
    ASSERT_TRUE(split);
    EXPECT_EQ(split->frameBytes, frame.size());
    EXPECT_EQ(split->trailer, json);

    auto noMarker = bytes(frame + json + length + "qvx?");
    EXPECT_FALSE(peer::splitTrailer(noMarker.data(), noMarker.size()));
    // Claims 100 bytes of trailer while only "FRAME" comes before the length.
    std::string const tooLong{100, 0, 0, 0};
    auto overlong = bytes(frame + tooLong + "qvx!");
    EXPECT_FALSE(peer::splitTrailer(overlong.data(), overlong.size()));
    auto tiny = bytes("qvx!");
    EXPECT_FALSE(peer::splitTrailer(tiny.data(), tiny.size()));
}

} // namespace
} // namespace wendrix::wire
