#pragma once
// When a capture stream may take its next picture. Pictures keep the pace of
// the minimum frame time from one due time to the next, not from when the
// last one was handed over: the grab, the handler and a late wake-up do not
// stretch the interval, so a screen that changes all the time is captured at
// the full rate. A change that comes when the last picture is at least one
// interval old is captured at once, and a quiet spell never makes pictures
// catch up in a burst.
//
// The caller reads the clock and passes the time; nothing here waits.

#include <chrono>

namespace osapi::x11 {

class FramePacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit FramePacer(std::chrono::nanoseconds interval = {}) : interval_(interval) {}

    // A stream starts: its first picture is due at once.
    void restart(TimePoint now) { next_ = now; }
    bool due(TimePoint now) const { return now >= next_; }
    TimePoint next() const { return next_; }

    // A picture that was due was taken at `at`.
    void taken(TimePoint at)
    {
        next_ += interval_;
        // Late by a whole interval or more (nothing changed meanwhile, or the
        // machine was busy): the pace starts again from this picture.
        if (next_ <= at)
            next_ = at + interval_;
    }

private:
    std::chrono::nanoseconds interval_;
    TimePoint next_{};
};

} // namespace osapi::x11
