/*
 * Implements the session's public calls on top of a PeerLink, which carries messages to the peer,
 * and sender_, which receives the handed-out tracks and the sending settings. Signalling texts
 * arrive through OnMediaServerMessage and are held until Start. An accepted offer is answered
 * through the network and becomes a connect request to the link. Link events come back on the link
 * thread through the PeerLink::Events methods and turn into listener notifications, quality
 * changes and periodic reports. signalMutex_ guards start and offers, tracksMutex_ the handed-out
 * tracks, and callbackMutex_ the listener and network pointers.
 */
#include "session.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "wendrix/wire.h"

namespace wendrix {

namespace {

// ApplySetupValue cuts longer set-up times to one hour.
constexpr int kMaxSetupSeconds = 3600;
// Send backlog (queued and unsent bytes) at which the call quality drops.
constexpr std::size_t kFairBacklog = 256u << 10;
// A backlog of 2 MiB or more reports poor quality; from 256 KiB up to that it reports fair.
constexpr std::size_t kPoorBacklog = 2u << 20;

} // namespace

// The session itself is link_'s Events sink; sender_ gets the options, the shared context and
// link_.
Session::Session(std::shared_ptr<LibraryContext> context, qvxmedialib::SessionOptions const& options,
                 std::string product)
    : context_(std::move(context))
    , log_(context_->log)
    , options_(options)
    , product_(std::move(product))
    , link_(*this, context_->log, product_)
    , sender_(options, *context_, link_)
{
    log_.debug("session created for '{}', start size {}x{}", product_, options.width, options.height);
}

Session::~Session() = default;

// Runs once. Offers that came earlier are replayed in arrival order while signalMutex_ is held, so
// a text arriving meanwhile waits and is handled after them. If a thread cannot start, an error is
// reported and the held offers stay unhandled.
void Session::Start()
{
    std::lock_guard lock(signalMutex_);
    if (started_)
        return;
    started_ = true;
    if (!link_.start() || !sender_.start()) {
        sessionError(qvxmedialib::ErrorInvalidState, "the session's threads could not be started");
        return;
    }
    log_.debug("session started");
    std::vector<std::string> offers;
    offers.swap(pendingOffers_);
    for (auto const& offer : offers)
        handleSignal(offer);
}

// detach() withdraws the tracks and clears the listener and network pointers before the threads
// are stopped.
void Session::Release()
{
    detach();
    if (link_.runsHere() || sender_.runsHere()) {
        // Called from one of our own callbacks: that thread cannot wait for
        // itself, so another one stops the threads and frees the session. It
        // touches nothing of the caller's any more.
        std::thread([this] {
            stopThreads();
            delete this;
        }).detach();
        return;
    }
    stopThreads();
    delete this;
}

// Listeners hear of the withdrawal only after tracksMutex_ is released, so their callbacks run
// without it held.
void Session::detach()
{
    std::vector<qvxmedialib::IVideoCaptureListener*> listeners;
    {
        std::lock_guard lock(tracksMutex_);
        for (Track* track : activeTracks_) {
            sender_.withdraw(track);
            listeners.push_back(track->listener);
        }
        activeTracks_.clear();
    }
    for (auto* listener : listeners)
        listener->OnVideoFrameSinkChange(nullptr);
    sender_.setTransformer(nullptr);
    std::lock_guard lock(callbackMutex_);
    if (network_)
        network_->SetNetworkListener(nullptr);
    network_ = nullptr;
    listener_ = nullptr;
    endpointListener_ = nullptr;
}

// The sender stops first, then the link, whose stop says Bye to a connected peer.
void Session::stopThreads()
{
    sender_.stop();
    link_.stop();
    log_.debug("session released");
}

// A network that is replaced has its listener cleared; setting the same network again registers
// this session once more.
void Session::SetNetwork(qvxmedialib::INetwork* network)
{
    std::lock_guard lock(callbackMutex_);
    if (network_ && network_ != network)
        network_->SetNetworkListener(nullptr);
    network_ = network;
    if (network_)
        network_->SetNetworkListener(this);
}

void Session::SetSessionListener(qvxmedialib::IMediaSessionListener* listener)
{
    std::lock_guard lock(callbackMutex_);
    listener_ = listener;
}

void Session::SetEndpointMessageListener(qvxmedialib::IEndpointMessageListener* listener)
{
    std::lock_guard lock(callbackMutex_);
    endpointListener_ = listener;
}

// Audio is never sent, so the result is false whenever audio is asked for, even if video started.
// exchange makes the start and its notification happen once for each change from off to on.
bool Session::StartLocalStreamSending(bool audio, bool video)
{
    if (audio)
        log_.warn("audio sending refused: this library carries no audio");
    if (video && !options_.videoEnabled) {
        log_.warn("video sending refused: the session was made without video");
        return false;
    }
    if (video && !sendingVideo_.exchange(true)) {
        log_.debug("local video sending started");
        sender_.requestKeyframes();
        sender_.setSending(true);
        notify([](auto& listener) { listener.OnLocalVideoSendingStarted(); });
    }
    return !audio;
}

// The audio flag is ignored; keepVideo set to true leaves video running.
bool Session::StopLocalStreamSending(bool, bool keepVideo)
{
    if (!keepVideo && sendingVideo_.exchange(false)) {
        log_.debug("local video sending stopped");
        sender_.setSending(false);
        notify([](auto& listener) { listener.OnLocalVideoSendingStopped(); });
    }
    return true;
}

// Values below 1 are ignored, and 7200, for example, is stored as 3600. The value is read when an
// offer is handled, so it applies only to later offers.
void Session::ApplySetupValue(int seconds)
{
    if (seconds < 1) {
        log_.warn("set-up time of {} s ignored", seconds);
        return;
    }
    setupSeconds_.store(std::min(seconds, kMaxSetupSeconds));
}

// Null, empty and over-long texts are refused, as is anything while the data channel is off; the
// link returns false when it is not connected or its queue is full.
bool Session::SendEndpointMessage(const char* message)
{
    if (!options_.dataChannelEnabled || !message)
        return false;
    std::size_t const length = std::strlen(message);
    if (length == 0 || length > kMaxTextBytes)
        return false;
    return link_.sendText({message, length});
}

// Keeps one sink per track name and one track per listener. Example: listener A on track 'x', then
// on track 'y'. The erase_if withdraws 'x', a new track for 'y' is handed out, and A gets the new
// sink without a null first. A null listener withdraws the track's sink.
void Session::SetVideoCaptureListener(qvxmedialib::IVideoCaptureListener* listener, const char* track)
{
    std::string const name = track ? track : "";
    if (listener && !options_.videoEnabled) {
        log_.warn("no sink for track '{}': the session was made without video", name);
        return;
    }
    qvxmedialib::IVideoCaptureListener* withdrawnFrom = nullptr;
    Track* handed = nullptr;
    {
        std::lock_guard lock(tracksMutex_);
        auto same = std::find_if(activeTracks_.begin(), activeTracks_.end(),
                                 [&](Track* active) { return active->name() == name; });
        // The same listener on the same track changes nothing and is not told again.
        if (same != activeTracks_.end() && (*same)->listener == listener)
            return;
        if (same != activeTracks_.end()) {
            withdrawnFrom = (*same)->listener;
            sender_.withdraw(*same);
            activeTracks_.erase(same);
        }
        if (listener) {
            // A source feeds one sink: the one it gets now replaces any it had for another track.
            std::erase_if(activeTracks_, [&](Track* active) {
                if (active->listener != listener)
                    return false;
                sender_.withdraw(active);
                return true;
            });
            handed = sender_.addTrack(name);
            handed->listener = listener;
            activeTracks_.push_back(handed);
        }
    }
    log_.debug("track '{}': sink {}", name, handed ? "handed out" : "withdrawn");
    // The old listener hears of the withdrawal only if it is not the one getting the new sink.
    if (withdrawnFrom && withdrawnFrom != listener)
        withdrawnFrom->OnVideoFrameSinkChange(nullptr);
    if (handed)
        listener->OnVideoFrameSinkChange(handed);
}

void Session::SetMaxStreamSendingFps(std::uint8_t fps)
{
    log_.debug("frame rate limit {}", fps);
    sender_.setMaxFps(fps);
}

void Session::SetMaxStreamSendingResolution(int width, int height)
{
    log_.debug("resolution limit {}x{}", width, height);
    sender_.setMaxResolution(width, height);
}

bool Session::SetVideoBandwidthEstimate(int minKbps, int maxKbps)
{
    bool const ok = sender_.setBandwidth(minKbps, maxKbps);
    log_.debug("bandwidth {}..{} kbps {}", minKbps, maxKbps, ok ? "set" : "refused");
    return ok;
}

bool Session::SetVideoMaxQuantization(int maxQuantizer)
{
    bool const ok = sender_.setMaxQuantizer(maxQuantizer);
    log_.debug("maximum quantizer {} {}", maxQuantizer, ok ? "set" : "refused");
    return ok;
}

bool Session::SetVideoEncoderToPacketizerFrameTransformer(qvxmedialib::IFrameTransformer* transformer)
{
    sender_.setTransformer(transformer);
    log_.info("frame transformer {}", transformer ? "installed" : "removed");
    return true;
}

// Before Start at most kMaxPendingOffers texts wait, and the oldest is dropped to make room for a
// new one.
void Session::OnMediaServerMessage(const char* message)
{
    if (!message)
        return;
    std::lock_guard lock(signalMutex_);
    if (started_) {
        handleSignal(message);
        return;
    }
    if (pendingOffers_.size() >= kMaxPendingOffers) {
        log_.warn("signalling text dropped: too many arrived before the session started");
        pendingOffers_.erase(pendingOffers_.begin());
    }
    pendingOffers_.emplace_back(message);
}

// Only texts of type 'offer' act. A host that is not loopback is refused with an error, yet the
// set-up time still starts without a peer, so the time-out follows unless a later offer works. An
// accepted offer is answered before the link starts connecting.
void Session::handleSignal(std::string const& text)
{
    auto const type = wire::signalType(text);
    if (!type) {
        sessionError(qvxmedialib::ErrorSignalling, "signalling text is no JSON object with a type");
        return;
    }
    if (*type != "offer") {
        log_.debug("signalling text of type '{}' ignored", *type);
        return;
    }
    auto offer = wire::readOffer(text);
    if (!offer) {
        sessionError(qvxmedialib::ErrorSignalling, "the media offer could not be read");
        return;
    }
    // PeerLink also ignores an offer once Up; this check avoids answering one that would be
    // ignored.
    if (link_.isUp()) {
        log_.warn("media offer ignored: the peer is connected");
        return;
    }
    auto const setupTime = std::chrono::seconds(setupSeconds_.load());
    if (!wire::isLoopbackAddress(offer->host)) {
        sessionError(qvxmedialib::ErrorPeerRefused,
                     "peer address refused: '" + offer->host + "' is not a loopback address");
        link_.connect(std::nullopt, setupTime);
        return;
    }
    std::string const answer = wire::makeAnswer({"VP8", options_.width, options_.height, product_});
    {
        std::lock_guard lock(callbackMutex_);
        if (network_)
            network_->SendMediaMessage(answer.c_str());
    }
    log_.info("media offer accepted, connecting to {}:{}", offer->host, offer->port);
    link_.connect(std::move(offer), setupTime);
}

// Runs on the link thread. Both quality grades reset, so the first backlog check reports afresh,
// and the first periodic report is one interval away.
void Session::onLinkUp(std::string const& endpoint)
{
    endpoint_ = endpoint;
    reportedQuality_ = qvxmedialib::CallQualityUnknown;
    backlogQuality_ = qvxmedialib::CallQualityUnknown;
    nextReport_ = std::chrono::steady_clock::now() + wire::kReportInterval;
    sender_.requestKeyframes();
    notify([](auto& listener) { listener.OnConnected(); });
    if (options_.dataChannelEnabled)
        notify([](auto& listener) { listener.OnDataChannelConnected(); });
}

// Notifications come in this order: data channel closed, disconnected, an error only for an end
// that was not graceful, then closed.
void Session::onLinkDown(std::string const& reason, bool graceful)
{
    if (options_.dataChannelEnabled)
        notify([](auto& listener) { listener.OnDataChannelClosed(); });
    notify([](auto& listener) { listener.OnDisconnected(); });
    if (!graceful)
        sessionError(qvxmedialib::ErrorTransport, "connection to the peer lost: " + reason);
    notify([](auto& listener) { listener.OnClosed(); });
}

void Session::onConnectTimeout()
{
    sessionError(qvxmedialib::ErrorConnectionFailed, qvxmedialib::kConnectionStuckText);
}

void Session::onText(std::string const& text)
{
    if (!options_.dataChannelEnabled)
        return;
    std::lock_guard lock(callbackMutex_);
    if (endpointListener_)
        endpointListener_->OnEndpointMessage(text.c_str(), endpoint_.c_str());
}

// Values above CallQualityPoor become Unknown.
void Session::onPeerQuality(std::uint8_t quality)
{
    reportQuality(quality <= qvxmedialib::CallQualityPoor ? static_cast<qvxmedialib::CallQuality>(quality)
                                                           : qvxmedialib::CallQualityUnknown);
}

// The returned time tells PeerLink when to check next on a quiet link, which keeps periodic
// reports on pace. Example: 300 000 bytes grades as Fair, and it is reported only if it differs
// from the last backlog grade and from the last reported quality.
std::chrono::steady_clock::time_point Session::onBacklog(std::size_t bytes)
{
    sendPeriodicReport(bytes);
    if (!options_.callQualityReports)
        return nextReport_;
    auto const quality = bytes < kFairBacklog   ? qvxmedialib::CallQualityGood
                         : bytes < kPoorBacklog ? qvxmedialib::CallQualityFair
                                                : qvxmedialib::CallQualityPoor;
    // backlogQuality_ follows only the backlog, while reportedQuality_ may also have been set by
    // the peer's Quality message.
    if (quality != backlogQuality_) {
        backlogQuality_ = quality;
        reportQuality(quality);
    }
    return nextReport_;
}

void Session::onVideoDrained()
{
    sender_.wake();
}

void Session::reportQuality(qvxmedialib::CallQuality quality)
{
    if (quality == reportedQuality_)
        return;
    reportedQuality_ = quality;
    log_.debug("call quality {}", static_cast<int>(quality));
    notify([quality](auto& listener) { listener.OnCallQualityChanged(quality); });
}

// Sends at most one report per interval; the byte count is capped at UINT32_MAX so it fits the
// 32-bit field.
void Session::sendPeriodicReport(std::size_t backlogBytes)
{
    auto const now = std::chrono::steady_clock::now();
    if (now < nextReport_)
        return;
    nextReport_ = now + wire::kReportInterval;
    auto const bytes = static_cast<std::uint32_t>(std::min<std::size_t>(backlogBytes, UINT32_MAX));
    std::string const report = wire::makePeriodicReport({bytes, reportedQuality_});
    std::lock_guard lock(callbackMutex_);
    if (network_)
        network_->SendMediaMessage(report.c_str());
}

// Every session error is logged at error level before listeners are told.
void Session::sessionError(qvxmedialib::ErrorCode code, std::string const& text)
{
    log_.error("session error {}: {}", static_cast<int>(code), text);
    notify([&](auto& listener) { listener.OnSessionError(code, text.c_str()); });
}

} // namespace wendrix
