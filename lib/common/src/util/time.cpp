#include "common/util/time.h"

#include <chrono>
#include <ctime>

namespace common::util {

std::int64_t getCurrentTimeInMSecs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

long getUtcOffsetSeconds()
{
    ::tzset(); // localtime_r alone does not look at TZ again
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return 0;
    return local.tm_gmtoff;
}

} // namespace common::util
