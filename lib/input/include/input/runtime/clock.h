#pragma once
// Ticks and wall-clock time of the input library's runtime.

#include <cstdint>

// Milliseconds since QVXInit on the system's monotonic clock. The 32-bit
// form wraps after about 49.7 days.
std::uint32_t QVXTick();
std::uint64_t QVXTick64();

// A point in time: 100-nanosecond units since 1601-01-01 00:00 UTC. A local
// time is the same count shifted by the time-zone bias.
class CQVXTime {
public:
    // Now; in local time when `local` is true.
    explicit CQVXTime(bool local);
    static CQVXTime FromValue(std::int64_t value) { return CQVXTime(value, 0); }

    std::int64_t GetValue() const { return value_; }

    // The time-zone bias in 100-nanosecond units, to subtract from UTC to
    // get local time (positive west of Greenwich, daylight saving included).
    // Read from the system at most once a minute.
    static std::int64_t Bias();
    // Turns a UTC value into local time.
    void UTC2Local() { value_ -= Bias(); }

private:
    CQVXTime(std::int64_t value, int) : value_(value) {}

    std::int64_t value_;
};

// A time split into calendar fields.
struct CQVXTimeEx {
    std::uint16_t year = 0;
    std::uint16_t month = 0;     // 1 to 12
    std::uint16_t dayOfWeek = 0; // 0 Sunday
    std::uint16_t day = 0;       // of the month
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t millisecond = 0;

    // Fills the fields from `time` (a local time gives local fields).
    bool Conv(CQVXTime const& time);
};
