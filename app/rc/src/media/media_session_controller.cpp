/*
 * Owns the media library object and one MediaSession, starts a session with fixed screencast
 * options, and reports failures to the service process as FatalError IPC messages. Library
 * callbacks arrive on the library's threads; each checks isStopped and then posts its work onto
 * the task queue, where _connected, the pending limits and the handler are touched. Limits set
 * before the connection are kept in pending optionals and applied by applyPendingLimits once
 * onConnected's task sets _connected. Destruction stops the controller, drains the queue while
 * detaching listeners and destroying the session on it, and then releases the library.
 */
#include "rc/media/media_session_controller.h"

#include <cstring>

#include "interprocess/messages/ipcmessages.h"
#include "persistence/json_persistence.h"
#include "protocol/data_channel.h"
#include "rc/media/media_lib_creator.h"
#include "rc/media/media_session.h"
#include "rc/trailer/frame_transformer.h"
#include "service-runtime/params/iparams.h"

namespace rc {
namespace {

namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;

// A signalling text of the media library, as far as it is read here.
struct MediaMessage {
    std::string type;
    std::string data;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("type", type) & persistence::member("data", data);
    }
};

// Cooldown between repeats of a library error or warning text while no log level has been asked
// for.
constexpr auto kLibraryLogCooldown = 60000ms;
// Used when the VideoFrameResendRate parameter is absent.
constexpr std::int32_t kDefaultFrameResendRate = 20;

} // namespace

MediaSessionController::MediaSessionController(std::unique_ptr<common::ITaskQueue> queue,
                                               IDataChannelHandler& handler,
                                               std::shared_ptr<qvxmedialib::ProxyInfo> proxy,
                                               common::IParams& params, FrameTransformer& transformer,
                                               bool startPaused)
    : _logger("MediaSessionController")
    , _library(common::MediaLibCreator::createWendrix(qvxmedialib::LibFeatures::Video))
    , _handler(handler)
    , _proxy(std::move(proxy))
    , _params(params)
    , _queue(std::move(queue))
    , _transformer(transformer)
{
    // A missing library is only logged here; start later reports it as a failure.
    if (_library) {
        _library->SetListener(this);
        _library->SetLogLevel(4);
        _library->SetLoggerListener(this);
    } else {
        _logger.error("The media library gave no library object");
    }
    // The session is created even without a library; making this its delegate routes its callbacks
    // here, and the transformer is handed over now so OnConnected can install it.
    _session = std::make_unique<MediaSession>(startPaused);
    _session->setDelegate(this);
    _session->setVideoEncoderToPacketizerFrameTransformer(&_transformer);
}

MediaSessionController::~MediaSessionController()
{
    // stop clears the session's delegate first, so callbacks that race the teardown no longer
    // reach this object.
    stop();
    // The final task runs on the queue and detaches the library's listeners and destroys the
    // session there, before the library itself is released below.
    _queue->finish(
        [this](bool&, std::size_t) {
            if (_library) {
                _library->SetListener(nullptr);
                _library->SetLoggerListener(nullptr);
            }
            _session.reset();
        },
        true);
    _proxy.reset();
    if (_library)
        _library->Release();
}

template <class Work>
void MediaSessionController::post(Work work)
{
    // The wrapper never sets the reschedule flag, so each posted work runs once.
    _queue->push([work = std::move(work)](bool&, std::size_t) { work(); });
}

void MediaSessionController::sendToService(std::string const& message)
{
    // Without a delegate the message is dropped.
    if (auto* delegate = getDelegate())
        delegate->sendMessageToServiceProcess(message);
}

void MediaSessionController::reportMediaSessionFailure(std::string const& message)
{
    // Every failure is reported as a remote control media session failure that requires a restart,
    // carrying the given text.
    ipc::FatalError error;
    error.type = ipc::FatalError::Type::MediaSessionFailure;
    error.component = ipc::FatalError::Component::RemoteControl;
    error.requiredAction = ipc::FatalError::RequiredAction::Restart;
    error.message = message;
    sendToService(ipc::IpcMessage(error).ToString());
}

void MediaSessionController::start(common::shapes::Resolution const& resolution)
{
    // Without a library no session can be made, so the failure goes to the service instead.
    if (!_library) {
        _logger.error("Cannot start the media session: there is no media library object");
        reportMediaSessionFailure("Media library could not be created");
        return;
    }
    qvxmedialib::AudioOptions const audio;
    qvxmedialib::SessionOptions options;
    options.videoEnabled = 1;
    options.width = resolution.width;
    options.height = resolution.height;
    options.startBitrateKbps = 0;
    options.screencast = 1;
    options.audioEnabled = 0;
    options.dataChannelEnabled = 1;
    options.periodicKeyframes = 1;
    options.errorResilient = 1;
    // The parameter overrides the default of 20 when present.
    options.frameResendRate = _params.tryGetValueAs<int>("VideoFrameResendRate").value_or(kDefaultFrameResendRate);
    options.callQualityReports = 1;
    options.maxFramerate = 60;
    options.maxBitrateKbps = 20000;
    options.logEveryFrame = 0;

    _logger.debug("Starting Media Session");
    _logger.info("Got proxy info? {}", _proxy ? "Yes" : "No");
    if (_proxy)
        _logger.debug("ProxyInfo is complete? {}", _proxy->IsComplete() ? "Yes" : "No");

    // Creating is sent before the library call and Created only after it succeeds, both only when
    // a delegate exists.
    if (hasDelegate())
        sendToService(ipc::IpcMessage(ipc::MediaSessionCreating{}).ToString());
    // The MediaSession is passed as the session's listener, and an empty ProxyInfo is passed when
    // no proxy was given.
    auto* session = _library->CreateSession(_session.get(), options, audio,
                                            _proxy ? *_proxy : qvxmedialib::ProxyInfo(), kProductName, nullptr);
    if (!session) {
        _logger.error("The media library refused to create a media session");
        reportMediaSessionFailure("Media session could not be created");
        return;
    }
    // Adopting the session registers the adapter's listeners and starts the session.
    _session->setMediaLibrarySession(session);
    if (hasDelegate())
        sendToService(ipc::IpcMessage(ipc::MediaSessionCreated{}).ToString());
}

bool MediaSessionController::stop()
{
    // Stoppable::stop returns false on any later call, so the delegate is cleared once and
    // repeated stops only log.
    if (!Stoppable::stop()) {
        _logger.debug("MediaSessionController already stopped.");
        return false;
    }
    if (_session)
        _session->setDelegate(nullptr);
    return true;
}

void MediaSessionController::setJingleLogging(std::uint8_t level)
{
    // Once set, library errors and warnings are logged at their own level instead of as
    // rate-limited warnings.
    _jingleLevelSet.store(true);
    if (_library)
        _library->SetLogLevel(level);
}

void MediaSessionController::setVideoCaptureListener(std::string const& track,
                                                     qvxmedialib::IVideoCaptureListener* listener)
{
    if (_session)
        _session->setFrameProvider(track, listener);
}

void MediaSessionController::removeAllVideoCaptureListeners()
{
    if (_session)
        _session->removeAllVideoCaptureListeners();
}

void MediaSessionController::startLocalStreamSending()
{
    _logger.debug("Start local stream sending");
    if (_session)
        _session->startLocalStreamSending();
}

void MediaSessionController::stopLocalStreamSending()
{
    _logger.debug("Stop local stream sending");
    if (_session)
        _session->stopLocalStreamSending();
}

void MediaSessionController::setVideoBandwidthEstimate(std::int32_t minKbps, std::int32_t maxKbps)
{
    // Until connected the value is kept, and a later call replaces an earlier pending one.
    if (!_session || !_connected) {
        _pendingBandwidth.emplace(minKbps, maxKbps);
        return;
    }
    if (!_session->setVideoBandwidthEstimate(minKbps, maxKbps))
        _logger.debug("Could not set video bandwidth estimate to {{ min: {}, max: {} }}", minKbps, maxKbps);
}

void MediaSessionController::setVideoMaxQuantization(std::int32_t maxQuantization)
{
    if (!_session || !_connected) {
        _pendingMaxQuantization = maxQuantization;
        return;
    }
    if (!_session->setVideoMaxQuantization(maxQuantization))
        _logger.debug("Could not set video max quantization to {}", maxQuantization);
}

void MediaSessionController::setStreamSendingResolution(common::shapes::Resolution const& resolution)
{
    if (!_session || !_connected) {
        _pendingResolution = resolution;
        return;
    }
    _session->setStreamSendingResolution(static_cast<int>(resolution.width), static_cast<int>(resolution.height));
}

void MediaSessionController::setStreamSendingFps(std::uint8_t fps)
{
    if (!_session || !_connected) {
        _pendingFps = fps;
        return;
    }
    _session->setStreamSendingFps(fps);
}

// Each pending value is taken out before it is applied; a setter that still finds no session or
// connection stores it again. Resolution and fps are taken out regardless, so e.g. a pending fps
// of 30 is dropped if the session is gone.
void MediaSessionController::applyPendingLimits()
{
    if (auto bandwidth = std::exchange(_pendingBandwidth, std::nullopt))
        setVideoBandwidthEstimate(bandwidth->first, bandwidth->second);
    if (auto quantization = std::exchange(_pendingMaxQuantization, std::nullopt))
        setVideoMaxQuantization(*quantization);
    auto const resolution = std::exchange(_pendingResolution, std::nullopt);
    auto const fps = std::exchange(_pendingFps, std::nullopt);
    if (_session && _connected) {
        if (resolution)
            setStreamSendingResolution(*resolution);
        if (fps)
            setStreamSendingFps(*fps);
    }
}

void MediaSessionController::offerReceived(std::string const& message)
{
    if (_session)
        _session->pushMediaServerMessage(message);
}

bool MediaSessionController::sendMessageOnDataChannel(const char* message)
{
    if (!_session)
        return false;
    // The library's frame limit: a longer text would end the technician's
    // connection, so it is not handed over at all.
    if (std::size_t const length = message ? std::strlen(message) : 0; length > qvxmedialib::kMaxEndpointMessageBytes) {
        // A null message counts as 0 bytes and is passed on.
        _logger.warning("Data channel text of {} bytes is over the limit of {} bytes; dropped", length,
                        qvxmedialib::kMaxEndpointMessageBytes);
        return false;
    }
    if (_session->sendEndpointMessage(message)) {
        _logger.trace("SendMessageOnDataChannel! message = {}", message ? message : "");
        return true;
    }
    _logger.error("SendMessageOnDataChannel failed! message = {}", message ? message : "");
    return false;
}

// --- the library's callbacks, on its threads ---

void MediaSessionController::OnLibError(qvxmedialib::ErrorCode code, const char* message)
{
    std::string text = message ? message : "";
    _logger.error("medialib error: '{}', {}", static_cast<int>(code), text);
    // The text is copied into the task so the failure is reported from the queue rather than the
    // library's thread.
    post([this, text = std::move(text)] { reportMediaSessionFailure(text); });
}

void MediaSessionController::logLibraryProblem(const char* kind, const char* text,
                                               common::LogLevel levelWhenAsked)
{
    // Unless someone asked for the library's log, each text is a warning once a minute.
    auto const line = fmt::format("[{}] {}", kind, text ? text : "");
    // When setJingleLogging was called, OnError texts log as warning and OnWarn texts as trace;
    // otherwise both are warnings once per cooldown.
    if (_jingleLevelSet.load())
        _logger.logInternal(levelWhenAsked, line);
    else
        _logger.get()->logWithCooldown(kLibraryLogCooldown, common::LogLevel::warning, line);
}

void MediaSessionController::OnError(const char* text)
{
    logLibraryProblem("error", text, common::LogLevel::warning);
}

void MediaSessionController::OnDebug(const char* text)
{
    // Debug and info texts are always logged at trace level.
    _logger.trace("[debug] {}", text ? text : "");
}

void MediaSessionController::OnInfo(const char* text)
{
    _logger.trace("[info] {}", text ? text : "");
}

void MediaSessionController::OnWarn(const char* text)
{
    logLibraryProblem("warn", text, common::LogLevel::trace);
}

void MediaSessionController::onConnected()
{
    if (isStopped())
        return;
    // The limits are the main thread's: applying them there keeps one set
    // meanwhile from getting lost.
    post([this] {
        _connected = true;
        applyPendingLimits();
    });
}

void MediaSessionController::onMediaMessage(std::string const& message)
{
    if (isStopped())
        return;
    post([this, message] {
        MediaMessage read;
        // A message that fails to parse is still forwarded to the service as a MediaAnswer.
        if (persistence::json_deserialize(message, read)) {
            // periodicReport messages are forwarded without a debug line.
            if (read.type != "periodicReport")
                _logger.debug("onMediaMessage: {}", message);
        } else {
            _logger.error("Failed to deserialize media message in OnMediaMessage");
        }
        if (hasDelegate())
            sendToService(ipc::IpcMessage(ipc::MediaAnswer{message}).ToString());
    });
}

void MediaSessionController::onDataChannelMessage(std::string const& message)
{
    if (isStopped())
        return;
    post([this, message] { _handler.onDataChannelMessage(message.c_str()); });
}

void MediaSessionController::onMediaSessionConnectionFailed(qvxmedialib::ErrorCode, std::string const& message)
{
    if (isStopped())
        return;
    post([this, message] {
        // The handler sees the data channel as closed before the failure goes to the service.
        _connected = false;
        _handler.onDataChannelClosed();
        reportMediaSessionFailure(message);
    });
}

void MediaSessionController::onMediaSessionClosed()
{
    if (isStopped())
        return;
    _logger.info("media session closed");
    post([this] { _connected = false; });
}

void MediaSessionController::onCallQualityChanged(qvxmedialib::CallQuality quality)
{
    if (isStopped())
        return;
    _logger.info("Media session call quality changed.");
    // Any quality outside 1 to 3 is sent as 0.
    std::uint8_t const value = quality >= 1 && quality <= 3 ? quality : 0;
    // Sent from the main thread: the session adapter goes away there.
    post([this, value] { sendMessageOnDataChannel(protocol::callQualityText(value).c_str()); });
}

void MediaSessionController::onDataChannelConnected()
{
    if (isStopped())
        return;
    post([this] { _handler.onDataChannelOpened(); });
}

void MediaSessionController::onDataChannelDisconnected()
{
    if (isStopped())
        return;
    post([this] { _handler.onDataChannelClosed(); });
}

} // namespace rc
