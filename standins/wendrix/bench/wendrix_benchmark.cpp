// How fast the media library turns 1920x1080 BGRA frames into a VP8 stream,
// against libyuv and libvpx called directly (vp8_reference.cpp).
//
//   build/standins/wendrix/wendrix_benchmark   (scripts/bench runs it on two cores with the others)
//
// Vp8Encode1080p/project: what a frame costs on its way through the library
// (the BGRA copy into a library frame at the hand-over, the conversion to
// I420, VP8 encoding with the library's thread count, reported as
// encoder_threads). frame_ms is the wall time per frame, cpu_ms the CPU per
// frame, KiB_per_frame the stream's size. The reference (vp8_reference.cpp)
// converts and encodes the same pictures at one, two and four threads.
//
// Session<N>fps/project: a source offering N frames per second to a session
// with the options the remote-control process uses, the technician's peer
// decoding in this process, for HELMORA_BENCH_SESSION_SECONDS (10 by
// default; the first second is not counted). fps is what the peer decodes
// per second (source_fps what the source managed to offer); p50_ms and p90_ms
// the time from a frame's hand-over to the sink until the peer has decoded it,
// of which sent_p50_ms until the peer has the message and peer_decode_p50_ms
// the peer's decoding.
//
// SessionOneFrame/project: one frame at a time, each waiting for the one
// before to be decoded: the same figures without any queueing.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "bench/process.h"
#include "desktop_frames.h"
#include "peer/technician_peer.h"
#include "picture.h"
#include "qvxmedialib/wendrix.h"
#include "video_frame.h"
#include "vp8_encoder.h"

namespace {

namespace ml = qvxmedialib;
using namespace std::chrono_literals;
using mediabench::kHeight;
using mediabench::kWidth;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> const& frame(std::size_t n)
{
    auto const& all = mediabench::desktopFrames();
    return all[n % all.size()];
}

void Vp8EncodeProject(benchmark::State& state)
{
    mediabench::desktopFrames();
    wendrix::Vp8Encoder encoder;
    wendrix::I420Picture picture;
    wendrix::EncoderSettings const settings;
    std::vector<std::uint8_t> encoded;
    std::int64_t pts = 0;
    std::size_t n = 0;
    auto encodeNext = [&] {
        auto const& bgra = frame(n++);
        std::unique_ptr<ml::IVideoFrame> source(
            ml::IVideoFrame::CreateFromARGB(bgra.data(), bgra.size(), kWidth, kHeight, true, 0, 0));
        picture.fill(static_cast<wendrix::BgraFrame const&>(*source), {kWidth, kHeight});
        auto const result = encoder.encode(picture.image(), pts += 33, false, settings, encoded);
        if (!result.ok)
            state.SkipWithError(result.error.c_str());
        return result.ok;
    };
    // The encoder is made with the first picture, a key frame: not counted,
    // as the reference makes its encoder and first frame before its clock.
    if (!encodeNext())
        return;
    double bytes = 0;
    auto const cpuBefore = bench::processCpu();
    auto const start = Clock::now();
    for (auto _ : state) {
        if (!encodeNext())
            break;
        bytes += static_cast<double>(encoded.size());
    }
    auto const wall = Clock::now() - start;
    auto const cpu = bench::processCpu() - cpuBefore;
    auto const count = static_cast<double>(state.iterations());
    bench::report(state, "frame_ms", bench::toMilliseconds(wall) / count);
    bench::report(state, "cpu_ms", bench::toMilliseconds(cpu) / count);
    bench::report(state, "KiB_per_frame", bytes / 1024.0 / count);
    bench::report(state, "encoder_threads", encoder.threads());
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

// A session with the options the remote-control process uses, connected to a peer.
struct Connected {
    Connected()
    {
        library = ml::IWendrix::CreateWendrix(ml::LibFeatures::Video);
        session = library->CreateSession(&program, {.width = kWidth, .height = kHeight}, {}, {}, "benchmark", nullptr);
        session->SetNetwork(&program);
        session->SetVideoCaptureListener(&program, "0");
        session->ApplySetupValue(10);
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
    void deliver(std::size_t n)
    {
        auto const& bgra = frame(n);
        program.sink.load()->OnFrame(
            ml::IVideoFrame::CreateFromARGB(bgra.data(), bgra.size(), kWidth, kHeight, true, 0, 0));
    }

    Program program;
    peer::TechnicianPeer peer;
    ml::IWendrix* library = nullptr;
    ml::IMediaSession* session = nullptr;
};

// Where the time of the frames decoded from `from` on went, in milliseconds
// per frame: from the hand-over to the sink until the peer had the picture
// decoded (total), until the peer had the message (sent: conversion,
// encoding and the way over the connection), and the peer's decoding.
struct Latencies {
    std::vector<double> total, sent, decode;
};

Latencies latenciesMs(std::vector<peer::ReceivedFrame> const& frames, Clock::time_point from)
{
    auto const sinceEpochUs = [](Clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    };
    Latencies latencies;
    for (auto const& received : frames) {
        if (!received.decoded || received.decodedAt < from)
            continue;
        auto const handedOverUs = static_cast<std::int64_t>(received.timestampUs);
        latencies.total.push_back(static_cast<double>(sinceEpochUs(received.decodedAt) - handedOverUs) / 1000.0);
        latencies.sent.push_back(static_cast<double>(sinceEpochUs(received.arrival) - handedOverUs) / 1000.0);
        latencies.decode.push_back(bench::toMilliseconds(received.decodedAt - received.arrival));
    }
    return latencies;
}

void reportLatencies(benchmark::State& state, Latencies const& latencies)
{
    bench::report(state, "p50_ms", bench::percentile(latencies.total, 0.5));
    bench::report(state, "p90_ms", bench::percentile(latencies.total, 0.9));
    bench::report(state, "sent_p50_ms", bench::percentile(latencies.sent, 0.5));
    bench::report(state, "peer_decode_p50_ms", bench::percentile(latencies.decode, 0.5));
}

std::chrono::seconds sessionTime()
{
    char const* value = std::getenv("HELMORA_BENCH_SESSION_SECONDS");
    int const seconds = value ? std::atoi(value) : 0;
    return std::chrono::seconds(seconds > 1 ? seconds : 10);
}

void SessionProject(benchmark::State& state, int fps)
{
    mediabench::desktopFrames();
    for (auto _ : state) {
        Connected connected;
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> offered{0};
        auto const period = std::chrono::microseconds(1000000 / fps);
        std::thread source([&] {
            auto next = Clock::now();
            for (std::size_t n = 0; !stop.load(); ++n) {
                connected.deliver(n);
                ++offered;
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        auto const counted = Clock::now() + 1s;
        std::this_thread::sleep_until(counted);
        std::size_t const offeredBefore = offered.load();
        std::this_thread::sleep_until(counted + sessionTime() - 1s);
        auto const end = Clock::now();
        std::size_t const offeredInWindow = offered.load() - offeredBefore;
        stop.store(true);
        source.join();
        auto const latencies = latenciesMs(connected.peer.frames(), counted);
        double const window = std::chrono::duration<double>(end - counted).count();
        bench::report(state, "fps", static_cast<double>(latencies.total.size()) / window);
        bench::report(state, "source_fps", static_cast<double>(offeredInWindow) / window);
        reportLatencies(state, latencies);
        bench::report(state, "peer_decode_errors", static_cast<double>(connected.peer.decodeErrors()));
    }
}

void SessionOneFrameProject(benchmark::State& state)
{
    mediabench::desktopFrames();
    Connected connected;
    auto const start = Clock::now();
    std::size_t n = 0;
    for (auto _ : state) {
        connected.deliver(n++);
        if (!connected.peer.waitForFrames(n, 5s)) {
            state.SkipWithError("the peer did not receive the frame");
            break;
        }
    }
    // The peer may still decode the last frame.
    connected.peer.waitForFrames(n, 1s);
    reportLatencies(state, latenciesMs(connected.peer.frames(), start));
}

} // namespace

BENCHMARK(Vp8EncodeProject)->Name("Vp8Encode1080p/project")->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(SessionProject, 30, 30)->Name("Session30fps/project")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(SessionProject, 60, 60)->Name("Session60fps/project")->Iterations(1)->UseRealTime();
BENCHMARK(SessionOneFrameProject)->Name("SessionOneFrame/project")->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    bench::prepareProcess("wendrix_benchmark");
    return bench::runBenchmarks(argc, argv);
}
