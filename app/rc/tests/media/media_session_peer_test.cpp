// The media session controller with the media library and the technician's
// peer on loopback: signalling, the data channel both ways, the input-event
// trailer on the frames that reach the peer, call quality and a peer that
// cannot be reached.

#include "rc/media/media_session_controller.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include <gtest/gtest.h>

#include "common/logging/ilog_manager.h"
#include "common/metrics/metrics_collector.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/run_tasks.h"
#include "logcapture/log_capture.h"
#include "peer/technician_peer.h"
#include "protocol/data_channel.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/data_channel_generated.h"
#include "rc/trailer/data_channel_message_latcher.h"
#include "rc/trailer/frame_transformer.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"
#include "support/console_messages.h"
#include "support/media_recorders.h"
#include "wendrix/wire.h"

namespace rc {
namespace {

namespace ml = qvxmedialib;
using namespace std::chrono_literals;

// A capture source of noise pictures, so every frame differs.
class NoiseSource final : public ml::IVideoCaptureListener {
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    void OnVideoFrameSinkChange(ml::IVideoFrameSink* sink) override { sink_.store(sink); }

    bool deliver()
    {
        auto* sink = sink_.load();
        if (!sink)
            return false;
        std::vector<std::uint8_t> bgra(kWidth * kHeight * 4);
        for (auto& byte : bgra) {
            state_ = state_ * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state_ >> 24);
        }
        auto* frame = ml::IVideoFrame::CreateFromARGB(bgra.data(), bgra.size(), kWidth, kHeight, true, 0, 0);
        if (!frame)
            return false;
        sink->OnFrame(frame);
        return true;
    }

private:
    std::atomic<ml::IVideoFrameSink*> sink_{nullptr};
    std::uint32_t state_ = 1;
};

// The quality of a call-quality text, else nothing.
std::optional<int> callQuality(std::string const& text)
{
    namespace AppletToConsole = KinloProtocol::Channels::AppletToConsole;
    auto const bytes = protocol::fromDataChannelText(text);
    if (!bytes)
        return std::nullopt;
    auto const* message = protocol::verifiedRoot<AppletToConsole::Message>(*bytes);
    if (!message || message->payload_type() != AppletToConsole::Payload_CallQuality)
        return std::nullopt;
    return message->payload_as_CallQuality()->quality();
}

bool contains(std::vector<std::string> const& list, std::string const& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class PeerMediaTest : public ::testing::Test {
protected:
    PeerMediaTest()
    {
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
        params.addLayer(std::make_unique<common::WritableInMemoryParams>(), 2, false);
    }

    void start()
    {
        controller = std::make_unique<MediaSessionController>(scheduler->getTaskQueue("MediaSession"), dataChannel,
                                                              nullptr, params, transformer, false);
        controller->setDelegate(&service);
        controller->start({1280, 800});
    }

    // Hands the peer's offer over as the service does and waits for the data channel.
    void connect()
    {
        controller->offerReceived(peer.offer());
        ASSERT_TRUE(peer.waitConnected());
        ASSERT_TRUE(runTasksUntil([&] { return contains(dataChannel.events(), "opened"); }));
    }

    bool runTasksUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 10s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }

    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
    common::Params params;
    FrameTransformer transformer;
    test::ServiceRecorder service;
    test::DataChannelRecorder dataChannel;
    peer::TechnicianPeer peer;
    NoiseSource source;
    std::unique_ptr<MediaSessionController> controller;
};

TEST_F(PeerMediaTest, TheLibrarysAnswerToThePeersOfferReachesTheServiceUnchanged)
{
    start();
    connect();
    std::string const answer = wendrix::wire::makeAnswer({"VP8", 1280, 800, MediaSessionController::kProductName});
    // The library's periodic reports, which come while the peer is connected, go the same way.
    std::string const reported = "MediaAnswer {\"type\":\"periodicReport\"";
    auto const isReport = [&](std::string const& message) { return message.rfind(reported, 0) == 0; };
    ASSERT_TRUE(runTasksUntil([&] { return std::ranges::any_of(service.messages(), isReport); }, 20s));
    auto const messages = service.messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 3),
              (std::vector<std::string>{"MediaSessionCreating", "MediaSessionCreated", "MediaAnswer " + answer}));
    for (std::size_t i = 3; i < messages.size(); ++i) {
        ASSERT_TRUE(isReport(messages[i])) << messages[i];
        EXPECT_TRUE(wendrix::wire::readPeriodicReport(messages[i].substr(std::string("MediaAnswer ").size())))
            << "unchanged: " << messages[i];
    }
    EXPECT_EQ(peer.product(), MediaSessionController::kProductName);
    EXPECT_TRUE(log.has("MediaSessionController", "debug", "onMediaMessage: " + answer));
    EXPECT_EQ(log.count("MediaSessionController", "debug", "periodicReport"), 0u) << "reports are not logged";
    // The offer is logged on its way in, without the token that admits the library to the peer.
    auto const token = wendrix::wire::readOffer(peer.offer())->token;
    EXPECT_TRUE(log.has("MediaSession", "debug", "pushMediaServerMessage: "));
    EXPECT_EQ(log.count("MediaSession", "debug", token), 0u);
}

TEST_F(PeerMediaTest, DataChannelTextsFlowBothWaysAndTheHandlerRunsOnTheMainThread)
{
    start();
    connect();
    ASSERT_TRUE(peer.sendText("from the console"));
    ASSERT_TRUE(runTasksUntil([&] { return contains(dataChannel.events(), "message from the console"); }));
    EXPECT_TRUE(controller->sendMessageOnDataChannel("from the customer"));
    // The library's own call-quality reports may come first.
    std::optional<std::string> text;
    do {
        text = peer.waitForText();
    } while (text && callQuality(*text));
    EXPECT_EQ(text, "from the customer");

    EXPECT_EQ(dataChannel.events(), (std::vector<std::string>{"opened", "message from the console"}));
    for (auto const& thread : dataChannel.threads())
        EXPECT_EQ(thread, std::this_thread::get_id());

    peer.disconnect();
    ASSERT_TRUE(runTasksUntil([&] { return contains(dataChannel.events(), "closed"); }));
    EXPECT_EQ(dataChannel.threads().back(), std::this_thread::get_id());
}

TEST_F(PeerMediaTest, EventsLatchedBeforeAFrameRideInItsTrailerAndTheNextFrameHasNone)
{
    // The data channel's user latches what the console sends, as the application does.
    params.setValue("EventPlaybackEnabled", "1", false);
    common::FmtLogger metricsLogger("RcApplication");
    common::metrics::LocalSocketMetricsCollector metrics(metricsLogger);
    DataChannelMessageLatcher latcher(params, transformer.latch());
    dataChannel.onMessage = [&](const char* text) {
        if (auto message = protocol::readConsoleMessage(text, metrics))
            latcher.dataChannelMessageToLatch(&message->message(), false, nullptr);
    };
    start();
    controller->setVideoCaptureListener("0", &source);
    connect();
    ASSERT_TRUE(source.deliver());
    ASSERT_TRUE(peer.waitForFrames(1));

    ASSERT_TRUE(peer.sendText(protocol::toDataChannelText(test::selectMonitor(2).bytes())));
    ASSERT_TRUE(peer.sendText(protocol::toDataChannelText(test::annotation("next").bytes())));
    ASSERT_TRUE(runTasksUntil([&] { return dataChannel.events().size() == 3; }));
    std::size_t const before = peer.frameCount();
    ASSERT_TRUE(source.deliver());
    ASSERT_TRUE(peer.waitForFrames(before + 1));
    // The frame after it shows that the batch went out once.
    ASSERT_TRUE(fixtures::eventually([&] { return source.deliver() && peer.waitForFrames(before + 2, 1s); }, 10s));

    auto const frames = peer.frames();
    std::vector<std::string> trailers;
    for (std::size_t i = before; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].decoded) << "frame " << i;
        if (frames[i].trailer)
            trailers.push_back(*frames[i].trailer);
    }
    EXPECT_EQ(trailers, std::vector<std::string>{
                            R"([{"name":"SelectMonitor","id":2},{"name":"AnnotateNextFrame","annotation":"next"}])"});
    EXPECT_FALSE(frames.back().trailer);
    EXPECT_FALSE(frames[before - 1].trailer) << "nothing was latched before the first frame";
}

TEST_F(PeerMediaTest, TheCallQualityThePeerSeesReturnsToItAsACallQualityMessage)
{
    start();
    connect();
    ASSERT_TRUE(peer.sendCallQuality(2));
    // The library may also report the quality of its own sending; look for the peer's.
    // The report is sent from the main thread, so tasks run while the peer reads.
    std::optional<int> quality;
    EXPECT_TRUE(runTasksUntil([&] {
        while (auto text = peer.waitForText(0ms)) {
            if (auto reported = callQuality(*text); reported == 2)
                quality = reported;
        }
        return quality.has_value();
    }));
    EXPECT_EQ(quality, 2);
}

TEST_F(PeerMediaTest, AnUnreachablePeerIsAStuckConnectionAClosedDataChannelAndAFatalError)
{
    std::string offer;
    {
        peer::TechnicianPeer gone; // listened, and no longer does
        offer = gone.offer();
    }
    start();
    controller->offerReceived(offer);

    // The library gives up after its ten seconds of set-up time.
    ASSERT_TRUE(runTasksUntil([&] { return service.messages().size() >= 4; }, 30s));
    auto const messages = service.messages();
    EXPECT_EQ(messages.back(), std::string("FatalError 0 0 1 ") + ml::kConnectionStuckText);
    EXPECT_EQ(dataChannel.events(), std::vector<std::string>{"closed"});
    EXPECT_TRUE(log.has("MediaSession", "error", "health-media-ice-connection-stuck"));
}

} // namespace
} // namespace rc
