#pragma once
// The pause before each new attempt to reach something that keeps failing
// (a service that is gone, a socket nobody serves): none before the first
// attempt after a success, then one that doubles from `first` up to
// `longest`, so that a peer that stays away costs a few attempts a minute,
// not thousands a second. A success starts the count again.

#include <algorithm>
#include <chrono>

namespace common::util {

class RetryPause {
public:
    constexpr RetryPause(std::chrono::milliseconds first, std::chrono::milliseconds longest)
        : first_(first), longest_(longest)
    {
    }

    // The pause before the attempt to make now; the next one is longer.
    std::chrono::milliseconds next()
    {
        const auto pause = next_;
        next_ = std::min(next_.count() == 0 ? first_ : next_ * 2, longest_);
        ++failures_;
        return pause;
    }

    // The peer answered.
    void reset()
    {
        next_ = std::chrono::milliseconds(0);
        failures_ = 0;
    }

    // Attempts asked for since the last success: 1 for the first after a
    // loss, which is the one worth a log line.
    unsigned failures() const { return failures_; }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds next_{0};
    unsigned failures_ = 0;
};

} // namespace common::util
