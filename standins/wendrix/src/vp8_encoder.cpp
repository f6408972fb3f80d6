/*
 * Wraps the libvpx VP8 encoder. encode() opens it on the first picture and opens it anew when the
 * size, screencast or periodicKeyframes change; other setting changes go through configure() and
 * vpx_codec_enc_config_set on the running codec. open() fills a one-pass, constant-bitrate,
 * zero-lag realtime configuration, takes its thread count from encoderThreadsFor() over what
 * coreCounts() reads, then sets speed and screen controls. close() destroys the codec only while
 * open_ is set, so calling it twice destroys it once.
 */
#include "vp8_encoder.h"

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <vpx/vp8cx.h>

#include "encoder_threads.h"

namespace wendrix {

namespace {

// Speed over quality: the stream must keep up with the screen. Negative: a
// fixed speed, not one the encoder picks from its own timing.
constexpr int kCpuUsed = -12;
// configure() takes min(2, maxQuantizer), so the minimum never exceeds the maximum: a maxQuantizer
// of 1 gives a minimum of 1.
constexpr unsigned kMinQuantizer = 2;
// At most this many frames between key frames when they come periodically.
constexpr unsigned kKeyframeInterval = 3000;

// This process's cores and the machine's load, as encoderThreadsFor() reads them.
CoreCounts coreCounts()
{
    CoreCounts counts;
    // sysconf returns -1 when it cannot tell; the floor of 1 keeps the count usable.
    counts.onlineCores = static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    // hardware_concurrency may return 0; this value stands only when the affinity mask cannot be
    // read.
    counts.ownCores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    // Pid 0 reads the calling thread's mask, so a process pinned to 2 of 8 cores reports ownCores
    // 2.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        counts.ownCores = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    double load = 0;
    // When no sample is filled, loadAverage keeps the value CoreCounts gives it.
    if (::getloadavg(&load, 1) == 1)
        counts.loadAverage = load;
    return counts;
}

} // namespace

Vp8Encoder::~Vp8Encoder()
{
    close();
}

void Vp8Encoder::close()
{
    if (open_)
        vpx_codec_destroy(&codec_);
    open_ = false;
}

// Sets only rate-control and resilience fields, which is what lets encode() reapply them to an
// open codec.
void Vp8Encoder::configure(EncoderSettings const& settings)
{
    config_.rc_target_bitrate = settings.targetKbps;
    config_.rc_max_quantizer = settings.maxQuantizer;
    config_.rc_min_quantizer = std::min(kMinQuantizer, settings.maxQuantizer);
    // Frames are never dropped to hold the bitrate: the quantizer gives way
    // instead, and the newest-frame mailbox already skips what cannot be sent.
    config_.rc_dropframe_thresh = 0;
    config_.g_error_resilient = settings.errorResilient ? VPX_ERROR_RESILIENT_DEFAULT : 0;
}

bool Vp8Encoder::open(unsigned width, unsigned height, EncoderSettings const& settings, std::string& error)
{
    // Closing first means a reopen replaces the old codec; after any failure open_ stays false, so
    // the next encode() tries open() again.
    close();
    vpx_codec_iface_t* iface = vpx_codec_vp8_cx();
    if (vpx_codec_enc_config_default(iface, &config_, 0) != VPX_CODEC_OK) {
        error = "no default VP8 encoder configuration";
        return false;
    }
    config_.g_w = width;
    config_.g_h = height;
    // Timestamps are milliseconds: ptsMs is passed straight through, with a duration of 1.
    config_.g_timebase = {1, 1000};
    config_.g_threads = encoderThreadsFor(width, coreCounts());
    // No lookahead: each encode() call yields its own frame at once.
    config_.g_lag_in_frames = 0;
    config_.g_pass = VPX_RC_ONE_PASS;
    config_.rc_end_usage = VPX_CBR;
    config_.rc_buf_initial_sz = 500;
    config_.rc_buf_optimal_sz = 600;
    config_.rc_buf_sz = 1000;
    // With periodic key frames off, key frames come only from forceKeyframe (and the first frame).
    config_.kf_mode = settings.periodicKeyframes ? VPX_KF_AUTO : VPX_KF_DISABLED;
    config_.kf_max_dist = kKeyframeInterval;
    configure(settings);
    if (vpx_codec_enc_init(&codec_, iface, &config_, 0) != VPX_CODEC_OK) {
        error = std::string("VP8 encoder set-up failed: ") + vpx_codec_error(&codec_);
        return false;
    }
    open_ = true;
    // Records what the codec was built with, so encode() can tell a rebuild from an in-place
    // change.
    applied_ = settings;
    vpx_codec_control(&codec_, VP8E_SET_CPUUSED, kCpuUsed);
    vpx_codec_control(&codec_, VP8E_SET_SCREEN_CONTENT_MODE, settings.screencast ? 1 : 0);
    vpx_codec_control(&codec_, VP8E_SET_NOISE_SENSITIVITY, 0);
    // Macroblocks that hardly differ from the reference are skipped: most of a screen stands still.
    vpx_codec_control(&codec_, VP8E_SET_STATIC_THRESHOLD, 100u);
    // Four token partitions are requested only when the encoder has more than one thread.
    if (config_.g_threads > 1)
        vpx_codec_control(&codec_, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_FOUR_TOKENPARTITION));
    return true;
}

Vp8Encoder::Result Vp8Encoder::encode(vpx_image_t* image, std::int64_t ptsMs, bool forceKeyframe,
                                      EncoderSettings const& settings, std::vector<std::uint8_t>& out)
{
    Result result;
    out.clear();
    // configure() does not touch screen mode or kf_mode, so those, like the size, need a new
    // codec. Example: 8000 to 4000 kbps at the same size takes the branch below; toggling
    // screencast reopens.
    bool const sizeChanged = !open_ || config_.g_w != image->d_w || config_.g_h != image->d_h ||
                             applied_.screencast != settings.screencast ||
                             applied_.periodicKeyframes != settings.periodicKeyframes;
    if (sizeChanged) {
        if (!open(image->d_w, image->d_h, settings, result.error)) {
            result.ok = false;
            return result;
        }
    } else if (!(applied_ == settings)) {
        configure(settings);
        if (vpx_codec_enc_config_set(&codec_, &config_) != VPX_CODEC_OK) {
            result.ok = false;
            result.error = std::string("VP8 encoder settings refused: ") + vpx_codec_error(&codec_);
            return result;
        }
        applied_ = settings;
    }

    vpx_enc_frame_flags_t const flags = forceKeyframe ? VPX_EFLAG_FORCE_KF : 0;
    // ptsMs must grow from call to call.
    if (vpx_codec_encode(&codec_, image, ptsMs, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
        result.ok = false;
        result.error = std::string("VP8 encoding failed: ") + vpx_codec_error(&codec_);
        return result;
    }
    vpx_codec_iter_t iter = nullptr;
    // Only frame packets are kept, and all of them are appended; the result is a key frame if any
    // packet says so, and out stays empty if none came.
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec_, &iter)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        auto const* bytes = static_cast<const std::uint8_t*>(packet->data.frame.buf);
        out.insert(out.end(), bytes, bytes + packet->data.frame.sz);
        result.keyframe = result.keyframe || (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    return result;
}

} // namespace wendrix
