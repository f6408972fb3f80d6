// A session end to end: signalling, connection, pictures, data channel and
// the session's life, through the library's interface as the program uses it.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "session_fixture.h"
#include "wendrix/wire.h"

namespace wendrix::testing {
namespace {

using SessionFlow = SessionTest;

TEST_F(SessionFlow, AnswersTheOfferAndConnectsToThePeerItNames)
{
    // The width and height given here must come back unchanged in the answer the session sends, as
    // checked below.
    open({.width = 1280, .height = 800});
    connect();

    // The recorder keeps every answer text the session sent, and one offer must yield exactly one
    // answer.
    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 1u);
    // readAnswer gives an empty result for a text it cannot parse, and ASSERT_TRUE then stops the
    // test before the result is dereferenced.
    auto answer = wire::readAnswer(answers[0]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->codec, "VP8");
    EXPECT_EQ(answer->width, 1280u);
    EXPECT_EQ(answer->height, 800u);
    // The product name passed at creation must reach the peer twice: inside the answer and in the
    // peer's own record of it.
    EXPECT_EQ(answer->product, "Helmora test");
    EXPECT_EQ(peer.product(), "Helmora test");
    EXPECT_TRUE(recorder.waitForEvent("data channel connected"));
    auto events = recorder.eventNames();
    // Both iterators point into the same event list, so comparing them compares the order in which
    // the recorder stored the two events.
    auto connected = std::find(events.begin(), events.end(), "connected");
    auto channel = std::find(events.begin(), events.end(), "data channel connected");
    EXPECT_LT(connected, channel) << "the session connects before its data channel opens";
}

TEST_F(SessionFlow, OffersThatArriveBeforeStartAreHandledAtStart)
{
    // The session is created without Start, so the offer below arrives while it is not yet
    // running.
    session = library->CreateSession(&recorder, {}, {}, {}, "Helmora test", &recorder);
    ASSERT_NE(session, nullptr);
    offer(peer.offer());
    // For 200 ms no connection may form, because the offer has to wait until Start.
    EXPECT_FALSE(peer.waitConnected(200ms));
    // Start handles the offer that came in earlier, and the peer connects without a second offer.
    session->Start();
    EXPECT_TRUE(peer.waitConnected());
    EXPECT_TRUE(recorder.waitForEvent("connected"));
}

TEST_F(SessionFlow, ThePeerDecodesTheColoursThatWereDrawn)
{
    connectWithVideo();
    int const width = 320;
    int const height = 240;
    // quadrants draws four single-coloured quarters, and at 320x240 each quarter is 160x120.
    auto picture = quadrants(width, height);
    // Each of the five frames is waited for at the peer before the next is sent, so after round i
    // the peer must hold i + 1 frames.
    for (int i = 0; i < 5; ++i) {
        auto* frame = ml::IVideoFrame::CreateFromARGB(picture.data(), picture.size(), width, height, true, 0, 0);
        ASSERT_NE(frame, nullptr);
        // The frame holds its own copy: what the source does with its buffer afterwards does not matter.
        std::fill(picture.begin(), picture.end(), 0);
        source.sink()->OnFrame(frame);
        // The zeroed buffer is redrawn so the next round's CreateFromARGB again gets the full
        // picture.
        picture = quadrants(width, height);
        ASSERT_TRUE(peer.waitForFrames(static_cast<std::size_t>(i) + 1));
    }

    auto decoded = peer.lastPicture("0");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, width);
    ASSERT_EQ(decoded->height, height);
    struct Probe {
        int x, y;
        Colour expected;
    };
    // Each probe sits at the centre of one 160x120 quadrant (x 80 or 240, y 60 or 180), away from
    // the borders between colours. The tolerance of 16 per channel allows for lossy coding.
    for (Probe const& probe : {Probe{80, 60, {0, 0, 255}}, Probe{240, 60, {0, 255, 0}}, Probe{80, 180, {255, 0, 0}},
                               Probe{240, 180, {128, 128, 128}}}) {
        auto const pixel = decoded->at(probe.x, probe.y);
        SCOPED_TRACE(::testing::Message() << "at " << probe.x << "," << probe.y);
        EXPECT_NEAR(pixel.blue, probe.expected.blue, 16);
        EXPECT_NEAR(pixel.green, probe.expected.green, 16);
        EXPECT_NEAR(pixel.red, probe.expected.red, 16);
    }
    auto frames = peer.frames();
    EXPECT_TRUE(frames.front().keyframe) << "a peer can only start decoding at a key frame";
    EXPECT_EQ(peer.decodeErrors(), 0u);
}

TEST_F(SessionFlow, DataChannelTextsFlowBothWays)
{
    open();
    // Before connect() there is no data channel, so sending a text returns false.
    EXPECT_FALSE(session->SendEndpointMessage("too early")) << "no data channel before the connection";
    connect();

    ASSERT_TRUE(peer.sendText("from the technician"));
    ASSERT_TRUE(recorder.waitForEvent("endpoint message"));
    auto received = recorder.endpointMessages();
    ASSERT_EQ(received.size(), 1u);
    // The second member of each received pair is the sender as the session reports it, here
    // "technician".
    EXPECT_EQ(received[0].first, "from the technician");
    EXPECT_EQ(received[0].second, "technician");

    EXPECT_TRUE(session->SendEndpointMessage("from the customer"));
    EXPECT_EQ(peer.waitForText(), "from the customer");

    // Empty, null and oversized texts are all refused. The long text has (1 << 20) + 1 = 1048577
    // characters.
    EXPECT_FALSE(session->SendEndpointMessage(""));
    EXPECT_FALSE(session->SendEndpointMessage(nullptr));
    std::string const tooLong((1u << 20) + 1, 'x');
    EXPECT_FALSE(session->SendEndpointMessage(tooLong.c_str()));
}

TEST_F(SessionFlow, ATextFromThePeerBeyondTheFrameLimitIsDroppedAndTheSessionGoesOn)
{
    connectWithVideo();
    // A first frame shows the video path works before the oversized text is sent.
    ASSERT_TRUE(source.deliver(solid(64, 48, {0, 0, 255}), 64, 48));
    ASSERT_TRUE(peer.waitForFrames(1));

    // 2 << 20 = 2097152 characters. The peer sends the whole text, and the session's side drops
    // it.
    ASSERT_TRUE(peer.sendText(std::string(2u << 20, 'x')));
    // The short text sent right after must arrive, and be the only message received, which shows
    // the drop does not stall the channel.
    ASSERT_TRUE(peer.sendText("after"));
    ASSERT_TRUE(recorder.waitForEvent("endpoint message"));
    auto const received = recorder.endpointMessages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "after");
    auto const lines = recorder.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](std::string const& line) {
        // The warning must name 2097153 bytes, one more than the text's length, so the test
        // searches for that number.
        return line.starts_with("warn: ") && line.find(std::to_string((2u << 20) + 1) + " bytes") != std::string::npos;
    })) << "the drop is logged with the message's size";

    // After the drop the session must still be connected, with no disconnect, and texts and frames
    // must still flow both ways.
    EXPECT_TRUE(peer.connected());
    EXPECT_EQ(recorder.count("disconnected"), 0);
    EXPECT_TRUE(session->SendEndpointMessage("still here"));
    EXPECT_EQ(peer.waitForText(), "still here");
    ASSERT_TRUE(source.deliver(solid(64, 48, {255, 0, 0}), 64, 48));
    EXPECT_TRUE(peer.waitForFrames(2));
}

TEST_F(SessionFlow, ASessionWithoutDataChannelCarriesNoTexts)
{
    // With dataChannelEnabled = 0, neither direction carries texts and no channel event is ever
    // recorded.
    open({.dataChannelEnabled = 0});
    connect();
    EXPECT_FALSE(session->SendEndpointMessage("hello"));
    ASSERT_TRUE(peer.sendText("ignored"));
    EXPECT_FALSE(recorder.waitForEvent("endpoint message", 300ms));
    EXPECT_EQ(recorder.count("data channel connected"), 0);
}

TEST_F(SessionFlow, VideoFlowsOnlyWhileSendingIsStarted)
{
    open();
    // The capture listener is set before connecting, yet frames delivered after connecting stay
    // unsent until StartLocalStreamSending.
    session->SetVideoCaptureListener(&source, "0");
    connect();
    ASSERT_TRUE(source.deliver(solid(64, 48, {0, 0, 255}), 64, 48));
    ASSERT_TRUE(source.deliver(solid(64, 48, {255, 0, 0}), 64, 48));
    EXPECT_FALSE(peer.waitForFrames(1, 300ms)) << "nothing is sent before sending starts";

    // The first argument asks for audio and the second for video, as the refused audio-only
    // request at the end shows.
    ASSERT_TRUE(session->StartLocalStreamSending(false, true));
    EXPECT_TRUE(recorder.waitForEvent("video sending started"));
    ASSERT_TRUE(peer.waitForFrames(1));
    // Of the two frames delivered before sending began, only one reaches the peer.
    EXPECT_FALSE(peer.waitForFrames(2, 200ms)) << "only the newest frame waited";
    // The second picture was solid with blue 255, so a blue value near 255 identifies it as the
    // newest frame.
    EXPECT_NEAR(peer.lastPicture("0")->at(10, 10).blue, 255, 16) << "the newest frame, not the first";

    ASSERT_TRUE(session->StopLocalStreamSending(false, false));
    EXPECT_TRUE(recorder.waitForEvent("video sending stopped"));
    auto const picture = quadrants(64, 48);
    // A frame delivered while sending is stopped must not reach the peer within 300 ms.
    ASSERT_TRUE(source.deliver(picture, 64, 48));
    EXPECT_FALSE(peer.waitForFrames(2, 300ms));

    ASSERT_TRUE(session->StartLocalStreamSending(false, true));
    ASSERT_TRUE(peer.waitForFrames(2));
    EXPECT_TRUE(peer.frames()[1].keyframe) << "a restarted stream begins with a key frame";
    // Each start is reported as an event, so the two starts give two events.
    EXPECT_EQ(recorder.count("video sending started"), 2);

    EXPECT_FALSE(session->StartLocalStreamSending(true, false)) << "no audio here";
}

TEST_F(SessionFlow, APeerThatLeavesClosesTheSession)
{
    open();
    connect();
    // Waiting for the channel first makes its closing part of the expected tail below.
    ASSERT_TRUE(recorder.waitForEvent("data channel connected"));
    peer.disconnect();
    ASSERT_TRUE(recorder.waitForEvent("closed"));
    auto events = recorder.eventNames();
    // The last three recorded events must be the channel closing, the disconnect and the close, in
    // that order.
    std::vector<std::string> const tail(events.end() - 3, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"data channel closed", "disconnected", "closed"}));
    EXPECT_TRUE(recorder.errors().empty()) << "a peer that says goodbye is no error";
    // A closed session refuses texts, just as one that never connected does.
    EXPECT_FALSE(session->SendEndpointMessage("after the end"));
}

TEST_F(SessionFlow, ANewOfferAfterTheEndConnectsAgain)
{
    open();
    connect();
    peer.disconnect();
    ASSERT_TRUE(recorder.waitForEvent("closed"));
    // The same session accepts a fresh offer after closing, and success shows as a second
    // "connected" event.
    offer(peer.offer());
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.count("connected") == 2; }));
}

TEST_F(SessionFlow, CallQualityComesFromThePeer)
{
    // With callQualityReports = 0, the qualities recorded here come from the peer's messages.
    open({.callQualityReports = 0});
    connect();
    ASSERT_TRUE(peer.sendCallQuality(ml::CallQualityPoor));
    ASSERT_TRUE(recorder.waitForEvent("call quality"));
    // 9 is not one of the named quality values, and it is recorded as CallQualityUnknown.
    ASSERT_TRUE(peer.sendCallQuality(9));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.qualities().size() == 2; }));
    EXPECT_EQ(recorder.qualities(), (std::vector<int>{ml::CallQualityPoor, ml::CallQualityUnknown}));
}

TEST_F(SessionFlow, CallQualityFollowsTheSendBacklog)
{
    connectWithVideo();
    // A high bandwidth ceiling and a maximum quantizer of 4 let frames grow large, so a backlog
    // can build once the peer stops reading.
    ASSERT_TRUE(session->SetVideoBandwidthEstimate(-1, 20000));
    ASSERT_TRUE(session->SetVideoMaxQuantization(4));
    // The quality must first settle at Good, so a later Poor can only come from the backlog.
    ASSERT_TRUE(recorder.waitFor([&] {
        auto qualities = recorder.qualities();
        return !qualities.empty() && qualities.back() == ml::CallQualityGood;
    }));

    peer.pauseReading(true);
    {
        // The feeder sends 640x480 frames every 5 ms while it exists. Leaving this block stops the
        // feeding before reading resumes.
        FrameFeeder feeder(source, 640, 480, 5ms, true);
        EXPECT_TRUE(recorder.waitFor(
            [&] {
                auto qualities = recorder.qualities();
                // back() needs a non-empty list, which the earlier wait for Good has ensured.
                return qualities.back() == ml::CallQualityPoor;
            },
            15s))
            << "a peer that reads nothing makes the backlog grow";
    }
    // Once the peer reads again, the quality must return to Good within 15 s.
    peer.pauseReading(false);
    EXPECT_TRUE(recorder.waitFor(
        [&] {
            auto qualities = recorder.qualities();
            return qualities.back() == ml::CallQualityGood;
        },
        15s));
}

TEST_F(SessionFlow, ReleaseWithdrawsTheSinksAndLeavesThePeer)
{
    open();
    session->SetVideoCaptureListener(&source, "0");
    session->SetVideoCaptureListener(&second, "1");
    connect();
    // Release must take the session's sink back from every capture source it was given, and drop
    // the network listener it registered.
    session->Release();
    // The pointer is cleared after Release so no later code reaches the released session through
    // it.
    session = nullptr;
    EXPECT_EQ(source.sink(), nullptr);
    EXPECT_EQ(second.sink(), nullptr);
    EXPECT_EQ(recorder.networkListener(), nullptr);
    EXPECT_TRUE(peer.waitDisconnected());
}

TEST_F(SessionFlow, ReleaseFromInsideACallbackDoesNotHang)
{
    open();
    std::atomic<bool> released{false};
    // The listener calls Release while the session is delivering "connected". exchange ensures
    // Release runs only once, even if the event comes again.
    recorder.onEvent = [&](std::string const& name) {
        if (name == "connected" && !released.exchange(true))
            session->Release();
    };
    offer(peer.offer());
    ASSERT_TRUE(recorder.waitForEvent("connected"));
    // The session may be gone before the peer has even noted the connection.
    EXPECT_TRUE(fixtures::eventually([&] { return peer.connections() == 1 && !peer.connected(); }));
    session = nullptr;
}

TEST(Library, RefusesWhatItCannotProvide)
{
    // Asking for features 2, which this library cannot provide, yields no library at all.
    EXPECT_EQ(ml::IWendrix::CreateWendrix(static_cast<ml::LibFeatures>(2)), nullptr);
    auto* library = ml::IWendrix::CreateWendrix(ml::LibFeatures::Video);
    ASSERT_NE(library, nullptr);
    Recorder recorder;
    // A video-only library refuses a session with audio enabled and returns null.
    EXPECT_EQ(library->CreateSession(&recorder, {.audioEnabled = 1}, {}, {}, "x", nullptr), nullptr);
    library->Release();
}

TEST(Library, LogsThroughItsListenerUpToItsLevel)
{
    // Each case pairs a level with whether debug lines must appear. Levels 4 and 200 show them,
    // while 3 and 0 hide them, whether given as numbers or as digit characters.
    struct Case {
        std::uint8_t level;
        bool debugSeen;
    };
    // A level given as the character of its digit means that digit.
    for (Case const& test : {Case{4, true}, Case{3, false}, Case{0, false}, Case{'4', true}, Case{'3', false},
                             Case{'0', false}, Case{200, true}}) {
        Recorder recorder;
        auto* library = ml::IWendrix::CreateWendrix(ml::LibFeatures::Video);
        // The listener is set before the level and the session, so every line from creation to
        // release is caught. It is removed before the library is released.
        library->SetLoggerListener(&recorder);
        library->SetLogLevel(test.level);
        auto* session = library->CreateSession(&recorder, {}, {}, {}, "x", nullptr);
        session->Start();
        session->Release();
        library->SetLoggerListener(nullptr);
        library->Release();
        auto lines = recorder.logLines();
        bool const debugSeen =
            std::any_of(lines.begin(), lines.end(), [](auto const& line) { return line.starts_with("debug: "); });
        EXPECT_EQ(debugSeen, test.debugSeen) << "level " << int(test.level);
    }
}

TEST(Library, ProxyInformationIsCompleteWithHostPortAndCredentials)
{
    // A default ProxyInfo has nothing set and is incomplete.
    EXPECT_FALSE(ml::ProxyInfo().IsComplete());
    // Each string is followed by its length: 5 for "proxy", 4 for "user", 6 for "secret".
    ml::ProxyInfo const full("proxy", 5, 3128, "user", 4, "secret", 6, ml::ProxyType::Http);
    EXPECT_TRUE(full.IsComplete());
    ml::ProxyInfo const copy = full;
    EXPECT_EQ(copy.host, "proxy");
    EXPECT_EQ(copy.password, "secret");
    // Without user and password, the same host and port are not complete.
    EXPECT_FALSE(ml::ProxyInfo("proxy", 5, 3128, nullptr, 0, nullptr, 0, ml::ProxyType::Http).IsComplete());
}

// The shared library offers its interface and nothing else.
TEST(Library, ExportsOnlyItsInterface)
{
    // nm -D lists the dynamic symbols, --defined-only leaves out those the library only imports,
    // and -C demangles names so the namespace can be matched.
    std::string const command = std::string("nm -D --defined-only -C ") + HELMORA_BINARY_DIR +
                                "/standins/wendrix/libWendrix.so";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    int symbols = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        std::string const symbol(line);
        // Only code (T), initialised data (D) and weak (V, W) symbols are counted; every other
        // line is skipped.
        if (symbol.find(" T ") == std::string::npos && symbol.find(" D ") == std::string::npos &&
            symbol.find(" V ") == std::string::npos && symbol.find(" W ") == std::string::npos)
            continue;
        ++symbols;
        // Every counted symbol must lie in the qvxmedialib namespace.
        EXPECT_NE(symbol.find("qvxmedialib::"), std::string::npos) << symbol;
    }
    ::pclose(pipe);
    // Requiring at least one counted symbol stops a missing file or empty nm output from passing
    // the loop with nothing checked.
    EXPECT_GT(symbols, 0);
}

} // namespace
} // namespace wendrix::testing
