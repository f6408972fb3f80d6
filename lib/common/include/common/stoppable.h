#pragma once

#include <atomic>

namespace common {

// An object that is stopped at most once: of all callers of stop(), exactly
// one receives true.
class Stoppable {
public:
    virtual ~Stoppable() = default;

    // True when this call stopped the object, false when it was stopped before.
    virtual bool stop() { return !stopped_.exchange(true); }
    virtual bool isStopped() const { return stopped_.load(); }

private:
    std::atomic<bool> stopped_{false};
};

} // namespace common
