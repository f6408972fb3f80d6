/*
 * Adapts one media library session to the app. It owns the library session, releasing it on
 * replacement and on destruction, and registers itself as that session's session, network and
 * endpoint-message listener. Setter calls are forwarded only while a session exists; before
 * setMediaLibrarySession they do nothing or return false. Library callbacks become delegate calls
 * and metrics records. _connected and _localStreamStopped are atomics that both app calls and
 * library callbacks read, so local sending starts in whichever of startLocalStreamSending and
 * OnConnected sees both flags ready.
 */
#include "rc/media/media_session.h"

#include <string_view>

#include "common/metrics/tags.h"
#include "version_record.h"

namespace rc {

namespace Tag = common::metrics::Tag;

// _localStreamStopped starts as startPaused, so a paused start keeps OnConnected from starting
// local sending.
MediaSession::MediaSession(bool startPaused)
    : _logger("MediaSession"), _metrics(_logger), _localStreamStopped(startPaused)
{
}

MediaSession::~MediaSession()
{
    _logger.info("Delete media session object.");
    if (_session) {
        // Capture listeners and the other listeners are detached before the session is released at
        // the end.
        removeAllVideoCaptureListeners();
        _session->SetSessionListener(nullptr);
        _session->SetEndpointMessageListener(nullptr);
    }
    _tracks.clear();
    if (_session)
        _session->Release();
}

void MediaSession::setMediaLibrarySession(qvxmedialib::IMediaSession* session)
{
    // Replacing a session releases the earlier one before adopting the new one.
    if (_session)
        _session->Release();
    _session = session;
    // This object serves as the session's session listener, network and endpoint-message listener
    // at once.
    _session->SetSessionListener(this);
    _session->SetNetwork(this);
    _session->SetEndpointMessageListener(this);
    _session->ApplySetupValue(10);
    _session->Start();
}

void MediaSession::setFrameProvider(std::string const& track, qvxmedialib::IVideoCaptureListener* listener)
{
    _logger.debug("Setting video capture listener: {} -> {}", track, static_cast<void const*>(listener));
    if (!_session)
        return;
    _session->SetVideoCaptureListener(listener, track.c_str());
    // A non-null listener records the track and a null one forgets it, so
    // removeAllVideoCaptureListeners knows which tracks to clear.
    if (listener)
        _tracks.insert(track);
    else
        _tracks.erase(track);
}

void MediaSession::removeAllVideoCaptureListeners()
{
    if (_session) {
        for (auto const& track : _tracks)
            _session->SetVideoCaptureListener(nullptr, track.c_str());
    }
    _tracks.clear();
}

void MediaSession::setVideoEncoderToPacketizerFrameTransformer(qvxmedialib::IFrameTransformer* transformer)
{
    // Only stored here; OnConnected installs it on the session at each new connection.
    _transformer.store(transformer);
    _logger.info("InsStreams: MediaSession::setVideoEncoderToPacketizerFrameTransformer(.)");
}

void MediaSession::pushMediaServerMessage(std::string const& message)
{
    // Messages are dropped until SetNetworkListener has given a listener.
    auto* listener = _networkListener.load();
    if (!listener)
        return;
    _logger.debug("pushMediaServerMessage: {}", message);
    listener->OnMediaServerMessage(message.c_str());
}

bool MediaSession::sendEndpointMessage(const char* message)
{
    // False when there is no session, without calling the library.
    return _session && _session->SendEndpointMessage(message);
}

void MediaSession::startLocalStreamSending()
{
    _localStreamStopped.store(false);
    // OnConnected reads the two flags the other way round, so a connection
    // that comes in between starts the stream there.
    if (_session && _connected.load())
        _session->StartLocalStreamSending(false, true);
    else
        _logger.fatal("Media session connection is not built up yet.");
}

void MediaSession::stopLocalStreamSending()
{
    // The flag is set even without a session, so a later OnConnected will not start sending.
    _localStreamStopped.store(true);
    if (_session)
        _session->StopLocalStreamSending(false, false);
}

bool MediaSession::setVideoBandwidthEstimate(int minKbps, int maxKbps)
{
    if (!_session)
        return false;
    _logger.debug("Set video bandwidth estimate in Kbps. Min: {} Max: {}", minKbps, maxKbps);
    return _session->SetVideoBandwidthEstimate(minKbps, maxKbps);
}

bool MediaSession::setVideoMaxQuantization(int maxQuantization)
{
    if (!_session)
        return false;
    _logger.debug("Set video max quantization. Max: {}", maxQuantization);
    return _session->SetVideoMaxQuantization(maxQuantization);
}

void MediaSession::setStreamSendingResolution(int width, int height)
{
    if (!_session)
        return;
    _logger.debug("Set max stream sending resolution: width: {}, height: {}", width, height);
    _session->SetMaxStreamSendingResolution(width, height);
}

void MediaSession::setStreamSendingFps(std::uint8_t fps)
{
    if (!_session)
        return;
    _logger.debug("Set max stream sending fps: {}", fps);
    _session->SetMaxStreamSendingFps(fps);
}

void MediaSession::OnSessionError(qvxmedialib::ErrorCode code, const char* message)
{
    // A null message becomes empty text.
    std::string const text = message ? message : "";
    _logger.error("session error: error code: {}, message: {}", static_cast<int>(code), text);
    // Only connection failures change state or reach the delegate; other error codes are only
    // logged.
    if (code != qvxmedialib::ErrorConnectionFailed)
        return;
    // An ICE failure stuck in checking is also recorded as a health metric carrying the message.
    if (text.find("Ice connection failed. (stuck in checking state)") != std::string::npos)
        _metrics.addErrorRecord(std::move(versionRecord(Tag::Health::MediaIceConnectionStuck).add("message", text)));
    _connected.store(false);
    if (auto* handler = getDelegate())
        handler->onMediaSessionConnectionFailed(code, text);
}

void MediaSession::OnConnected()
{
    _logger.info("Media session connected to streaming server");
    // exchange makes repeated OnConnected calls no-ops until OnSessionError or OnClosed clears the
    // flag.
    if (_connected.exchange(true)) {
        _logger.info("Already in connected state");
        return;
    }
    if (!_localStreamStopped.load()) {
        _session->StartLocalStreamSending(false, true);
        _logger.debug("Connected, start local stream sending");
    }
    // The result is only logged; a failed install does not stop the connection from being
    // reported.
    bool const installed = _session->SetVideoEncoderToPacketizerFrameTransformer(_transformer.load());
    _logger.info("InsStreams: MediaSession::OnConnected(.) SetVideoEncoderToPacketizerFrameTransformer returns {}.",
                 installed);
    if (auto* handler = getDelegate())
        handler->onConnected();
}

void MediaSession::OnDisconnected()
{
    _logger.info("session disconnected");
}

void MediaSession::OnClosed()
{
    _logger.info("session closed");
    _connected.store(false);
    if (auto* handler = getDelegate())
        handler->onMediaSessionClosed();
}

void MediaSession::OnDataChannelConnected()
{
    _metrics.addRecord(versionRecord(Tag::Health::DataChannelConnected));
    if (auto* handler = getDelegate())
        handler->onDataChannelConnected();
}

void MediaSession::OnDataChannelClosed()
{
    _logger.info("data channel closed");
    if (auto* handler = getDelegate())
        handler->onDataChannelDisconnected();
}

void MediaSession::OnNewRemoteTrack(const char* label)
{
    // A null label is recorded as an empty one.
    _metrics.addRecord(std::move(versionRecord(Tag::Health::MediaStreamArrived).add("label", std::string(label ? label : ""))));
}

void MediaSession::OnRemoveRemoteTrack(const char*)
{
    _logger.info("remote track removed");
}

void MediaSession::OnCallQualityChanged(qvxmedialib::CallQuality quality)
{
    if (auto* handler = getDelegate())
        handler->onCallQualityChanged(quality);
}

void MediaSession::SendMediaMessage(const char* message)
{
    if (auto* handler = getDelegate())
        handler->onMediaMessage(message ? message : "");
}

void MediaSession::SetNetworkListener(qvxmedialib::INetworkListener* listener)
{
    _networkListener.store(listener);
}

void MediaSession::OnEndpointMessage(const char* message, const char*)
{
    if (auto* handler = getDelegate())
        handler->onDataChannelMessage(message ? message : "");
}

} // namespace rc
