#pragma once
// The media client library: a library object that opens media sessions; a
// session carries the screen stream (VP8) and a data channel of texts to the
// technician's peer.
//
// Order of use: CreateWendrix; SetListener, SetLogLevel, SetLoggerListener;
// CreateSession; on the session SetSessionListener, SetNetwork,
// SetEndpointMessageListener, ApplySetupValue, Start; signalling texts from
// the technician go in through the network listener the session registers,
// the session's own go out through INetwork::SendMediaMessage. Release every
// session before the library object.
//
// Threads: the listener interfaces below are called from the library's own
// threads unless their comment says otherwise. A listener set to null is not
// called again once the setter has returned, so it may be destroyed then.
// A session released from inside one of its own callbacks lets go of the
// caller's objects at once and finishes on another thread; never release it
// from inside IFrameTransformer::Transform.
//
// Texts cross this interface as NUL-terminated UTF-8; the library copies what
// it keeps.

#include <cstddef>
#include <cstdint>
#include <string>

#define WENDRIX_API __attribute__((visibility("default")))

namespace qvxmedialib {

// The longest data-channel text (bytes, without the NUL) a session sends:
// the peer takes no longer frame.
inline constexpr std::size_t kMaxEndpointMessageBytes = 1u << 20;

// What the library object is asked to provide.
enum class LibFeatures : std::uint32_t {
    Video = 1, // the screen stream and the data channel
};

// Codes of OnSessionError and OnLibError.
enum ErrorCode : std::int32_t {
    ErrorNone = 0,
    ErrorInvalidArgument = 1,
    ErrorInvalidState = 2,
    ErrorSignalling = 3,    // a signalling text could not be used
    ErrorPeerRefused = 4,   // the offer named a peer the library does not connect to
    ErrorEncoder = 5,       // the video encoder could not be set up
    ErrorTransport = 6,     // the connection to the peer broke
    ErrorConnectionFailed = 8, // no connection to the peer within the set-up time
};

// The text of OnSessionError when no connection came about in time.
inline constexpr const char* kConnectionStuckText = "Ice connection failed. (stuck in checking state)";

enum CallQuality : std::uint8_t {
    CallQualityUnknown = 0,
    CallQualityGood = 1,
    CallQualityFair = 2,
    CallQualityPoor = 3,
};

// This library raises no user-experience events; the type keeps the listener
// interface whole.
enum UserExperienceEventType : std::int32_t {
    UserExperienceNone = 0,
};

enum class ProxyType : std::int32_t {
    Http = 0,
};

// A proxy the caller knows of. The peer is always on loopback, which is never
// reached through a proxy, so sessions only note that one was given.
struct ProxyInfo {
    ProxyInfo() = default;
    ProxyInfo(const char* host, std::size_t hostLength, std::uint16_t port, const char* user,
              std::size_t userLength, const char* password, std::size_t passwordLength, ProxyType type)
        : host(text(host, hostLength))
        , port(port)
        , user(text(user, userLength))
        , password(text(password, passwordLength))
        , type(type)
    {
    }
    ProxyInfo(ProxyInfo const&) = default;
    ProxyInfo& operator=(ProxyInfo const&) = default;

    // Host, port and both credentials are present.
    bool IsComplete() const { return !host.empty() && port != 0 && !user.empty() && !password.empty(); }

    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    ProxyType type = ProxyType::Http;

private:
    static std::string text(const char* data, std::size_t length)
    {
        return data ? std::string(data, length) : std::string();
    }
};

// Audio is not carried by this library; the record is accepted for the call's shape.
struct AudioOptions {};

// Settings of one session, fixed at CreateSession.
struct SessionOptions {
    std::uint8_t videoEnabled = 1;       // hand out frame sinks and send video
    std::uint32_t width = 0;             // picture size the stream starts with (told to the peer)
    std::uint32_t height = 0;
    std::int32_t startBitrateKbps = 0;   // 0: the library's default
    std::uint8_t screencast = 1;         // tune the encoder for screen content
    std::uint8_t audioEnabled = 0;       // refused when set: no audio here
    std::uint8_t dataChannelEnabled = 1; // carry endpoint messages
    std::uint8_t periodicKeyframes = 1;  // a key frame at least every 3000 frames, not only when one is needed
    std::uint8_t errorResilient = 1;     // encode so a lost frame does not spoil the following ones
    std::int32_t frameResendRate = 20;   // while the picture stands still, send it again this often per minute; 0 never
    std::uint8_t callQualityReports = 1; // report call quality from the send backlog
    std::uint32_t maxFramerate = 60;     // frames per second never exceeded
    std::uint32_t maxBitrateKbps = 20000;
    std::uint8_t logEveryFrame = 0;      // a debug log line per encoded frame
};

// One picture: 32-bit pixels with the bytes of each pixel in the order blue,
// green, red, alpha (a little-endian ARGB word).
class WENDRIX_API IVideoFrame {
public:
    virtual ~IVideoFrame() = default;

    // A frame holding a copy of the `width` x `height` pixels at `data`, rows
    // `stride` bytes apart (0: packed, width x 4); `size` is the number of
    // bytes readable at `data`. `copy` must be true: the library never keeps
    // the caller's memory. The picture is opaque: the copy sets every pixel's
    // alpha byte, whatever the fourth byte at `data` holds. `timestampUs` 0
    // stamps the frame when it is made.
    // Null when refused: no data, a size too small for the picture, a width or
    // height outside 1..16383, a stride shorter than a row, or copy false.
    static IVideoFrame* CreateFromARGB(const std::uint8_t* data, std::size_t size, int width, int height,
                                       bool copy, int stride, std::int64_t timestampUs);
};

// Where a capture source delivers its pictures. Owned by the library; a sink
// stays valid until its session is released, also after it was withdrawn.
class WENDRIX_API IVideoFrameSink {
public:
    // Takes ownership of `frame`. Any thread; only the newest frame not yet
    // encoded is kept. A withdrawn sink drops what it gets.
    virtual void OnFrame(IVideoFrame* frame) = 0;

protected:
    virtual ~IVideoFrameSink() = default;
};

// A capture source of one track. Called on the thread that calls
// SetVideoCaptureListener (or Release on the session).
class WENDRIX_API IVideoCaptureListener {
public:
    virtual ~IVideoCaptureListener() = default;
    // The sink to feed from now on; null when the sink is withdrawn.
    virtual void OnVideoFrameSinkChange(IVideoFrameSink* sink) = 0;
};

// One encoded frame on its way from the encoder to the peer. Valid only
// during IFrameTransformer::Transform.
class WENDRIX_API ITransformableFrame {
public:
    virtual void GetData(const std::uint8_t** data, std::size_t* size) const = 0;
    // Replaces the frame's bytes with a copy of `size` bytes at `data`.
    virtual void SetData(const std::uint8_t* data, std::size_t size) = 0;

protected:
    virtual ~ITransformableFrame() = default;
};

class WENDRIX_API ITransformedFrameListener {
public:
    // Sends `frame`. Must be called on the encoder thread, before Transform returns.
    virtual void OnTransformedFrame(ITransformableFrame* frame) = 0;

protected:
    virtual ~ITransformedFrameListener() = default;
};

// Sees every encoded frame on the encoder thread; only the frames it hands
// back through the listener are sent (a frame kept back makes the next one a
// key frame, so the peer can go on decoding). It must stay valid until it is
// removed or the session is released, and must not call the session from
// Transform.
class WENDRIX_API IFrameTransformer {
public:
    virtual ~IFrameTransformer() = default;
    virtual void Transform(ITransformableFrame* frame) = 0;
    // The session's listener when installed, null when removed.
    virtual void SetTransformedFrameListener(ITransformedFrameListener* listener) = 0;
};

// The session's end of the signalling path, registered with INetwork.
class WENDRIX_API INetworkListener {
public:
    // A signalling text from the technician's side (an offer). Any thread.
    virtual void OnMediaServerMessage(const char* message) = 0;

protected:
    virtual ~INetworkListener() = default;
};

// The caller's signalling path to the technician; must outlive the session.
class WENDRIX_API INetwork {
public:
    virtual ~INetwork() = default;
    // A signalling text of the session (an answer, or a periodic report while
    // connected) for the technician's side.
    virtual void SendMediaMessage(const char* message) = 0;
    // The session's listener, or null when it leaves.
    virtual void SetNetworkListener(INetworkListener* listener) = 0;
};

class WENDRIX_API IEndpointMessageListener {
public:
    virtual ~IEndpointMessageListener() = default;
    // A data-channel text from the peer named `endpoint`.
    virtual void OnEndpointMessage(const char* message, const char* endpoint) = 0;
};

class WENDRIX_API IMediaSessionListener {
public:
    virtual ~IMediaSessionListener() = default;
    virtual void OnSessionError(ErrorCode code, const char* message) = 0;
    virtual void OnConnected() = 0;
    virtual void OnDisconnected() = 0;
    virtual void OnClosed() = 0;
    virtual void OnDataChannelConnected() = 0;
    virtual void OnDataChannelClosed() = 0;
    virtual void OnLocalVideoSendingStarted() = 0;
    virtual void OnLocalVideoSendingStopped() = 0;
    virtual void OnLocalAudioSendingStarted() = 0;
    virtual void OnLocalAudioSendingStopped() = 0;
    virtual void OnNewRemoteTrack(const char* label) = 0;
    virtual void OnRemoveRemoteTrack(const char* label) = 0;
    virtual void OnUserExperienceChanged(UserExperienceEventType type, bool active) = 0;
    virtual void OnUserExperienceChanged(const char* track, UserExperienceEventType type, bool active) = 0;
    virtual void OnCallQualityChanged(CallQuality quality) = 0;
    virtual void OnRecordingVolumeLevelChanged(float level) = 0;
    virtual void OnPlayoutVolumeLevelChanged(float level) = 0;
    virtual void OnRecordingVolumeChanged(float volume, bool muted) = 0;
    virtual void OnPlayoutVolumeChanged(float volume, bool muted) = 0;
};

class WENDRIX_API IMediaSession {
public:
    // Starts the session's threads; offers received before are handled now.
    virtual void Start() = 0;
    // Stops the session, withdraws every sink from its listener and frees it.
    virtual void Release() = 0;
    // The signalling path; registers the session's network listener with it.
    virtual void SetNetwork(INetwork* network) = 0;
    virtual void SetSessionListener(IMediaSessionListener* listener) = 0;
    // Starts sending the named kinds; audio is refused (false).
    virtual bool StartLocalStreamSending(bool audio, bool video) = 0;
    // Stops sending every kind not kept; (false, false) stops all.
    virtual bool StopLocalStreamSending(bool keepAudio, bool keepVideo) = 0;
    // The connection set-up time in seconds (default 10; values below 1 are ignored).
    virtual void ApplySetupValue(int seconds) = 0;
    // Queues a data-channel text for the peer; false while no data channel is
    // open, or when the text is empty, over kMaxEndpointMessageBytes or the
    // queue is full.
    virtual bool SendEndpointMessage(const char* message) = 0;
    virtual void SetEndpointMessageListener(IEndpointMessageListener* listener) = 0;
    // Hands a new sink of `track` to `listener`; the track's previous listener
    // gets null. A null listener withdraws the track's sink. A listener feeds
    // one track: given a sink for another, it leaves the first. It must stay
    // valid until it has been given null (at the latest by Release).
    virtual void SetVideoCaptureListener(IVideoCaptureListener* listener, const char* track) = 0;
    // 0: no limit other than the session's maxFramerate.
    virtual void SetMaxStreamSendingFps(std::uint8_t fps) = 0;
    // Larger pictures are scaled down into this box, keeping their aspect
    // ratio; a width or height of 0 or less lifts the limit.
    virtual void SetMaxStreamSendingResolution(int width, int height) = 0;
    // The encoder aims at maxKbps, never below minKbps; (-1, -1) restores the
    // default. False for values it cannot use.
    virtual bool SetVideoBandwidthEstimate(int minKbps, int maxKbps) = 0;
    // 0..63; false otherwise.
    virtual bool SetVideoMaxQuantization(int maxQuantizer) = 0;
    // Installs `transformer` (null removes it); the old one gets a null
    // listener. Waits for a Transform that is running to end.
    virtual bool SetVideoEncoderToPacketizerFrameTransformer(IFrameTransformer* transformer) = 0;

protected:
    virtual ~IMediaSession() = default;
};

class WENDRIX_API IWendrixListener {
public:
    virtual ~IWendrixListener() = default;
    // Audio devices came or went; never raised here (no audio).
    virtual void OnDevicesChanged(bool inputs, bool outputs) = 0;
    // A failure that ends what the library can do (video cannot be encoded).
    virtual void OnLibError(ErrorCode code, const char* message) = 0;
};

class WENDRIX_API ILoggerListener {
public:
    virtual ~ILoggerListener() = default;
    virtual void OnError(const char* text) = 0;
    virtual void OnDebug(const char* text) = 0;
    virtual void OnInfo(const char* text) = 0;
    virtual void OnWarn(const char* text) = 0;
};

class WENDRIX_API IWendrix {
public:
    // The library object; null for features it cannot provide.
    static IWendrix* CreateWendrix(LibFeatures features);

    virtual void Release() = 0;
    // A session that has not started yet. `network` may be null (SetNetwork
    // later), `productName` is told to the peer, `listener` may be null
    // (SetSessionListener later). Null when the options are refused.
    virtual IMediaSession* CreateSession(INetwork* network, SessionOptions const& options, AudioOptions const& audio,
                                         ProxyInfo const& proxy, const char* productName,
                                         IMediaSessionListener* listener) = 0;
    virtual void SetListener(IWendrixListener* listener) = 0;
    virtual void SetLoggerListener(ILoggerListener* listener) = 0;
    // 0 nothing, 1 errors, 2 and warnings, 3 and information, 4 or more
    // everything. The character codes of the digits ('0' to '9') count as the
    // digits themselves: callers pass the level as typed in a setting.
    virtual void SetLogLevel(std::uint8_t level) = 0;

protected:
    virtual ~IWendrix() = default;
};

} // namespace qvxmedialib
