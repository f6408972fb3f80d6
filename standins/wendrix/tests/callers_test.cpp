// The session driven the way the remote-control process drives it: calls
// made from inside the library's own callbacks, capture sources that stop
// their capture thread when their sink goes, and the process's order of
// taking a session down.

#include "session_fixture.h"

namespace wendrix::testing {
namespace {

// A display: captures on its own thread while it has a sink, and stops that
// thread (waiting for it) before it lets go of the sink.
class CapturingDisplay : public ml::IVideoCaptureListener {
public:
    ~CapturingDisplay() override { stopCapture(); }

    void OnVideoFrameSinkChange(ml::IVideoFrameSink* sink) override
    {
        stopCapture();
        if (!sink)
            return;
        stop_.store(false);
        thread_ = std::thread([this, sink] {
            auto const picture = quadrants(64, 48);
            while (!stop_.load()) {
                sink->OnFrame(ml::IVideoFrame::CreateFromARGB(picture.data(), picture.size(), 64, 48, true, 0, 0));
                std::this_thread::sleep_for(5ms);
            }
        });
    }

private:
    void stopCapture()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Appends an empty event batch and the trailer to every frame, as the process does.
class TrailerTransformer : public ml::IFrameTransformer {
public:
    void Transform(ml::ITransformableFrame* frame) override
    {
        std::lock_guard lock(mutex_);
        if (!listener_)
            return;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        frame->GetData(&data, &size);
        std::vector<std::uint8_t> bytes(data, data + size);
        bytes.insert(bytes.end(), {'[', ']', 2, 0, 0, 0, 'q', 'v', 'x', '!'});
        frame->SetData(bytes.data(), bytes.size());
        listener_->OnTransformedFrame(frame);
    }
    void SetTransformedFrameListener(ml::ITransformedFrameListener* listener) override
    {
        std::lock_guard lock(mutex_);
        listener_ = listener;
    }

private:
    std::mutex mutex_;
    ml::ITransformedFrameListener* listener_ = nullptr;
};

class AsTheProcessDrivesIt : public SessionTest {
protected:
    // The session may call the displays and the transformer until it is released.
    ~AsTheProcessDrivesIt() override
    {
        if (session)
            session->Release();
        session = nullptr;
        recorder.onEvent = nullptr;
    }

    // The process's order: withdraw the tracks, drop the listeners, release.
    void takeDown(std::vector<std::string> const& tracks)
    {
        for (auto const& track : tracks)
            session->SetVideoCaptureListener(nullptr, track.c_str());
        session->SetSessionListener(nullptr);
        session->SetEndpointMessageListener(nullptr);
        session->Release();
        session = nullptr;
    }

    CapturingDisplay display;
    CapturingDisplay allMonitors;
    TrailerTransformer transformer;
};

TEST_F(AsTheProcessDrivesIt, CallsFromInsideItsCallbacksAndItsOrderOfTakingDown)
{
    open();
    session->SetVideoCaptureListener(&display, "0");
    session->SetVideoCaptureListener(&allMonitors, "1");
    // On the library's thread: install the transformer and start the stream
    // when connected (in that order, so no frame is encoded before the
    // transformer is in place); answer a call-quality change on the data channel.
    recorder.onEvent = [this](std::string const& name) {
        if (name == "connected") {
            session->SetVideoEncoderToPacketizerFrameTransformer(&transformer);
            session->StartLocalStreamSending(false, true);
        } else if (name == "call quality") {
            session->SendEndpointMessage("quality changed");
        }
    };
    connect();

    ASSERT_TRUE(peer.waitForFrames(4));
    auto const frames = peer.frames();
    for (auto const& frame : frames) {
        EXPECT_TRUE(frame.decoded);
        EXPECT_EQ(frame.trailer, std::optional<std::string>("[]"));
    }
    ASSERT_TRUE(peer.sendCallQuality(ml::CallQualityFair));
    EXPECT_EQ(peer.waitForText(), std::optional<std::string>("quality changed"));

    // Withdrawing a sink waits for the capture thread that feeds it; nothing may hang.
    takeDown({"0", "1"});
    EXPECT_TRUE(peer.waitDisconnected());
}

TEST_F(AsTheProcessDrivesIt, AListenerSetToNullIsNoLongerInUseOnceTheSetterReturns)
{
    open();
    std::atomic<bool> inCallback{false};
    std::atomic<bool> callbackDone{false};
    recorder.onEvent = [&](std::string const& name) {
        if (name != "connected")
            return;
        inCallback.store(true);
        std::this_thread::sleep_for(300ms);
        callbackDone.store(true);
    };
    offer(peer.offer());
    ASSERT_TRUE(eventually([&] { return inCallback.load(); }));
    // The process deletes its listener right after this call.
    session->SetSessionListener(nullptr);
    EXPECT_TRUE(callbackDone.load());
    session->Release();
    session = nullptr;
}

} // namespace
} // namespace wendrix::testing
