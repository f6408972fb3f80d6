// How fast the media library turns 1920x1080 BGRA frames into a VP8 stream.
//
//   scripts/build && build/standins/wendrix/wendrix_benchmark
//
// (prefix `taskset -c 0,1` to see it on two cores).
//
// EncodeOnly: what the encoder thread does per frame (BGRA copy into a
// library frame, conversion to I420, VP8 encoding); the time per iteration is
// the encode time per frame. SessionLatency: one frame at a time from a sink
// through a session to the peer, which decodes it; each frame waits for the
// one before. SessionThroughput/N: a source offering N frames per second; the
// time per iteration is the time between two frames arriving at the peer.
//
// Counters: fps; ms_to_peer, from a frame's creation to its arrival at the
// peer (before the peer decodes it); KiB_per_frame; peak_rss_MiB, the
// process's peak resident memory so far, and rss_growth_MiB, how far it rose
// above the resident memory when the benchmark began (the test pictures,
// about 80 MiB, are made before that).

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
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
constexpr int kDistinctFrames = 10;
constexpr int kScrollPerFrame = 6;

// A desktop: a plain background, two windows, one of them a page of text
// that scrolls a few pixels every frame, and a moving pointer.
std::vector<std::vector<std::uint8_t>> desktopFrames()
{
    std::size_t const pageRows = kHeight + kDistinctFrames * kScrollPerFrame;
    std::vector<std::uint8_t> page(pageRows * kWidth, 250);
    std::uint32_t state = 12345;
    for (std::size_t line = 0; line + 12 < pageRows; line += 18) {
        // Words: dark runs of a few pixels, in rows of glyph height.
        for (std::size_t x = 0; x < static_cast<std::size_t>(kWidth);) {
            state = state * 1664525u + 1013904223u;
            std::size_t const word = 8 + (state >> 27);
            for (std::size_t row = line; row < line + 12; ++row)
                for (std::size_t dx = 0; dx < word && x + dx < static_cast<std::size_t>(kWidth); ++dx)
                    if (((state >> (dx % 16)) ^ row) & 1)
                        page[row * kWidth + x + dx] = 40;
            x += word + 6;
        }
    }
    std::vector<std::vector<std::uint8_t>> frames;
    for (int n = 0; n < kDistinctFrames; ++n) {
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t grey = 90;
                if (x > 100 && x < 1100 && y > 80 && y < 1000)
                    grey = page[(static_cast<std::size_t>(y) + n * kScrollPerFrame) * kWidth + x];
                else if (x > 1200 && x < 1800 && y > 200 && y < 700)
                    grey = 200;
                std::uint8_t* pixel = &bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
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

double residentMiB()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakResidentMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void reportCommon(benchmark::State& state, double residentAtStart)
{
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
    state.counters["rss_growth_MiB"] = peakResidentMiB() - residentAtStart;
}

void reportPeer(benchmark::State& state, peer::TechnicianPeer const& peer)
{
    auto const received = peer.frames();
    if (received.empty())
        return;
    double latencyUs = 0;
    double bytes = 0;
    for (auto const& frame : received) {
        auto const arrivalUs =
            std::chrono::duration_cast<std::chrono::microseconds>(frame.arrival.time_since_epoch()).count();
        latencyUs += static_cast<double>(arrivalUs) - static_cast<double>(frame.timestampUs);
        bytes += static_cast<double>(frame.encodedBytes);
    }
    auto const count = static_cast<double>(received.size());
    state.counters["ms_to_peer"] = latencyUs / count / 1000.0;
    state.counters["KiB_per_frame"] = bytes / count / 1024.0;
    state.counters["peer_decode_errors"] = static_cast<double>(peer.decodeErrors());
}

void EncodeOnly(benchmark::State& state)
{
    frames();
    double const residentAtStart = residentMiB();
    wendrix::Vp8Encoder encoder;
    wendrix::I420Picture picture;
    wendrix::EncoderSettings const settings;
    std::vector<std::uint8_t> encoded;
    std::int64_t pts = 0;
    double bytes = 0;
    int n = 0;
    for (auto _ : state) {
        auto const& bgra = frames()[n++ % kDistinctFrames];
        std::unique_ptr<ml::IVideoFrame> frame(
            ml::IVideoFrame::CreateFromARGB(bgra.data(), bgra.size(), kWidth, kHeight, true, 0, 0));
        picture.fill(static_cast<wendrix::BgraFrame const&>(*frame), {kWidth, kHeight});
        auto const result = encoder.encode(picture.image(), pts += 33, false, settings, encoded);
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        bytes += static_cast<double>(encoded.size());
    }
    state.counters["KiB_per_frame"] = bytes / 1024.0 / static_cast<double>(state.iterations());
    reportCommon(state, residentAtStart);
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
    frames();
    double const residentAtStart = residentMiB();
    Connected connected;
    int n = 0;
    for (auto _ : state) {
        connected.deliver(n++);
        if (!connected.peer.waitForFrames(static_cast<std::size_t>(n), 5s)) {
            state.SkipWithError("the peer did not receive the frame");
            break;
        }
    }
    reportPeer(state, connected.peer);
    reportCommon(state, residentAtStart);
}

void SessionThroughput(benchmark::State& state)
{
    frames();
    double const residentAtStart = residentMiB();
    Connected connected;
    std::atomic<bool> stop{false};
    auto const period = std::chrono::microseconds(1000000 / state.range(0));
    std::thread source([&] {
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; !stop.load(); ++n) {
            connected.deliver(n);
            next += period;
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
    reportPeer(state, connected.peer);
    reportCommon(state, residentAtStart);
}

BENCHMARK(EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SessionLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SessionThroughput)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

} // namespace

BENCHMARK_MAIN();
