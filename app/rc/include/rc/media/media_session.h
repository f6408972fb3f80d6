#pragma once
// The adapter between one media library session and its owner (the media
// session controller).
//
// It owns the library session and is the session's listener, its signalling
// path and its data-channel listener; it forwards what the session reports
// to its handler (one at a time, may be null) and records health metrics of
// the connection, the data channel and arriving streams. It keeps the
// capture listeners per video track, starts the local stream when the
// session connects (unless it was created paused) and installs the frame
// transformer then.
//
// Threads: the operations are called on the main thread; the library calls
// the listener operations from its own threads, and they forward to the
// handler at once, on the calling thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "common/delegate.h"
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "qvxmedialib/wendrix.h"
#include "rc/media/media_session_message_handler.h"

namespace rc {

class MediaSession final : public qvxmedialib::IMediaSessionListener,
                           public qvxmedialib::INetwork,
                           public qvxmedialib::IEndpointMessageListener,
                           public common::Delegate<IMediaSessionMessageHandler> {
public:
    explicit MediaSession(bool startPaused);
    // Withdraws the capture listeners, leaves the session and releases it.
    ~MediaSession() override;
    MediaSession(MediaSession const&) = delete;
    MediaSession& operator=(MediaSession const&) = delete;

    // Takes `session` (not null), releasing one held before, registers this
    // object with it and starts it.
    void setMediaLibrarySession(qvxmedialib::IMediaSession* session);
    bool hasSession() const { return _session != nullptr; }

    // Gives `track`'s frame sink to `listener`; null withdraws it.
    void setFrameProvider(std::string const& track, qvxmedialib::IVideoCaptureListener* listener);
    void removeAllVideoCaptureListeners();
    // Stored now, installed in the session when it connects.
    void setVideoEncoderToPacketizerFrameTransformer(qvxmedialib::IFrameTransformer* transformer);

    // A signalling text from the technician's side; dropped while the
    // session has not registered its listener yet.
    void pushMediaServerMessage(std::string const& message);
    bool sendEndpointMessage(const char* message);

    void startLocalStreamSending();
    void stopLocalStreamSending();

    // Encoder limits; each needs a session (false or nothing without).
    bool setVideoBandwidthEstimate(int minKbps, int maxKbps);
    bool setVideoMaxQuantization(int maxQuantization);
    void setStreamSendingResolution(int width, int height);
    void setStreamSendingFps(std::uint8_t fps);

    // IMediaSessionListener
    void OnSessionError(qvxmedialib::ErrorCode code, const char* message) override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnClosed() override;
    void OnDataChannelConnected() override;
    void OnDataChannelClosed() override;
    void OnLocalVideoSendingStarted() override {}
    void OnLocalVideoSendingStopped() override {}
    void OnLocalAudioSendingStarted() override {}
    void OnLocalAudioSendingStopped() override {}
    void OnNewRemoteTrack(const char* label) override;
    void OnRemoveRemoteTrack(const char* label) override;
    void OnUserExperienceChanged(qvxmedialib::UserExperienceEventType, bool) override {}
    void OnUserExperienceChanged(const char*, qvxmedialib::UserExperienceEventType, bool) override {}
    void OnCallQualityChanged(qvxmedialib::CallQuality quality) override;
    void OnRecordingVolumeLevelChanged(float) override {}
    void OnPlayoutVolumeLevelChanged(float) override {}
    void OnRecordingVolumeChanged(float, bool) override {}
    void OnPlayoutVolumeChanged(float, bool) override {}

    // INetwork
    void SendMediaMessage(const char* message) override;
    void SetNetworkListener(qvxmedialib::INetworkListener* listener) override;

    // IEndpointMessageListener
    void OnEndpointMessage(const char* message, const char* endpoint) override;

private:
    common::FmtLogger _logger;
    // Set on the main thread before the session starts its threads.
    qvxmedialib::IMediaSession* _session = nullptr;
    std::atomic<qvxmedialib::INetworkListener*> _networkListener{nullptr};
    std::atomic<bool> _connected{false};
    common::metrics::LocalSocketMetricsCollector _metrics;
    std::atomic<bool> _localStreamStopped;
    std::atomic<qvxmedialib::IFrameTransformer*> _transformer{nullptr};
    std::unordered_set<std::string> _tracks; // main thread
};

} // namespace rc
