#pragma once
// The key events the program itself posted, so that a watch over the
// keyboard can tell them from the customer's own typing.
//
// X delivers keys posted through XTest to every observer (XRecord, XInput
// raw events) exactly like keys typed on the machine, and they carry no mark
// of their origin. So every key the program posts is written here first:
// keycode, direction, when, and the flags the keyboard library gave it
// (modifier and lock bits X has no field for). A watch that sees a key event
// claims it here; a claimed event was ours and must not count as the
// customer's input.
//
// One ring per process, shared by every poster; any thread may use it. It
// keeps the latest kCapacity events; older ones fall out, as do events that
// no observer claimed within the age a claim allows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace osapi {

struct OwnKeyEvent {
    std::uint32_t keycode = 0; // the X keycode posted
    bool down = false;         // press or release
    std::chrono::steady_clock::time_point time;
    std::uint32_t flags = 0; // as the poster's caller gave them
};

class OwnKeyEvents {
public:
    static constexpr std::size_t kCapacity = 256;
    // How long after posting an event may still be claimed: an observer
    // that lags further behind takes the key for the customer's.
    static constexpr std::chrono::milliseconds kDefaultMaxAge{5000};

    // The process's ring.
    static OwnKeyEvents& instance();

    void record(OwnKeyEvent const& event);

    // True when the program posted this key in this direction no more than
    // `maxAge` before `now` and it was not claimed yet: the oldest such event
    // is removed. Events older than `maxAge` are dropped on the way.
    bool claim(std::uint32_t keycode, bool down,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(),
               std::chrono::milliseconds maxAge = kDefaultMaxAge);

    // The events in the ring, oldest first.
    std::vector<OwnKeyEvent> events() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<OwnKeyEvent> events_;
};

} // namespace osapi
