#pragma once
// One media session: signalling, the connection to the peer, the video
// tracks and the data channel, and the listeners that hear of them.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library_context.h"
#include "peer_link.h"
#include "qvxmedialib/wendrix.h"
#include "video_sender.h"

namespace wendrix {

class Session final : public qvxmedialib::IMediaSession,
                      private qvxmedialib::INetworkListener,
                      private PeerLink::Events {
public:
    Session(std::shared_ptr<LibraryContext> context, qvxmedialib::SessionOptions const& options,
            std::string product);

    void Start() override;
    void Release() override;
    void SetNetwork(qvxmedialib::INetwork* network) override;
    void SetSessionListener(qvxmedialib::IMediaSessionListener* listener) override;
    bool StartLocalStreamSending(bool audio, bool video) override;
    bool StopLocalStreamSending(bool keepAudio, bool keepVideo) override;
    void ApplySetupValue(int seconds) override;
    bool SendEndpointMessage(const char* message) override;
    void SetEndpointMessageListener(qvxmedialib::IEndpointMessageListener* listener) override;
    void SetVideoCaptureListener(qvxmedialib::IVideoCaptureListener* listener, const char* track) override;
    void SetMaxStreamSendingFps(std::uint8_t fps) override;
    void SetMaxStreamSendingResolution(int width, int height) override;
    bool SetVideoBandwidthEstimate(int minKbps, int maxKbps) override;
    bool SetVideoMaxQuantization(int maxQuantizer) override;
    bool SetVideoEncoderToPacketizerFrameTransformer(qvxmedialib::IFrameTransformer* transformer) override;

    static constexpr std::size_t kMaxTextBytes = qvxmedialib::kMaxEndpointMessageBytes;
    static constexpr std::size_t kMaxPendingOffers = 16;

private:
    ~Session() override;
    // Lets go of everything the caller handed in: sinks, transformer, listeners, network.
    void detach();
    void stopThreads();

    // INetworkListener
    void OnMediaServerMessage(const char* message) override;
    void handleSignal(std::string const& text);

    // PeerLink::Events, on the link's thread
    void onLinkUp(std::string const& endpoint) override;
    void onLinkDown(std::string const& reason, bool graceful) override;
    void onConnectTimeout() override;
    void onText(std::string const& text) override;
    void onPeerQuality(std::uint8_t quality) override;
    std::chrono::steady_clock::time_point onBacklog(std::size_t bytes) override;
    void onVideoDrained() override;

    void reportQuality(qvxmedialib::CallQuality quality);
    // The periodic report on the signalling path, when it is due.
    void sendPeriodicReport(std::size_t backlogBytes);
    void sessionError(qvxmedialib::ErrorCode code, std::string const& text);
    template <class Call>
    void notify(Call&& call)
    {
        std::lock_guard lock(callbackMutex_);
        if (listener_)
            call(*listener_);
    }

    std::shared_ptr<LibraryContext> const context_;
    Log& log_;
    qvxmedialib::SessionOptions const options_;
    std::string const product_;

    // Held while a listener runs, so one set to null is not called afterwards;
    // recursive because listeners call back into the session.
    std::recursive_mutex callbackMutex_;
    qvxmedialib::IMediaSessionListener* listener_ = nullptr;
    qvxmedialib::IEndpointMessageListener* endpointListener_ = nullptr;
    qvxmedialib::INetwork* network_ = nullptr;

    // Keeps signalling texts in order, also those that waited for Start.
    std::mutex signalMutex_;
    bool started_ = false;
    std::vector<std::string> pendingOffers_;

    std::mutex tracksMutex_;
    std::vector<Track*> activeTracks_; // the track each capture source feeds now

    std::atomic<int> setupSeconds_{10};
    std::atomic<bool> sendingVideo_{false};
    std::string endpoint_;                          // link thread
    qvxmedialib::CallQuality reportedQuality_ = qvxmedialib::CallQualityUnknown; // link thread
    qvxmedialib::CallQuality backlogQuality_ = qvxmedialib::CallQualityUnknown;  // link thread
    std::chrono::steady_clock::time_point nextReport_;                            // link thread

    PeerLink link_;
    VideoSender sender_;
};

} // namespace wendrix
