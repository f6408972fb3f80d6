// How fast the media library turns 1920x1080 BGRA frames into a VP8 stream.
//
//   build/standins/wendrix/wendrix_benchmark
//
// (after scripts/build; prefix `taskset -c 0,1` to see it on two cores).
//
// EncodeOnly: conversion to I420 and VP8 encoding of one frame, the encoder
// thread's work per frame. SessionLatency: one frame at a time from the sink
// through a session to the peer, decoded there. SessionThroughput: a source
// offering 60 frames per second; time per iteration is the time between two
// frames arriving at the peer. Each reports frames per second and the
// process's peak resident memory so far.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "peer/technician_peer.h"
#include "picture.h"
#include "qvxmedialib/wendrix.h"
#include "video_frame.h"
#include "vp8_encoder.h"

namespace {

namespace ml = qvxmedialib;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDistinctFrames = 30;

// A desktop: a plain background, two windows, one of them a document that
// scrolls by a few lines every frame, and a moving pointer.
std::vector<std::vector<std::uint8_t>> desktopFrames()
{
    std::vector<std::uint8_t> document(static_cast<std::size_t>(kWidth) * kHeight * 2);
    std::uint32_t state = 12345;
    for (std::size_t y = 0; y < static_cast<std::size_t>(kHeight) * 2; ++y) {
        bool const textLine = (y / 6) % 3 != 2;
        for (std::size_t x = 0; x < static_cast<std::size_t>(kWidth); ++x) {
            state = state * 1664525u + 1013904223u;
            document[y * kWidth + x] = textLine && (state >> 28) < 5 ? 40 : 250;
        }
    }
    std::vector<std::vector<std::uint8_t>> frames;
    for (int n = 0; n < kDistinctFrames; ++n) {
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* pixel = &bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
                std::uint8_t grey = 90;
                if (x > 100 && x < 1100 && y > 80 && y < 1000)
                    grey = document[(static_cast<std::size_t>(y) + n * 12) * kWidth + x];
                else if (x > 1200 && x < 1800 && y > 200 && y < 700)
                    grey = 200;
                pixel[0] = grey;
                pixel[1] = static_cast<std::uint8_t>(grey * 0.9);
                pixel[2] = static_cast<std::uint8_t>(grey * 0.8);
                pixel[3] = 255;
            }
        }
        for (int y = 500 + n * 10; y < 520 + n * 10; ++y)
            for (int x = 1300 + n * 15; x < 1316 + n * 15; ++x)
                std::memset(&bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4], 0, 4);
        frames.push_back(std::move(bgra));
    }
    return frames;
}

std::vector<std::vector<std::uint8_t>> const& frames()
{
    static auto const all = desktopFrames();
    return all;
}

void reportCommon(benchmark::State& state)
{
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void EncodeOnly(benchmark::State& state)
{
    wendrix::Vp8Encoder encoder;
    wendrix::I420Picture picture;
    wendrix::EncoderSettings const settings;
    std::vector<std::uint8_t> encoded;
    std::int64_t pts = 0;
    std::size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        auto const& bgra = frames()[n++ % kDistinctFrames];
        std::unique_ptr<ml::IVideoFrame> frame(
            ml::IVideoFrame::CreateFromARGB(bgra.data(), bgra.size(), kWidth, kHeight, true, 0, 0));
        picture.fill(static_cast<wendrix::BgraFrame const&>(*frame), {kWidth, kHeight});
        auto const result = encoder.encode(picture.image(), pts += 33, false, settings, encoded);
        if (!result.ok)
            state.SkipWithError(result.error.c_str());
        bytes += encoded.size();
    }
    state.counters["KiB_per_frame"] = static_cast<double>(bytes) / 1024.0 / static_cast<double>(state.iterations());
    reportCommon(state);
}

// The program's side of a session, reduced to what a benchmark needs.
class Program : public ml::INetwork, public ml::IVideoCaptureListener {
public:
    void SendMediaMessage(const char*) override {}
    void SetNetworkListener(ml::INetworkListener* value) override { network = value; }
    void OnVideoFrameSinkChange(ml::IVideoFrameSink* value) override { sink = value; }

    std::atomic<ml::INetworkListener*> network{nullptr};
    std::atomic<ml::IVideoFrameSink*> sink{nullptr};
};

struct Connected {
    Connected()
    {
        library = ml::IWendrix::CreateWendrix(ml::LibFeatures::Video);
        session = library->CreateSession(&program, {.width = kWidth, .height = kHeight}, {}, {}, "benchmark", nullptr);
        session->SetNetwork(&program);
        session->SetVideoCaptureListener(&program, "0");
        session->Start();
        program.network.load()->OnMediaServerMessage(peer.offer().c_str());
        peer.waitConnected();
        session->StartLocalStreamSending(false, true);
    }
    ~Connected()
    {
        session->Release();
        library->Release();
    }
    void deliver(int n)
    {
        auto const& bgra = frames()[n % kDistinctFrames];
        program.sink.load()->OnFrame(
            ml::IVideoFrame::CreateFromARGB(bgra.data(), bgra.size(), kWidth, kHeight, true, 0, 0));
    }

    Program program;
    peer::TechnicianPeer peer;
    ml::IWendrix* library = nullptr;
    ml::IMediaSession* session = nullptr;
};

void SessionLatency(benchmark::State& state)
{
    Connected connected;
    int n = 0;
    for (auto _ : state) {
        connected.deliver(n++);
        if (!connected.peer.waitForFrames(static_cast<std::size_t>(n), 5s)) {
            state.SkipWithError("the peer did not receive the frame");
            break;
        }
    }
    state.counters["peer_decode_errors"] = static_cast<double>(connected.peer.decodeErrors());
    reportCommon(state);
}

void SessionThroughput(benchmark::State& state)
{
    Connected connected;
    std::atomic<bool> stop{false};
    std::thread source([&] {
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; !stop.load(); ++n) {
            connected.deliver(n);
            next += std::chrono::microseconds(1000000 / 60);
            std::this_thread::sleep_until(next);
        }
    });
    connected.peer.waitForFrames(1, 5s);
    std::size_t received = connected.peer.frameCount();
    for (auto _ : state) {
        if (!connected.peer.waitForFrames(++received, 5s)) {
            state.SkipWithError("the stream stalled");
            break;
        }
    }
    stop.store(true);
    source.join();
    reportCommon(state);
}

BENCHMARK(EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SessionLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SessionThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

} // namespace

BENCHMARK_MAIN();
