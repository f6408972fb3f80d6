#pragma once
// The remote-control process's owner of the media library.
//
// One controller per remote-control start: it creates the library object,
// opens one media session (start) and relays between the library and the
// rest of the process:
//   - signalling: the service's offers go into the session (offerReceived),
//     the session's texts go to the service as MediaAnswer;
//   - the data channel: opened, closed and every text reach the
//     IDataChannelHandler; sendMessageOnDataChannel sends texts;
//   - encoder limits set before the session is connected wait and are
//     applied when it connects (the last value of each);
//   - the technician's call quality goes back on the data channel;
//   - library failures and a failed connection reach the service as
//     FatalError (type 0, component 0, required action 1).
//
// Threads: every operation is called on the main thread. The library calls
// from its own threads; everything that touches the controller's state or
// the handler is moved onto the "MediaSession" queue, which runs on the main
// thread. After stop no session callback reaches the controller; library
// errors still do.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/delegate.h"
#include "common/logging/ilogger.h"
#include "common/stoppable.h"
#include "common/taskscheduler/itask_queue.h"
#include "interprocess/types/resolution.h"
#include "qvxmedialib/wendrix.h"
#include "rc/media/media_session_message_handler.h"

namespace common {
class IParams;
}

namespace rc {

class FrameTransformer;
class MediaSession;

class MediaSessionControllerDelegate {
public:
    virtual ~MediaSessionControllerDelegate() = default;
    // The JSON text of one interprocess message for the service.
    virtual void sendMessageToServiceProcess(std::string const& message) = 0;
};

// The data channel's user; called on the main thread.
class IDataChannelHandler {
public:
    virtual ~IDataChannelHandler() = default;
    virtual void onDataChannelOpened() = 0;
    virtual void onDataChannelClosed() = 0;
    virtual void onDataChannelMessage(const char* message) = 0;
};

// What the remote-control application asks of its media session; one
// implementation over the media library, fakes in tests. Main thread only.
class IMediaSessionController : public common::Delegate<MediaSessionControllerDelegate> {
public:
    ~IMediaSessionController() override = default;

    virtual void start(common::shapes::Resolution const& resolution) = 0;
    virtual bool stop() = 0;
    virtual void setJingleLogging(std::uint8_t level) = 0;
    virtual void setVideoCaptureListener(std::string const& track, qvxmedialib::IVideoCaptureListener* listener) = 0;
    virtual void removeAllVideoCaptureListeners() = 0;
    virtual void startLocalStreamSending() = 0;
    virtual void stopLocalStreamSending() = 0;
    virtual void setVideoBandwidthEstimate(std::int32_t minKbps, std::int32_t maxKbps) = 0;
    virtual void setVideoMaxQuantization(std::int32_t maxQuantization) = 0;
    virtual void setStreamSendingResolution(common::shapes::Resolution const& resolution) = 0;
    virtual void setStreamSendingFps(std::uint8_t fps) = 0;
    virtual void offerReceived(std::string const& message) = 0;
    virtual bool sendMessageOnDataChannel(const char* message) = 0;
    // As if the library had failed the session (a diagnostic command).
    virtual void onMediaSessionConnectionFailed(qvxmedialib::ErrorCode code, std::string const& message) = 0;
};

class MediaSessionController final : public IMediaSessionController,
                                     public qvxmedialib::IWendrixListener,
                                     public qvxmedialib::ILoggerListener,
                                     public IMediaSessionMessageHandler,
                                     public common::Stoppable {
public:
    // The product name the session tells the technician's side.
    static constexpr const char* kProductName = "Helmora Remote Support";

    // `queue` is the "MediaSession" queue; `proxy` may be null; `transformer`
    // is installed in the session when it connects and must outlive the
    // controller. With `startPaused` the video stream waits for
    // startLocalStreamSending.
    MediaSessionController(std::unique_ptr<common::ITaskQueue> queue, IDataChannelHandler& handler,
                           std::shared_ptr<qvxmedialib::ProxyInfo> proxy, common::IParams& params,
                           FrameTransformer& transformer, bool startPaused);
    // Stops, drops the queue's pending work, leaves the library, releases the
    // session and then the library object.
    ~MediaSessionController() override;
    MediaSessionController(MediaSessionController const&) = delete;
    MediaSessionController& operator=(MediaSessionController const&) = delete;

    // Opens the media session with the screen's size. Without a library
    // object, or when the library refuses the session, the service is sent a
    // FatalError instead.
    void start(common::shapes::Resolution const& resolution) override;
    // True on the first call: from then on no session callback reaches this object.
    bool stop() override;

    // The library's log level, as typed in a setting (see IWendrix::SetLogLevel).
    void setJingleLogging(std::uint8_t level) override;

    void setVideoCaptureListener(std::string const& track, qvxmedialib::IVideoCaptureListener* listener) override;
    void removeAllVideoCaptureListeners() override;
    void startLocalStreamSending() override;
    void stopLocalStreamSending() override;

    // Encoder limits: at once while connected, else kept until the session connects.
    void setVideoBandwidthEstimate(std::int32_t minKbps, std::int32_t maxKbps) override;
    void setVideoMaxQuantization(std::int32_t maxQuantization) override;
    void setStreamSendingResolution(common::shapes::Resolution const& resolution) override;
    void setStreamSendingFps(std::uint8_t fps) override;

    // A signalling text from the service.
    void offerReceived(std::string const& message) override;
    bool sendMessageOnDataChannel(const char* message) override;

    // IWendrixListener
    void OnDevicesChanged(bool, bool) override {}
    void OnLibError(qvxmedialib::ErrorCode code, const char* message) override;

    // ILoggerListener
    void OnError(const char* text) override;
    void OnDebug(const char* text) override;
    void OnInfo(const char* text) override;
    void OnWarn(const char* text) override;

    // IMediaSessionMessageHandler
    void onConnected() override;
    void onMediaMessage(std::string const& message) override;
    void onDataChannelMessage(std::string const& message) override;
    void onMediaSessionConnectionFailed(qvxmedialib::ErrorCode code, std::string const& message) override;
    void onMediaSessionClosed() override;
    void onCallQualityChanged(qvxmedialib::CallQuality quality) override;
    void onDataChannelConnected() override;
    void onDataChannelDisconnected() override;

private:
    // Runs `work` on the main thread.
    template <class Work>
    void post(Work work);
    void sendToService(std::string const& message);
    void reportMediaSessionFailure(std::string const& message);
    void applyPendingLimits();
    void logLibraryProblem(const char* kind, const char* text, common::LogLevel levelWhenAsked);

    common::FmtLogger _logger;
    qvxmedialib::IWendrix* _library = nullptr; // null when the library gave none
    std::unique_ptr<MediaSession> _session;
    IDataChannelHandler& _handler;
    std::shared_ptr<qvxmedialib::ProxyInfo> _proxy;
    common::IParams& _params;
    std::atomic<bool> _jingleLevelSet{false};
    // The main thread's alone.
    bool _connected = false;
    std::optional<std::pair<std::int32_t, std::int32_t>> _pendingBandwidth;
    std::optional<std::int32_t> _pendingMaxQuantization;
    std::optional<common::shapes::Resolution> _pendingResolution;
    std::optional<std::uint8_t> _pendingFps;
    std::unique_ptr<common::ITaskQueue> _queue;
    FrameTransformer& _transformer;
};

} // namespace rc
