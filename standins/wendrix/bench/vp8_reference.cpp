// The reference for the encoder benchmark: the same pictures through libyuv
// and libvpx called directly, with the settings of the library's encoder
// (src/vp8_encoder.cpp): realtime VP8 at a fixed speed, constant bit rate of
// 8 Mbit/s, no frame drops, screen content, static blocks skipped, error
// resilient, four token partitions when threaded. Once per thread count; the
// fastest is the reference.
//
// Counters: frame_ms, the wall time per frame; cpu_ms, the CPU per frame;
// KiB_per_frame, the stream's size.

#include <chrono>
#include <cstdint>
#include <vector>

#include <libyuv/convert.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "bench/measure.h"
#include "desktop_frames.h"

namespace {

using mediabench::kHeight;
using mediabench::kWidth;

void Vp8EncodeRaw(benchmark::State& state, unsigned threads)
{
    auto const& frames = mediabench::desktopFrames();
    vpx_codec_enc_cfg_t config{};
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0);
    config.g_w = kWidth;
    config.g_h = kHeight;
    config.g_timebase = {1, 1000};
    config.g_threads = threads;
    config.g_lag_in_frames = 0;
    config.g_pass = VPX_RC_ONE_PASS;
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    config.rc_end_usage = VPX_CBR;
    config.rc_target_bitrate = 8000;
    config.rc_min_quantizer = 2;
    config.rc_max_quantizer = 56;
    config.rc_dropframe_thresh = 0;
    config.rc_buf_initial_sz = 500;
    config.rc_buf_optimal_sz = 600;
    config.rc_buf_sz = 1000;
    config.kf_mode = VPX_KF_AUTO;
    config.kf_max_dist = 3000;
    vpx_codec_ctx_t codec{};
    if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) {
        state.SkipWithError("no VP8 encoder");
        return;
    }
    vpx_codec_control(&codec, VP8E_SET_CPUUSED, -12);
    vpx_codec_control(&codec, VP8E_SET_SCREEN_CONTENT_MODE, 1);
    vpx_codec_control(&codec, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&codec, VP8E_SET_STATIC_THRESHOLD, 100u);
    if (threads > 1)
        vpx_codec_control(&codec, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_FOUR_TOKENPARTITION));

    vpx_image_t image{};
    vpx_img_alloc(&image, VPX_IMG_FMT_I420, kWidth, kHeight, 1);
    std::vector<std::uint8_t> encoded;
    std::int64_t pts = 0;
    std::size_t n = 0;
    auto encodeNext = [&] {
        auto const& bgra = frames[n++ % frames.size()];
        libyuv::ARGBToI420(bgra.data(), kWidth * 4, image.planes[VPX_PLANE_Y], image.stride[VPX_PLANE_Y],
                           image.planes[VPX_PLANE_U], image.stride[VPX_PLANE_U], image.planes[VPX_PLANE_V],
                           image.stride[VPX_PLANE_V], kWidth, kHeight);
        if (vpx_codec_encode(&codec, &image, pts += 33, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) {
            state.SkipWithError("encoding failed");
            return false;
        }
        encoded.clear();
        vpx_codec_iter_t iter = nullptr;
        while (vpx_codec_cx_pkt_t const* packet = vpx_codec_get_cx_data(&codec, &iter)) {
            if (packet->kind != VPX_CODEC_CX_FRAME_PKT)
                continue;
            auto const* bytes = static_cast<std::uint8_t const*>(packet->data.frame.buf);
            encoded.insert(encoded.end(), bytes, bytes + packet->data.frame.sz);
        }
        return true;
    };
    // The first frame, a key frame, is not counted (nor in the project's
    // figures). After an error the loop below does not run.
    encodeNext();
    double bytes = 0;
    auto const cpuBefore = bench::processCpu();
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!encodeNext())
            break;
        bytes += static_cast<double>(encoded.size());
    }
    auto const wall = std::chrono::steady_clock::now() - start;
    auto const cpu = bench::processCpu() - cpuBefore;
    vpx_img_free(&image);
    vpx_codec_destroy(&codec);
    auto const count = static_cast<double>(state.iterations());
    bench::report(state, "frame_ms", bench::toMilliseconds(wall) / count);
    bench::report(state, "cpu_ms", bench::toMilliseconds(cpu) / count);
    bench::report(state, "KiB_per_frame", bytes / 1024.0 / count);
    bench::report(state, "encoder_threads", threads);
}

} // namespace

BENCHMARK_CAPTURE(Vp8EncodeRaw, 1, 1u)->Name("Vp8Encode1080p/raw_1thread")->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(Vp8EncodeRaw, 2, 2u)->Name("Vp8Encode1080p/raw_2threads")->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(Vp8EncodeRaw, 4, 4u)->Name("Vp8Encode1080p/raw_4threads")->UseRealTime()->MinTime(3.0);
