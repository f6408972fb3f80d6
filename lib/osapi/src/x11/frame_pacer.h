#pragma once
// When a capture stream may take its next picture. Pictures keep the pace of
// the minimum frame time from one due time to the next, not from when the
// last one was handed over: the grab, the handler and a late wake-up do not
// stretch the interval, so a screen that changes all the time is captured at
// the full rate. A change that comes when the last picture is at least one
// interval old is captured at once, and a quiet spell never makes pictures
// catch up in a burst.
//
// A source that changes the screen at the pace itself (a video of 30 pictures
// a second under a 30 a second limit) keeps whatever phase it met the due
// times at: each of its changes would wait the same part of an interval for
// ever. When kPacedChanges changes in a row came alone since the picture
// before, each one interval after the previous, and each waited more than a
// quarter of an interval, the next due time moves once to just after the
// change after next: that change is shown with the next picture instead of
// the one before it, and from then on the changes are captured as they come.
// Due times only ever move later, so the pictures never come faster than the
// limit. (A source that waits for each picture before it changes the screen
// again looks the same, and loses an interval each time.)
//
// The caller reads the clock and passes the time; nothing here waits.

#include <algorithm>
#include <chrono>
#include <optional>

namespace osapi::x11 {

class FramePacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Changes seen this close to the previous one belong to the same change
    // (a picture the server draws in several steps).
    static constexpr std::chrono::milliseconds kSameChange{2};
    // How far after a paced source's expected change a moved due time lies,
    // so that the change is there when its picture is taken.
    static constexpr std::chrono::milliseconds kPhaseMargin{2};
    static constexpr unsigned kPacedChanges = 10;

    explicit FramePacer(std::chrono::nanoseconds interval = {}) : interval_(interval) {}

    // A stream starts: its first picture is due at once.
    void restart(TimePoint now)
    {
        next_ = now;
        changes_ = 0;
        lastLoneChange_.reset();
        pacedWaits_ = 0;
    }
    bool due(TimePoint now) const { return now >= next_; }
    TimePoint next() const { return next_; }

    // A change of the stream's picture was seen at `at`.
    void changed(TimePoint at)
    {
        if (changes_ == 0 || at - lastChange_ > kSameChange)
            ++changes_;
        lastChange_ = at;
    }

    // A picture that was due was taken at `at`.
    void taken(TimePoint at)
    {
        bool const lone = changes_ == 1;
        bool const paced = lone && lastLoneChange_
                           && std::chrono::abs(lastChange_ - *lastLoneChange_ - interval_) <= interval_ / 8;
        TimePoint const change = lastChange_;
        pacedWaits_ = paced && at - change > interval_ / 4 ? pacedWaits_ + 1 : 0;
        lastLoneChange_ = lone ? std::optional<TimePoint>(change) : std::nullopt;
        changes_ = 0;

        next_ += interval_;
        // Late by a whole interval or more (nothing changed meanwhile, or the
        // machine was busy): the pace starts again from this picture.
        if (next_ <= at)
            next_ = at + interval_;
        if (pacedWaits_ >= kPacedChanges) {
            next_ = std::max(next_, change + 2 * interval_ + kPhaseMargin);
            lastLoneChange_.reset();
            pacedWaits_ = 0;
        }
    }

private:
    std::chrono::nanoseconds interval_;
    TimePoint next_{};
    unsigned changes_ = 0;            // separate changes since the last picture
    TimePoint lastChange_{};          // when the latest of them was seen
    std::optional<TimePoint> lastLoneChange_; // the last picture's change, when it had only one
    unsigned pacedWaits_ = 0; // paced lone changes in a row that waited long
};

} // namespace osapi::x11
