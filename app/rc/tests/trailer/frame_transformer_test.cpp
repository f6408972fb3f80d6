// What the encoded frames carry when they leave the frame transformer.

#include "rc/trailer/frame_transformer.h"

#include <string>

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

namespace rc {
namespace {

// Test frame owning its bytes; it counts SetData calls so a test can tell whether the transformer
// rewrote it, and reports nullptr data for an empty buffer.
class Frame final : public qvxmedialib::ITransformableFrame {
public:
    explicit Frame(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
    void GetData(const std::uint8_t** data, std::size_t* size) const override
    {
        *data = bytes.empty() ? nullptr : bytes.data();
        *size = bytes.size();
    }
    void SetData(const std::uint8_t* data, std::size_t size) override
    {
        bytes.assign(data, data + size);
        ++sets;
    }
    std::vector<std::uint8_t> bytes;
    int sets = 0;
};

// Records, in order, every frame the transformer passes on.
class Sent final : public qvxmedialib::ITransformedFrameListener {
public:
    void OnTransformedFrame(qvxmedialib::ITransformableFrame* frame) override { frames.push_back(frame); }
    std::vector<qvxmedialib::ITransformableFrame*> frames;
};

// Bytes i*7+1 wrapped to 8 bits (1, 8, 15, …), so a shifted or overwritten payload shows up in
// comparisons.
std::vector<std::uint8_t> encoded(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

class FrameTransformerTest : public ::testing::Test {
protected:
    // The listener is set before any Transform, so frames reach sent unless a test clears it.
    FrameTransformerTest() { transformer.SetTransformedFrameListener(&sent); }

    FrameTransformer transformer;
    Sent sent;
};

// Traced layout: 100 payload bytes, the 33-byte JSON batch, its length as 33,0,0,0, then four
// marker bytes, 100 + 33 + 8 = 141; the next frame, with nothing latched, is passed on without a
// SetData call.
TEST_F(FrameTransformerTest, AFrameCarriesTheEventsLatchedBeforeItAndTheNextOneNone)
{
    transformer.latch().latchIn({{"name", "SelectMonitor"}, {"id", 2}});
    Frame frame(encoded(100));
    transformer.Transform(&frame);

    std::string const json = R"([{"name":"SelectMonitor","id":2}])";
    ASSERT_EQ(json.size(), 33u);
    std::vector<std::uint8_t> expected = encoded(100);
    expected.insert(expected.end(), json.begin(), json.end());
    expected.insert(expected.end(), {33, 0, 0, 0, 'q', 'v', 'x', '!'});
    EXPECT_EQ(frame.bytes.size(), 141u);
    EXPECT_EQ(frame.bytes, expected);
    ASSERT_EQ(sent.frames, std::vector<qvxmedialib::ITransformableFrame*>{&frame});

    Frame next(encoded(50));
    transformer.Transform(&next);
    EXPECT_EQ(next.sets, 0) << "a frame without new events is not touched";
    EXPECT_EQ(next.bytes, encoded(50));
    EXPECT_EQ(sent.frames.size(), 2u);
}

// 346 is 0x015A, so the length bytes read 0x5A, 0x01, 0, 0, least significant first; the length
// counts only the JSON, not the payload or the 8-byte tail.
TEST_F(FrameTransformerTest, TheLengthIsLittleEndianForLongBatches)
{
    std::string const annotation(300, 'a');
    transformer.latch().latchIn({{"name", "AnnotateNextFrame"}, {"annotation", annotation}});
    Frame frame(encoded(10));
    transformer.Transform(&frame);

    std::size_t const length = frame.bytes.size() - 10 - 8;
    ASSERT_EQ(length, 346u); // the 300 characters and 46 of JSON around them
    auto const* tail = frame.bytes.data() + frame.bytes.size() - 8;
    EXPECT_EQ(tail[0], 346 & 0xFF);
    EXPECT_EQ(tail[1], 346 >> 8);
    EXPECT_EQ(tail[2], 0);
    EXPECT_EQ(tail[3], 0);
}

// The empty frame is passed on unchanged, yet its batch is already taken out of the latch, so the
// following frame gets no trailer.
TEST_F(FrameTransformerTest, AFrameWithoutBytesLosesTheBatchAndPassesUnchanged)
{
    transformer.latch().latchIn({{"name", "SelectMonitor"}, {"id", 1}});
    Frame empty({});
    transformer.Transform(&empty);
    EXPECT_EQ(empty.sets, 0);
    EXPECT_EQ(sent.frames.size(), 1u);

    Frame next(encoded(20));
    transformer.Transform(&next);
    EXPECT_EQ(next.bytes, encoded(20)) << "the batch went with the empty frame";
}

// Without a listener the frame is neither changed nor passed on and the batch stays latched; once
// a listener is back, the next frame carries it: 20 + 33 + 8 bytes.
TEST_F(FrameTransformerTest, WithoutAListenerNothingIsSentAndTheBatchWaitsForTheNextFrame)
{
    transformer.SetTransformedFrameListener(nullptr);
    transformer.latch().latchIn({{"name", "SelectMonitor"}, {"id", 3}});
    Frame dropped(encoded(20));
    transformer.Transform(&dropped);
    EXPECT_TRUE(sent.frames.empty());
    EXPECT_EQ(dropped.sets, 0);

    transformer.SetTransformedFrameListener(&sent);
    Frame frame(encoded(20));
    transformer.Transform(&frame);
    EXPECT_EQ(frame.bytes.size(), 20u + 33u + 8u);
}

} // namespace
} // namespace rc
