#pragma once
// The session's video: one sink per track with a mailbox of depth one that
// keeps the newest frame, and one encoder thread that converts, scales and
// encodes what the mailboxes hold, within the frame-rate limit and only while
// the connection has room, passes each encoded frame through the installed
// transformer and queues what comes back for the peer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "picture.h"
#include "qvxmedialib/wendrix.h"
#include "video_frame.h"
#include "vp8_encoder.h"

namespace wendrix {

class LibraryContext;
class PeerLink;
class VideoSender;

class Track final : public qvxmedialib::IVideoFrameSink {
public:
    Track(std::string name, VideoSender& sender);

    void OnFrame(qvxmedialib::IVideoFrame* frame) override;

    std::string const& name() const { return name_; }
    bool withdrawn() const { return withdrawn_.load(); }
    // Drops the waiting frame; frames that arrive later are dropped too.
    void withdraw();
    std::unique_ptr<BgraFrame> takeFrame();
    bool hasFrame();

    // The capture source the track was handed to; guarded by the session.
    qvxmedialib::IVideoCaptureListener* listener = nullptr;

    // What only the encoder thread touches.
    struct Coding {
        Vp8Encoder encoder;
        I420Picture picture;
        std::chrono::steady_clock::time_point lastEncode{};
        // When the frame rate lets the next frame be encoded: kept from one
        // due time to the next, so that waiting for it never adds up.
        std::chrono::steady_clock::time_point nextDue{};
        std::int64_t lastPtsMs = -1;
        std::uint64_t timestampUs = 0;
        unsigned keyframeEpoch = 0;
        bool needKeyframe = true;
        bool failed = false;
    };
    std::unique_ptr<Coding> coding;

private:
    ~Track() override = default;
    friend class VideoSender;

    std::string const name_;
    VideoSender& sender_;
    std::mutex mutex_;
    std::unique_ptr<BgraFrame> pending_;
    std::atomic<bool> withdrawn_{false};
};

class VideoSender final : public qvxmedialib::ITransformedFrameListener {
public:
    VideoSender(qvxmedialib::SessionOptions const& options, LibraryContext& context, PeerLink& link);
    ~VideoSender() override;
    VideoSender(VideoSender const&) = delete;
    VideoSender& operator=(VideoSender const&) = delete;

    // False when the encoder thread could not be started.
    bool start();
    void stop();
    bool runsHere() const { return std::this_thread::get_id() == encoderThread_.load(); }

    // A new sink, alive as long as this sender.
    Track* addTrack(std::string name);
    void withdraw(Track* track);

    void setSending(bool sending);
    void setMaxFps(std::uint8_t fps);
    void setMaxResolution(int width, int height);
    bool setBandwidth(int minKbps, int maxKbps);
    bool setMaxQuantizer(int maxQuantizer);
    // Installs `transformer`, telling the old one and the new one of their listener.
    void setTransformer(qvxmedialib::IFrameTransformer* transformer);
    // The next frame of every track is a key frame.
    void requestKeyframes();
    // Something changed that the encoder thread should look at.
    void wake();

    void OnTransformedFrame(qvxmedialib::ITransformableFrame* frame) override;

private:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        unsigned maxFps = 0;
        Size maxResolution;
        EncoderSettings encoder;
    };

    class EncodedFrame final : public qvxmedialib::ITransformableFrame {
    public:
        void GetData(const std::uint8_t** data, std::size_t* size) const override;
        void SetData(const std::uint8_t* data, std::size_t size) override;
        std::vector<std::uint8_t> bytes;
    };

    void run();
    Clock::duration frameInterval(Limits const& limits) const;
    void encodeFrame(Track& track, Limits const& limits, unsigned epoch);
    void encodePicture(Track& track, Limits const& limits, unsigned epoch);
    void send(Track& track, bool keyframe);
    unsigned defaultKbps() const;

    qvxmedialib::SessionOptions const options_;
    LibraryContext& context_;
    PeerLink& link_;
    Clock::time_point const started_ = Clock::now();

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    bool work_ = false;
    bool stopping_ = false;
    bool sending_ = false;
    unsigned keyframeEpoch_ = 0;
    Limits limits_;

    std::mutex tracksMutex_;
    std::vector<Track*> tracks_; // owned; deleted with the sender

    // Held while the transformer runs, so it is never removed during a Transform.
    std::mutex transformerMutex_;
    qvxmedialib::IFrameTransformer* transformer_ = nullptr;

    // The encoder thread's own.
    std::thread thread_;
    std::atomic<std::thread::id> encoderThread_{};
    std::vector<std::uint8_t> encoded_;
    EncodedFrame transformable_;
    bool inTransform_ = false;
    bool returned_ = false;
};

} // namespace wendrix
