// The encoder-to-packetizer transformer: what it sees, where, and what is sent.

#include <set>

#include "session_fixture.h"

namespace wendrix::testing {
namespace {

// Appends a trailer naming the frame's number, the way the program marks frames.
class NumberingTransformer : public ml::IFrameTransformer {
public:
    // Every `keepEvery`-th frame is handed back; the others are kept back.
    void keepOnlyEvery(int keepEvery)
    {
        std::lock_guard lock(mutex_);
        keepEvery_ = keepEvery;
    }

    // Runs for every encoded frame. seen_ rises even for frames kept back, so with keepEvery_ 2
    // only frames 2, 4, 6 and so on are handed back, and the odd ones are never sent.
    void Transform(ml::ITransformableFrame* frame) override
    {
        // One mutex guards every field, because Transform runs on the encoder thread while the
        // test reads the counters from its own thread.
        std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        ++seen_;
        // Without a listener there is nowhere to hand the frame back, so the frame is only
        // counted.
        if (!listener_ || seen_ % keepEvery_ != 0)
            return;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        frame->GetData(&data, &size);
        std::vector<std::uint8_t> bytes(data, data + size);
        // The trailer is the JSON text, then its length as four bytes lowest first, then four
        // marker bytes. For the first frame the JSON [{"frame":1}] is 13 bytes, giving 0D 00 00
        // 00.
        std::string const json = "[{\"frame\":" + std::to_string(seen_) + "}]";
        bytes.insert(bytes.end(), json.begin(), json.end());
        std::uint32_t const length = static_cast<std::uint32_t>(json.size());
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(length >> shift));
        bytes.insert(bytes.end(), {'q', 'v', 'x', '!'});
        // SetData replaces the payload before the frame is handed back, so what is sent is the
        // encoded bytes plus the trailer.
        frame->SetData(bytes.data(), bytes.size());
        listener_->OnTransformedFrame(frame);
        ++returned_;
    }

    void SetTransformedFrameListener(ml::ITransformedFrameListener* listener) override
    {
        std::lock_guard lock(mutex_);
        listener_ = listener;
    }

    int seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int returned()
    {
        std::lock_guard lock(mutex_);
        return returned_;
    }
    std::set<std::thread::id> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    ml::ITransformedFrameListener* listener()
    {
        std::lock_guard lock(mutex_);
        return listener_;
    }

private:
    // Divisor for seen_ in Transform, so it must not be 0.
    int keepEvery_ = 1;
    std::mutex mutex_;
    ml::ITransformedFrameListener* listener_ = nullptr;
    int seen_ = 0;
    int returned_ = 0;
    std::set<std::thread::id> threads_;
};

// A transformer that keeps the frame and hands it back later from another thread.
class LateTransformer : public ml::IFrameTransformer {
public:
    // Transform only stores the frame and returns, so any hand-back happens after it has returned.
    void Transform(ml::ITransformableFrame* frame) override { kept.store(frame); }
    void SetTransformedFrameListener(ml::ITransformedFrameListener* value) override { listener.store(value); }
    // Atomic because the encoder thread writes these fields and the test thread reads them.
    std::atomic<ml::ITransformableFrame*> kept{nullptr};
    std::atomic<ml::ITransformedFrameListener*> listener{nullptr};
};

class Transformer : public SessionTest {
protected:
    // The session may call its transformer until it is released.
    ~Transformer() override
    {
        // The derived destructor releases the session before its own members are destroyed, so no
        // call reaches numbering or late after they are gone. The base class's teardown runs only
        // after those members are destroyed.
        if (session)
            session->Release();
        session = nullptr;
    }

    NumberingTransformer numbering;
    LateTransformer late;
};

void sendFrames(FrameSource& source, int count)
{
    for (int i = 0; i < count; ++i) {
        // Each frame is noise with its own seed, so no two frames are alike. Frames go out 30 ms
        // apart, and a final 200 ms lets the last ones arrive.
        ASSERT_TRUE(source.deliver(noise(64, 48, static_cast<std::uint32_t>(i)), 64, 48));
        std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(200ms);
}

TEST_F(Transformer, SeesEveryEncodedFrameOnTheEncoderThreadAndChangesWhatIsSent)
{
    NumberingTransformer& transformer = numbering;
    connectWithVideo();
    ASSERT_TRUE(session->SetVideoEncoderToPacketizerFrameTransformer(&transformer));
    EXPECT_NE(transformer.listener(), nullptr);

    sendFrames(source, 10);
    auto frames = peer.frames();
    ASSERT_GE(frames.size(), 5u);
    // The counts match only if no frame was lost between the transformer and the peer.
    EXPECT_EQ(static_cast<int>(frames.size()), transformer.seen()) << "every sent frame passed the transformer";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i].trailer) << "frame " << i;
        // seen_ is 1 at the first Transform call, so the peer's frame i carries the number i + 1.
        EXPECT_EQ(*frames[i].trailer, "[{\"frame\":" + std::to_string(i + 1) + "}]");
        EXPECT_TRUE(frames[i].decoded) << "the peer takes the trailer off before decoding";
    }
    auto threads = transformer.threads();
    EXPECT_EQ(threads.size(), 1u) << "one encoder thread";
    // The one thread must not be the test's own thread.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

    // Passing nullptr removes the transformer, and the session then clears the listener it had set
    // on it.
    ASSERT_TRUE(session->SetVideoEncoderToPacketizerFrameTransformer(nullptr));
    EXPECT_EQ(transformer.listener(), nullptr) << "a removed transformer loses its listener";
    std::size_t const before = peer.frameCount();
    ASSERT_TRUE(source.deliver(noise(64, 48, 99), 64, 48));
    ASSERT_TRUE(peer.waitForFrames(before + 1));
    EXPECT_FALSE(peer.frames().back().trailer) << "without a transformer frames go out as encoded";
}

TEST_F(Transformer, OnlyFramesHandedBackAreSentAndThePeerStillDecodesThem)
{
    NumberingTransformer& transformer = numbering;
    // Only every second frame is handed back.
    transformer.keepOnlyEvery(2);
    connectWithVideo();
    ASSERT_TRUE(session->SetVideoEncoderToPacketizerFrameTransformer(&transformer));
    sendFrames(source, 12);

    auto frames = peer.frames();
    EXPECT_EQ(static_cast<int>(frames.size()), transformer.returned());
    EXPECT_LT(transformer.returned(), transformer.seen());
    for (auto const& frame : frames) {
        // After a frame was kept back the next one must not refer to it.
        EXPECT_TRUE(frame.keyframe);
        EXPECT_TRUE(frame.decoded);
    }
    EXPECT_EQ(peer.decodeErrors(), 0u);
}

TEST_F(Transformer, AFrameHandedBackAfterTransformReturnedIsNotSent)
{
    LateTransformer& transformer = late;
    connectWithVideo();
    ASSERT_TRUE(session->SetVideoEncoderToPacketizerFrameTransformer(&transformer));
    ASSERT_TRUE(source.deliver(quadrants(64, 48), 64, 48));
    ASSERT_TRUE(fixtures::eventually([&] { return transformer.kept.load() != nullptr; }));
    // The frame is handed back from the test thread after Transform has returned, and the session
    // must not send it.
    transformer.listener.load()->OnTransformedFrame(transformer.kept.load());
    EXPECT_FALSE(peer.waitForFrames(1, 300ms));
}

} // namespace
} // namespace wendrix::testing
