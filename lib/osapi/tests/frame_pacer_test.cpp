// The pace of a capture stream, on a clock moved by hand: a picture is taken
// whenever the stream is woken with a change and its next picture is due, as
// the capture thread does.

#include <vector>

#include <gtest/gtest.h>

#include "x11/frame_pacer.h"

using namespace std::chrono_literals;
using osapi::x11::FramePacer;

namespace {

constexpr std::chrono::nanoseconds kThirtyFps{1'000'000'000 / 30};

// The capture thread on a screen that changes all the time: it wakes when the
// next picture is due, in whole milliseconds rounded up as poll() waits, plus
// `lateness`, and the grab and the handler take `work`. Returns the times the
// pictures were taken during `span`.
std::vector<FramePacer::TimePoint> captureBusyScreen(FramePacer& pacer, FramePacer::TimePoint start,
                                                     std::chrono::nanoseconds span, std::chrono::nanoseconds lateness,
                                                     std::chrono::nanoseconds work)
{
    std::vector<FramePacer::TimePoint> pictures;
    auto now = start;
    while (now < start + span) {
        if (pacer.due(now)) {
            pictures.push_back(now);
            pacer.taken(now);
            now += work;
        }
        if (!pacer.due(now))
            now += std::chrono::ceil<std::chrono::milliseconds>(pacer.next() - now) + lateness;
    }
    return pictures;
}

} // namespace

TEST(FramePacerTest, AScreenThatAlwaysChangesGetsTheFullRateWhateverTheGrabAndTheWakeUpsCost)
{
    struct Case {
        std::chrono::nanoseconds lateness;
        std::chrono::nanoseconds work;
    };
    for (auto [lateness, work] : {Case{0ns, 0ns}, Case{1ms, 2ms}, Case{3ms, 8ms}, Case{0ns, 30ms}}) {
        FramePacer pacer(kThirtyFps);
        FramePacer::TimePoint const start{1h};
        pacer.restart(start);
        auto const pictures = captureBusyScreen(pacer, start, 1s, lateness, work);
        EXPECT_EQ(pictures.size(), 30u) << "late " << lateness.count() << " ns, work " << work.count() << " ns";
        // Never two for one due time.
        for (std::size_t i = 1; i < pictures.size(); ++i)
            EXPECT_GT(pictures[i] - pictures[i - 1], kThirtyFps / 2);
    }
}

TEST(FramePacerTest, AChangeAfterAQuietSpellIsCapturedAtOnceAndNoBurstFollows)
{
    FramePacer pacer(kThirtyFps);
    FramePacer::TimePoint const start{1h};
    pacer.restart(start);
    EXPECT_TRUE(pacer.due(start)); // a start delivers a first picture at once
    auto const before = captureBusyScreen(pacer, start, 200ms, 1ms, 2ms);
    ASSERT_FALSE(before.empty());

    struct Case {
        std::chrono::nanoseconds quiet; // since the last picture
        std::chrono::nanoseconds next;  // from the change to the next picture it allows
    };
    // After a long quiet spell the pace starts again from the change; a change
    // that comes less than an interval late keeps the pace of the due times.
    auto last = before.back();
    for (auto [quiet, next] : {Case{1s, kThirtyFps}, Case{40ms, 2 * kThirtyFps - 40ms}, Case{5s, kThirtyFps}}) {
        auto const change = last + quiet;
        EXPECT_TRUE(pacer.due(change)) << "after " << quiet.count() << " ns";
        pacer.taken(change);
        EXPECT_FALSE(pacer.due(change + next - 1ns)) << "after " << quiet.count() << " ns";
        EXPECT_TRUE(pacer.due(change + next)) << "after " << quiet.count() << " ns";
        last = change;
    }
}

TEST(FramePacerTest, AChangeWithinTheIntervalWaitsForItsDueTime)
{
    FramePacer pacer(kThirtyFps);
    FramePacer::TimePoint const start{1h};
    pacer.restart(start);
    pacer.taken(start + 5ms); // the first picture came a little late
    EXPECT_FALSE(pacer.due(start + 20ms));
    EXPECT_EQ(pacer.next(), start + kThirtyFps); // the pace is kept from the due time
}
