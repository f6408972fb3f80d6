/*
 * Carries captured pictures from the capture side to the peer link on one encoder thread. Each
 * Track holds only the newest unencoded frame from its capture source; `wake`, the settings
 * setters and the link set `work_` and signal `wakeUp_`, and `run` then snapshots the limits under
 * `mutex_` and visits the tracks in turn. For each track whose frame is due, it scales the frame
 * into the track's picture, encodes it, optionally passes the bytes through the caller's frame
 * transformer, and hands a wire message to the link. When no new frame arrives, the last picture
 * can be sent again at the resend rate.
 */
#include "video_sender.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "library_context.h"
#include "peer_link.h"
#include "wendrix/wire.h"

namespace wendrix {

namespace {

constexpr unsigned kDefaultKbps = EncoderSettings{}.targetKbps;
constexpr unsigned kMinKbps = 30;
constexpr int kMaxQuantizer = 63;
// How often the encoder thread looks again at a frame held back while the
// link is down or sending is off (both wake it when they change, too).
constexpr auto kHeldBackCheck = std::chrono::seconds(1);

std::uint64_t nowUs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

Track::Track(std::string name, VideoSender& sender) : name_(std::move(name)), sender_(sender) {}

void Track::OnFrame(qvxmedialib::IVideoFrame* frame)
{
    // The track owns every frame it receives, so a frame that is rejected below is deleted when
    // `owned` goes out of scope.
    std::unique_ptr<qvxmedialib::IVideoFrame> owned(frame);
    auto* bgra = dynamic_cast<BgraFrame*>(frame);
    if (!bgra || withdrawn_.load())
        return;
    owned.release();
    // Only the newest frame is kept. When capture outruns the encoder, older frames that were
    // never encoded are dropped here.
    std::unique_ptr<BgraFrame> replaced(bgra);
    {
        std::lock_guard lock(mutex_);
        pending_.swap(replaced);
    }
    // The frame it replaced (if any) goes back to the pool outside the lock.
    replaced.reset();
    sender_.wake();
}

void Track::withdraw()
{
    withdrawn_.store(true);
    // `dropped` is declared before the lock, so the lock is released first and the frame goes back
    // to the pool outside it.
    std::unique_ptr<BgraFrame> dropped;
    std::lock_guard lock(mutex_);
    pending_.swap(dropped);
}

std::unique_ptr<BgraFrame> Track::takeFrame()
{
    std::lock_guard lock(mutex_);
    return std::move(pending_);
}

bool Track::hasFrame()
{
    std::lock_guard lock(mutex_);
    return pending_ != nullptr;
}

void VideoSender::EncodedFrame::GetData(const std::uint8_t** data, std::size_t* size) const
{
    if (data)
        *data = bytes.empty() ? nullptr : bytes.data();
    if (size)
        *size = bytes.size();
}

void VideoSender::EncodedFrame::SetData(const std::uint8_t* data, std::size_t size)
{
    if (!data)
        size = 0;
    // When `data` points into `bytes`, resizing could reallocate or overwrite the source before it
    // is read. The bytes are copied into a fresh vector first.
    bool const aliased = size > 0 && data >= bytes.data() && data < bytes.data() + bytes.size();
    if (aliased) {
        std::vector<std::uint8_t> copy(data, data + size);
        bytes.swap(copy);
        return;
    }
    bytes.resize(size);
    if (size > 0)
        std::memcpy(bytes.data(), data, size);
}

VideoSender::VideoSender(qvxmedialib::SessionOptions const& options, LibraryContext& context, PeerLink& link)
    : options_(options), context_(context), link_(link)
{
    limits_.encoder.targetKbps = defaultKbps();
    limits_.encoder.screencast = options.screencast != 0;
    limits_.encoder.periodicKeyframes = options.periodicKeyframes != 0;
    limits_.encoder.errorResilient = options.errorResilient != 0;
}

VideoSender::~VideoSender()
{
    stop();
    // The sender owns every track it created. A withdrawn track stays in `tracks_` until this
    // point.
    for (Track* track : tracks_)
        delete track;
}

bool VideoSender::start()
{
    // Calling this again while the thread runs does nothing. If the thread cannot be created, the
    // failure is logged and reported as false.
    if (thread_.joinable())
        return true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (std::system_error const& error) {
        context_.log.error("the encoder thread could not be started: {}", error.what());
        return false;
    }
    return true;
}

void VideoSender::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeUp_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

Track* VideoSender::addTrack(std::string name)
{
    auto* track = new Track(std::move(name), *this);
    std::lock_guard lock(tracksMutex_);
    tracks_.push_back(track);
    return track;
}

void VideoSender::withdraw(Track* track)
{
    track->withdraw();
    wake();
}

void VideoSender::setSending(bool sending)
{
    {
        std::lock_guard lock(mutex_);
        sending_ = sending;
        // Makes the encoder thread take a new snapshot even when no frame is waiting.
        work_ = true;
    }
    wakeUp_.notify_one();
}

void VideoSender::setMaxFps(std::uint8_t fps)
{
    std::lock_guard lock(mutex_);
    limits_.maxFps = fps;
}

void VideoSender::setMaxResolution(int width, int height)
{
    std::lock_guard lock(mutex_);
    limits_.maxResolution = {width, height};
}

unsigned VideoSender::defaultKbps() const
{
    // The minimum wins over the maximum: with no start bitrate and a maximum of 20, this gives
    // min(default, 20) = 20, and then 30.
    unsigned kbps = options_.startBitrateKbps > 0 ? static_cast<unsigned>(options_.startBitrateKbps) : kDefaultKbps;
    if (options_.maxBitrateKbps > 0)
        kbps = std::min(kbps, options_.maxBitrateKbps);
    return std::max(kbps, kMinKbps);
}

bool VideoSender::setBandwidth(int minKbps, int maxKbps)
{
    // -1 means "no value given". A maximum of 0 is rejected.
    if (minKbps < -1 || maxKbps < -1 || maxKbps == 0)
        return false;
    // Example: min 200, max 100 is refused. min 500, max -1 uses the default target and then
    // raises it to 500, even above the option's maximum.
    unsigned const floor = minKbps < 0 ? 0u : static_cast<unsigned>(minKbps);
    unsigned target = maxKbps < 0 ? defaultKbps() : static_cast<unsigned>(maxKbps);
    if (maxKbps > 0 && floor > target)
        return false;
    if (options_.maxBitrateKbps > 0)
        target = std::min(target, options_.maxBitrateKbps);
    target = std::max({target, floor, kMinKbps});
    std::lock_guard lock(mutex_);
    limits_.encoder.targetKbps = target;
    return true;
}

bool VideoSender::setMaxQuantizer(int maxQuantizer)
{
    if (maxQuantizer < 0 || maxQuantizer > kMaxQuantizer)
        return false;
    std::lock_guard lock(mutex_);
    limits_.encoder.maxQuantizer = static_cast<unsigned>(maxQuantizer);
    return true;
}

void VideoSender::setTransformer(qvxmedialib::IFrameTransformer* transformer)
{
    std::lock_guard lock(transformerMutex_);
    // Runs under `transformerMutex_`, so a transformer is never swapped out while its Transform
    // call is running in `send`.
    if (transformer == transformer_)
        return;
    if (transformer_)
        transformer_->SetTransformedFrameListener(nullptr);
    transformer_ = transformer;
    if (transformer_)
        transformer_->SetTransformedFrameListener(this);
}

void VideoSender::requestKeyframes()
{
    {
        std::lock_guard lock(mutex_);
        // Each track compares this counter with the epoch of its own last key frame, so one bump
        // forces the next encoded frame of every track to be a key frame.
        ++keyframeEpoch_;
        work_ = true;
    }
    wakeUp_.notify_one();
}

void VideoSender::wake()
{
    {
        std::lock_guard lock(mutex_);
        work_ = true;
    }
    wakeUp_.notify_one();
}

void VideoSender::OnTransformedFrame(qvxmedialib::ITransformableFrame* frame)
{
    // A frame counts as returned only when it is the same object, handed back synchronously from
    // inside `send`'s Transform call on the encoder thread.
    if (std::this_thread::get_id() == encoderThread_.load() && inTransform_ && frame == &transformable_) {
        returned_ = true;
        return;
    }
    context_.log.warn("a transformed frame came back outside its Transform call and was dropped");
}

VideoSender::Clock::duration VideoSender::frameInterval(Limits const& limits) const
{
    unsigned fps = limits.maxFps;
    if (options_.maxFramerate > 0)
        fps = fps == 0 ? options_.maxFramerate : std::min(fps, options_.maxFramerate);
    if (fps == 0)
        return Clock::duration::zero();
    // Example: 30 fps gives 33333 us. A result of zero lets frames be encoded as fast as they
    // arrive.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(1000000 / fps));
}

void VideoSender::run()
{
    encoderThread_.store(std::this_thread::get_id());
    std::vector<Track*> tracks;
    std::size_t nextTrack = 0;
    // frameResendRate is in frames per minute: a rate of 4 repeats an unchanged picture every
    // 15000 ms.
    auto const resendInterval = options_.frameResendRate > 0
                                    ? std::chrono::milliseconds(60000 / options_.frameResendRate)
                                    : std::chrono::milliseconds::max();

    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // `work_` is cleared before the snapshot. Any change made while the lock is released sets
        // it again, so the wait below does not sleep through that change.
        work_ = false;
        Limits const limits = limits_;
        bool const sending = sending_;
        unsigned const epoch = keyframeEpoch_;
        lock.unlock();

        {
            std::lock_guard tracksLock(tracksMutex_);
            tracks.assign(tracks_.begin(), tracks_.end());
        }
        auto now = Clock::now();
        // Nothing to do: asleep until a frame, a setting or the link wakes us.
        auto wakeAt = Clock::time_point::max();
        for (Track* track : tracks)
            if (track->withdrawn() && track->coding)
                track->coding.reset();

        bool const canSend = sending && link_.isUp();
        // With frames waiting but nothing sendable, the thread polls once a second, in addition to
        // being woken.
        if (!canSend && std::any_of(tracks.begin(), tracks.end(), [](Track* track) { return track->hasFrame(); }))
            wakeAt = now + kHeldBackCheck;
        if (canSend && !tracks.empty()) {
            auto const interval = frameInterval(limits);
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                // Round robin: the pass starts after the last track that sent, so a busy track
                // cannot starve the others while the link has limited room.
                std::size_t const index = (nextTrack + i) % tracks.size();
                Track& track = *tracks[index];
                if (track.withdrawn() || (track.coding && track.coding->failed))
                    continue;
                if (!link_.hasVideoRoom())
                    break; // the link wakes us when a frame has left
                auto const due = track.coding ? track.coding->nextDue : now;
                if (track.hasFrame()) {
                    if (now < due) {
                        wakeAt = std::min(wakeAt, due);
                        continue;
                    }
                    encodeFrame(track, limits, epoch);
                } else if (track.coding && !track.coding->picture.empty() &&
                           resendInterval != std::chrono::milliseconds::max()) {
                    auto const resendAt = track.coding->lastEncode + resendInterval;
                    if (now < resendAt) {
                        // The resend also respects the frame interval.
                        wakeAt = std::min(wakeAt, std::max(resendAt, due));
                        continue;
                    }
                    track.coding->timestampUs = nowUs();
                    encodePicture(track, limits, epoch);
                } else {
                    continue;
                }
                // Only a track that actually encoded moves the starting point of the next pass.
                nextTrack = index + 1;
                now = Clock::now();
            }
        }

        lock.lock();
        if (!work_ && !stopping_) {
            if (wakeAt == Clock::time_point::max())
                wakeUp_.wait(lock, [this] { return stopping_ || work_; });
            else
                wakeUp_.wait_until(lock, wakeAt, [this] { return stopping_ || work_; });
        }
    }
}

void VideoSender::encodeFrame(Track& track, Limits const& limits, unsigned epoch)
{
    auto frame = track.takeFrame();
    if (!frame)
        return;
    if (!track.coding)
        track.coding = std::make_unique<Track::Coding>();
    // Keeps the aspect ratio inside `maxResolution`.
    Size const target = fitInside({frame->width(), frame->height()}, limits.maxResolution);
    track.coding->picture.fill(*frame, target);
    track.coding->timestampUs = static_cast<std::uint64_t>(frame->timestampUs());
    // The capture frame is released before encoding, so its pixel buffer is back in the pool for
    // the next capture.
    frame.reset();
    encodePicture(track, limits, epoch);
}

void VideoSender::encodePicture(Track& track, Limits const& limits, unsigned epoch)
{
    auto& coding = *track.coding;
    coding.lastEncode = Clock::now();
    // The next frame is due one interval after this one was due; when this
    // one came a whole interval late or more, one interval from now.
    auto const interval = frameInterval(limits);
    // Example with a 33 ms interval due at T: encoding at T+5 makes the next frame due at T+33,
    // while encoding at T+40 makes it due at T+73. A new track's due time starts at the clock's
    // epoch, so its first encode takes the second branch.
    coding.nextDue += interval;
    if (coding.nextDue <= coding.lastEncode)
        coding.nextDue = coding.lastEncode + interval;
    std::int64_t pts = std::chrono::duration_cast<std::chrono::milliseconds>(coding.lastEncode - started_).count();
    // The pts is in milliseconds since `started_`. Two encodes in the same millisecond get
    // increasing values, for example 500 and then 501.
    pts = std::max(pts, coding.lastPtsMs + 1);
    coding.lastPtsMs = pts;

    bool const forceKeyframe = coding.needKeyframe || coding.keyframeEpoch != epoch;
    auto const result = coding.encoder.encode(coding.picture.image(), pts, forceKeyframe, limits.encoder, encoded_);
    auto const encodeTime = Clock::now() - coding.lastEncode;
    if (!result.ok) {
        // A failed track is skipped by `run` from now on. Its frames are still accepted but never
        // encoded.
        coding.failed = true;
        context_.reportLibError(qvxmedialib::ErrorEncoder, "track '" + track.name() + "': " + result.error);
        return;
    }
    if (encoded_.empty())
        return; // rate control skipped this one; a requested key frame stays requested
    // Only output that was actually produced clears the key frame requests.
    coding.needKeyframe = false;
    coding.keyframeEpoch = epoch;
    if (options_.logEveryFrame)
        context_.log.debug("track '{}': {} frame of {} bytes at {}x{}, encoded in {} us", track.name(),
                           result.keyframe ? "key" : "delta", encoded_.size(), coding.picture.size().width,
                           coding.picture.size().height,
                           std::chrono::duration_cast<std::chrono::microseconds>(encodeTime).count());
    send(track, result.keyframe);
}

void VideoSender::send(Track& track, bool keyframe)
{
    bool transformed = false;
    {
        std::lock_guard lock(transformerMutex_);
        if (transformer_) {
            // The encoded bytes move into the transformable frame without a copy. The transformer
            // must call OnTransformedFrame before Transform returns.
            transformable_.bytes.swap(encoded_);
            returned_ = false;
            inTransform_ = true;
            transformer_->Transform(&transformable_);
            inTransform_ = false;
            transformed = true;
        }
    }
    if (transformed && !returned_) {
        // The peer misses a frame the following ones refer to: start afresh.
        track.coding->needKeyframe = true;
        return;
    }
    auto const& bytes = transformed ? transformable_.bytes : encoded_;
    // The header carries the scaled picture size and the capture timestamp, not the pts.
    auto const size = track.coding->picture.size();
    wire::VideoHeader const header{keyframe, track.coding->timestampUs, track.name(),
                                   static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
    auto message = link_.takeVideoBuffer();
    wire::appendVideoMessage(message, header, bytes);
    link_.sendVideo(std::move(message));
}

} // namespace wendrix
