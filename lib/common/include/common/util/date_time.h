#pragma once
// A point in time (UTC, microsecond resolution) and its ISO 8601 form.

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace datetime {

class CDateTime {
public:
    CDateTime() = default; // not a date-time
    explicit CDateTime(boost::posix_time::ptime time) : time_(time) {}

    // That many seconds after 1970-01-01 00:00:00. Beyond the last second the
    // date library knows (9999-12-31 23:59:59) the result is not a date-time.
    static CDateTime FromSecondsSince1970(std::uint64_t seconds);

    // "YYYY-MM-DDTHH:MM:SS", followed by "." and six digits of microseconds
    // only when there are any; "not-a-date-time", "+infinity" and "-infinity"
    // for the special values.
    std::string ToISO8601() const;

    boost::posix_time::ptime const& time() const { return time_; }

private:
    boost::posix_time::ptime time_;
};

} // namespace datetime
