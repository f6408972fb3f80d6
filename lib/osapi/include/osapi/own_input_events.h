#pragma once
// The keyboard and pointer events the program itself posted, so that a watch
// over the local input can tell them from the customer's own.
//
// X delivers events posted through XTest to every observer (RECORD, XInput
// raw events) exactly like input from the machine's devices, and they carry
// no mark of their origin. So every event the program posts is written here
// first - a key by keycode and direction, a pointer move by the point it
// goes to, a button or a wheel click by its X button - with what the posting
// code knows of it that X has no field for: flags (modifier and lock bits,
// the request's mouse flags), the click count and the event number. Once the
// server has handled the request, the poster notes that time too.
//
// A watch that sees a key or a pointer move claims it here. The claim finds
// the oldest unclaimed event of that kind and value that was posted no later
// than the observed event and handled no more than kClaimWindow before it;
// a claimed event was ours and must not count as the customer's input.
//
// One ring per process, shared by every poster; any thread may use it. It
// keeps the latest kCapacity events, claimed or not; tests read them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace osapi {

struct OwnInputEvent {
    using Clock = std::chrono::steady_clock;

    enum class Kind : std::uint8_t {
        Key,    // `code` is the keycode
        Motion, // the pointer moved to `x`, `y`
        Button, // `code` is the X button (1 left, 2 middle, 3 right, 8, 9)
        Wheel,  // one click of X button `code` (4 up, 5 down, 6 left, 7 right)
    };

    Kind kind = Kind::Key;
    std::uint32_t code = 0;
    bool down = false; // Key, Button
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t flags = 0;       // as the poster's caller gave them
    std::uint32_t clickState = 0;  // Button: the click count (2 for a double click)
    std::uint32_t eventNumber = 0; // Motion, Button: the pointer event's number

    Clock::time_point posted;                             // before the request was sent
    Clock::time_point handled = Clock::time_point::max(); // once the server had handled it
    bool claimed = false;
};

class OwnInputEvents {
public:
    using Clock = OwnInputEvent::Clock;

    static constexpr std::size_t kCapacity = 256;
    static constexpr std::chrono::milliseconds kClaimWindow{50};

    // The process's ring.
    static OwnInputEvents& instance();

    // Adds the event (its `posted` time is now) and returns its number for
    // handled().
    std::uint64_t record(OwnInputEvent event);
    // Notes that the server has handled the recorded event: now.
    void handled(std::uint64_t number);

    // A key or pointer move the server handled at `when`: true, and the
    // event is marked claimed, when the program posted it.
    bool claimKey(std::uint32_t keycode, bool down, Clock::time_point when);
    bool claimMotion(std::int32_t x, std::int32_t y, Clock::time_point when);

    // The events in the ring, oldest first.
    std::vector<OwnInputEvent> events() const;
    void clear();

private:
    template <class Matches>
    bool claim(Clock::time_point when, Matches matches);

    mutable std::mutex mutex_;
    std::deque<OwnInputEvent> events_;
    std::uint64_t nextNumber_ = 0; // the number of events_.back() + 1
};

} // namespace osapi
