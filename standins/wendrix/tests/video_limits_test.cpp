// The limits the program sets on the outgoing stream, as the peer sees them.

#include <numeric>

#include "session_fixture.h"

namespace wendrix::testing {
namespace {

using VideoLimits = SessionTest;

// Frames the peer receives while a source offers about 100 frames per second for `duration`.
std::size_t framesReceivedWithin(FrameSource& source, peer::TechnicianPeer& peer, std::chrono::milliseconds duration)
{
    // Counting from the peer's current total separates this call's frames from earlier ones.
    std::size_t const before = peer.frameCount();
    {
        // The feeder sends 160x120 frames every 10 ms, about 100 per second, until the block ends.
        FrameFeeder feeder(source, 160, 120, 10ms, true);
        std::this_thread::sleep_for(duration);
    }
    // Let what is on its way arrive.
    std::this_thread::sleep_for(100ms);
    return peer.frameCount() - before;
}

TEST_F(VideoLimits, TheFrameRateLimitShowsAtThePeer)
{
    connectWithVideo();
    session->SetMaxStreamSendingFps(5);
    std::size_t const limited = framesReceivedWithin(source, peer, 1000ms);
    // A limit of 5 per second gives about 5 frames in one second; the range 3 to 7 allows for
    // timing at the start and end.
    EXPECT_GE(limited, 3u);
    EXPECT_LE(limited, 7u);

    // A limit of 0 lifts the limit.
    session->SetMaxStreamSendingFps(0);
    std::size_t const unlimited = framesReceivedWithin(source, peer, 1000ms);
    // 20 out of roughly 100 offered frames is a bar that a stream limited to 5 could not reach.
    EXPECT_GE(unlimited, 20u) << "without a limit the stream follows the source";
}

TEST_F(VideoLimits, TheSessionsMaximumFrameRateHolds)
{
    connectWithVideo({.maxFramerate = 10});
    session->SetMaxStreamSendingFps(30);
    // The session was opened with maxFramerate 10, which caps the requested 30, so one second
    // gives at most 13 frames.
    EXPECT_LE(framesReceivedWithin(source, peer, 1000ms), 13u);
}

TEST_F(VideoLimits, AStillPictureIsSentAgainAtTheResendRate)
{
    // 600 per minute is one resend every 100 ms, and 0 turns resending off.
    for (std::int32_t perMinute : {600, 0}) {
        SCOPED_TRACE(perMinute);
        Recorder recorder;
        peer::TechnicianPeer peer;
        FrameSource source;
        // Each rate needs its own session, recorder and peer, because the resend rate is set when
        // the session is created.
        auto* session = library->CreateSession(&recorder, {.frameResendRate = perMinute}, {}, {}, "x", &recorder);
        session->SetVideoCaptureListener(&source, "0");
        session->Start();
        recorder.networkListener()->OnMediaServerMessage(peer.offer().c_str());
        ASSERT_TRUE(peer.waitConnected());
        session->StartLocalStreamSending(false, true);
        ASSERT_TRUE(source.deliver(quadrants(64, 48), 64, 48));
        if (perMinute == 0) {
            EXPECT_FALSE(peer.waitForFrames(2, 500ms)) << "never sent again";
        } else {
            // A single delivered picture must lead to four frames at the peer within 3 s, and all
            // but the first are resends.
            ASSERT_TRUE(peer.waitForFrames(4, 3s));
            auto frames = peer.frames();
            // Resends 100 ms apart. Measured between two resends: the first
            // picture, a key frame, may take longer on its way than they do.
            EXPECT_GE(frames[3].arrival - frames[1].arrival, 150ms);
            EXPECT_TRUE(frames[3].decoded);
        }
        session->Release();
    }
}

TEST_F(VideoLimits, LargerPicturesAreScaledDownKeepingTheirAspectRatio)
{
    connectWithVideo();
    struct Case {
        int limitWidth, limitHeight;
        int width, height;
        int expectedWidth, expectedHeight;
    };
    for (Case const& test : {
             // The picture is scaled by the smaller of limit over size on each side. 320/640 = 0.5
             // gives 320x180; 100/360 gives 640 * 100 / 360 = 177.8, rounded to 178; 200/640 =
             // 0.3125 gives 200x150.
             Case{320, 240, 640, 360, 320, 180},  // width decides
             Case{400, 100, 640, 360, 178, 100},  // height decides
             Case{1000, 1000, 640, 360, 640, 360}, // fits already
             Case{0, 0, 640, 360, 640, 360},       // no limit
             Case{200, 200, 640, 480, 200, 150},
         }) {
        SCOPED_TRACE(::testing::Message() << "limit " << test.limitWidth << "x" << test.limitHeight << ", picture "
                                          << test.width << "x" << test.height);
        // The limit changes on the live session, so the loop below redelivers the picture until a
        // frame of the expected size reaches the peer.
        session->SetMaxStreamSendingResolution(test.limitWidth, test.limitHeight);
        auto const picture = quadrants(test.width, test.height);
        bool const seen = [&] {
            // Up to 50 attempts 20 ms apart give the new limit about one second to take effect.
            for (int attempt = 0; attempt < 50; ++attempt) {
                source.deliver(picture, test.width, test.height);
                std::this_thread::sleep_for(20ms);
                auto decoded = peer.lastPicture("0");
                if (decoded && decoded->width == test.expectedWidth && decoded->height == test.expectedHeight)
                    return true;
            }
            return false;
        }();
        EXPECT_TRUE(seen);
        auto decoded = peer.lastPicture("0");
        ASSERT_TRUE(decoded);
        // The content is scaled, not cut: the top-left quadrant is still red.
        auto const pixel = decoded->at(decoded->width / 4, decoded->height / 4);
        EXPECT_NEAR(pixel.red, 255, 24);
        EXPECT_NEAR(pixel.blue, 0, 24);
    }
    EXPECT_EQ(peer.decodeErrors(), 0u);
}

// Mean encoded size of the frames the peer receives for changing content.
double meanFrameBytes(FrameSource& source, peer::TechnicianPeer& peer)
{
    std::size_t const before = peer.frameCount();
    {
        FrameFeeder feeder(source, 320, 240, 33ms, true);
        // The feeder sends at about 30 frames per second until 20 more frames have arrived at the
        // peer, or the wait times out.
        peer.waitForFrames(before + 20);
    }
    auto frames = peer.frames();
    // Leave out the first frames while the encoder settles on its new settings.
    std::vector<std::size_t> sizes;
    for (std::size_t i = before + 5; i < frames.size(); ++i)
        sizes.push_back(frames[i].encodedBytes);
    // If no frame arrived past the skipped ones, the mean is reported as 0.
    if (sizes.empty())
        return 0;
    return std::accumulate(sizes.begin(), sizes.end(), 0.0) / static_cast<double>(sizes.size());
}

TEST_F(VideoLimits, BandwidthAndQuantizerSettingsTakeEffect)
{
    connectWithVideo();
    // Min 50 and max 100 with the coarsest quantizer, 63, set the baseline size for both
    // comparisons below.
    ASSERT_TRUE(session->SetVideoBandwidthEstimate(50, 100));
    ASSERT_TRUE(session->SetVideoMaxQuantization(63));
    double const low = meanFrameBytes(source, peer);

    ASSERT_TRUE(session->SetVideoBandwidthEstimate(5000, 10000));
    double const high = meanFrameBytes(source, peer);
    EXPECT_GT(high, 4 * low) << "a higher bandwidth buys larger frames";

    // A low maximum quantizer forces quality even at the low bandwidth.
    ASSERT_TRUE(session->SetVideoBandwidthEstimate(50, 100));
    ASSERT_TRUE(session->SetVideoMaxQuantization(8));
    double const fine = meanFrameBytes(source, peer);
    EXPECT_GT(fine, 4 * low);
}

TEST_F(VideoLimits, SettingsItCannotUseAreRefused)
{
    open();
    struct Bandwidth {
        int min, max;
        bool accepted;
    };
    // -1 is accepted as a minimum, and 0 is accepted as a minimum with a positive maximum. A
    // minimum above the maximum, a minimum of -2, a negative maximum and 0 to 0 are refused.
    for (Bandwidth const& test : {Bandwidth{-1, -1, true}, Bandwidth{100, 200, true}, Bandwidth{0, 500, true},
                                  Bandwidth{-1, 800, true}, Bandwidth{300, 200, false}, Bandwidth{-2, 100, false},
                                  Bandwidth{100, -5, false}, Bandwidth{0, 0, false}})
        EXPECT_EQ(session->SetVideoBandwidthEstimate(test.min, test.max), test.accepted)
            << test.min << ".." << test.max;
    // 0, 30 and 63 are accepted, while -1, 64 and 1000 lie outside that range and are refused.
    for (int quantizer : {0, 30, 63})
        EXPECT_TRUE(session->SetVideoMaxQuantization(quantizer)) << quantizer;
    for (int quantizer : {-1, 64, 1000})
        EXPECT_FALSE(session->SetVideoMaxQuantization(quantizer)) << quantizer;
}

} // namespace
} // namespace wendrix::testing
