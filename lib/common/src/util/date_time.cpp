/*
 * Builds datetimes from Unix seconds and formats them as ISO 8601 extended text.
 */
#include "common/util/date_time.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/time_formatters.hpp>

namespace datetime {

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
// 9999-12-31T23:59:59, the last whole second of the date library's calendar.
constexpr std::uint64_t kLastSecond = 253402300799ULL;

} // namespace

CDateTime CDateTime::FromSecondsSince1970(std::uint64_t seconds)
{
    // Later values give a default-constructed CDateTime; 253402300800, for example, does.
    if (seconds > kLastSecond)
        return CDateTime();
    return CDateTime(kEpoch + boost::posix_time::seconds(static_cast<long>(seconds)));
}

std::string CDateTime::ToISO8601() const
{
    // Extended form with separators: zero seconds gives "1970-01-01T00:00:00".
    return boost::posix_time::to_iso_extended_string(time_);
}

} // namespace datetime
