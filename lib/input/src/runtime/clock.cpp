#include "input/runtime/clock.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "input/runtime/sync.h"
#include "runtime_internal.h"

namespace {

constexpr std::int64_t kUnitsPerSecond = 10'000'000;           // 100 ns units
constexpr std::int64_t kUnitsFrom1601To1970 = 116444736000000000; // 11644473600 s
constexpr std::uint32_t kBiasRefreshMs = 60000;

// Milliseconds of the system's monotonic clock at QVXInit.
std::atomic<std::uint64_t> s_tickOrigin{0};

// The time-zone cache.
CQVXCriticalSection g_pcsQVXBias;
std::int64_t g_llQVXBias = 0;
std::uint32_t g_tQVXBiasUpdated = 0;

std::uint64_t monotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Seconds west of UTC the local time is now, daylight saving included; 0
// when the system cannot tell.
std::int64_t currentBiasSeconds()
{
    tzset(); // localtime_r alone would keep the first time zone it saw
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return 0;
    return -static_cast<std::int64_t>(local.tm_gmtoff);
}

} // namespace

namespace qvx_internal {

void InitTime()
{
    s_tickOrigin = monotonicMilliseconds();
    CQVXLock lock(&g_pcsQVXBias);
    // The first request for the bias reads it from the system.
    g_tQVXBiasUpdated = QVXTick() - kBiasRefreshMs;
}

} // namespace qvx_internal

std::uint64_t QVXTick64()
{
    return monotonicMilliseconds() - s_tickOrigin.load();
}

std::uint32_t QVXTick()
{
    return static_cast<std::uint32_t>(QVXTick64());
}

CQVXTime::CQVXTime(bool local)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    value_ = now.tv_sec * kUnitsPerSecond + now.tv_usec * 10 + kUnitsFrom1601To1970;
    if (local)
        UTC2Local();
}

std::int64_t CQVXTime::Bias()
{
    CQVXLock lock(&g_pcsQVXBias);
    const std::uint32_t now = QVXTick();
    if (now - g_tQVXBiasUpdated >= kBiasRefreshMs) {
        g_llQVXBias = currentBiasSeconds() * kUnitsPerSecond;
        g_tQVXBiasUpdated = now;
    }
    return g_llQVXBias;
}

bool CQVXTimeEx::Conv(CQVXTime const& time)
{
    const std::time_t seconds = time.GetValue() / kUnitsPerSecond - kUnitsFrom1601To1970 / kUnitsPerSecond;
    std::tm fields{};
    if (!gmtime_r(&seconds, &fields))
        return false;
    year = static_cast<std::uint16_t>(fields.tm_year + 1900);
    month = static_cast<std::uint16_t>(fields.tm_mon + 1);
    dayOfWeek = static_cast<std::uint16_t>(fields.tm_wday);
    day = static_cast<std::uint16_t>(fields.tm_mday);
    hour = static_cast<std::uint16_t>(fields.tm_hour);
    minute = static_cast<std::uint16_t>(fields.tm_min);
    second = static_cast<std::uint16_t>(fields.tm_sec);
    millisecond = static_cast<std::uint16_t>(time.GetValue() / 10000 % 1000);
    return true;
}
