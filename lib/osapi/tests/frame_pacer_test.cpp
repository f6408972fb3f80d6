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

namespace {

// What a source that changes the screen every `period` got from the capture
// thread, its first change `offset` after the stream started: the wait of
// each change shown until its picture, and how many changes no picture
// showed (a newer one came first).
struct SourceRun {
    std::vector<std::chrono::nanoseconds> waits;
    std::size_t unshown = 0;
    std::vector<FramePacer::TimePoint> pictures;
};

SourceRun captureSource(FramePacer& pacer, FramePacer::TimePoint start, std::chrono::nanoseconds period,
                        std::chrono::nanoseconds offset, std::chrono::nanoseconds span)
{
    SourceRun run;
    pacer.restart(start);
    pacer.taken(start); // the start's picture
    run.pictures.push_back(start);
    std::vector<FramePacer::TimePoint> waiting; // changes seen since the last picture
    for (auto change = start + offset; change < start + span;) {
        // A picture once one is due and a change waits, else the next change.
        if (!waiting.empty() && pacer.next() < change) {
            auto const at = std::max(pacer.next(), waiting.back());
            run.waits.push_back(at - waiting.back());
            run.unshown += waiting.size() - 1;
            waiting.clear();
            pacer.taken(at);
            run.pictures.push_back(at);
            continue;
        }
        pacer.changed(change);
        waiting.push_back(change);
        if (pacer.due(change)) {
            // Seen when the last picture is an interval old: taken at once.
            run.waits.push_back(0ns);
            run.unshown += waiting.size() - 1;
            waiting.clear();
            pacer.taken(change);
            run.pictures.push_back(change);
        }
        change += period;
    }
    return run;
}

// The most pictures of `pictures` within any `window` (30 intervals: a
// second at the limit).
std::size_t mostWithin(std::vector<FramePacer::TimePoint> const& pictures, std::chrono::nanoseconds window)
{
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; first < pictures.size(); ++first) {
        while (last < pictures.size() && pictures[last] - pictures[first] < window)
            ++last;
        most = std::max(most, last - first);
    }
    return most;
}

} // namespace

TEST(FramePacerTest, ASourceAtThePaceIsCapturedAsItChangesWhateverPhaseItStartsIn)
{
    struct Case {
        std::chrono::nanoseconds offset;    // of its first change after the start's picture
        std::chrono::nanoseconds settledWait; // the most a change waits once settled
        std::size_t mostUnshown;
    };
    // Out of phase by more than a quarter of an interval: caught up with
    // after a few changes, by one change no picture shows. Already close to
    // the due times: left alone, every change shown.
    for (auto [offset, settledWait, mostUnshown] :
         {Case{1ms, FramePacer::kPhaseMargin, 1}, Case{10ms, FramePacer::kPhaseMargin, 1},
          Case{20ms, FramePacer::kPhaseMargin, 1}, Case{27ms, kThirtyFps - 27ms, 0}, Case{32ms, 2ms, 0},
          Case{40ms, 0ns, 0}}) {
        FramePacer pacer(kThirtyFps);
        auto const run = captureSource(pacer, FramePacer::TimePoint{1h}, kThirtyFps, offset, 3s);
        ASSERT_GT(run.waits.size(), 80u) << "offset " << offset.count() << " ns";
        for (std::size_t i = FramePacer::kPacedChanges + 2; i < run.waits.size(); ++i)
            EXPECT_LE(run.waits[i], settledWait) << "change " << i << ", offset " << offset.count() << " ns";
        EXPECT_LE(run.unshown, mostUnshown) << "offset " << offset.count() << " ns";
        EXPECT_LE(mostWithin(run.pictures, 30 * kThirtyFps), 30u) << "offset " << offset.count() << " ns";
    }
}

TEST(FramePacerTest, FasterSourcesGetTheFullRateAndNeverMore)
{
    // Sixty changes a second, or one every millisecond (drawing that never
    // stops): a picture at every due time, none in between.
    for (auto period : {std::chrono::nanoseconds(1'000'000'000 / 60), std::chrono::nanoseconds(1ms),
                        std::chrono::nanoseconds(1'000'000'000 / 45)}) {
        FramePacer pacer(kThirtyFps);
        auto const run = captureSource(pacer, FramePacer::TimePoint{1h}, period, 3ms, 3s);
        EXPECT_GE(run.pictures.size(), 89u) << "period " << period.count() << " ns";
        EXPECT_LE(mostWithin(run.pictures, 30 * kThirtyFps), 30u) << "period " << period.count() << " ns";
    }
}
