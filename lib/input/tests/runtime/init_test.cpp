// Start and end of the runtime, result codes, thread-local slots and time.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "input/runtime/clock.h"
#include "input/runtime/init.h"
#include "input/runtime/result.h"
#include "input/runtime/thread.h"

namespace {

TEST(RuntimeInit, KeepsTheApplicationIdentityUntilCleanUp)
{
    struct Case {
        std::uint32_t version[4];
        const char* full;
        const char* brief;
    };
    // The all-zero version yields empty strings for both forms rather than zeros joined by dots.
    const Case cases[] = {
        {{1, 0, 0, 0}, "1.0.0.0", "1.0.0"},
        {{1, 2, 3, 4}, "1.2.3.4", "1.2.4"}, // the brief form leaves the fix number out
        {{0, 0, 0, 0}, "", ""},
    };
    for (auto const& c : cases) {
        // The second name is a wide string with one non-ASCII character, and the checks below
        // expect it back narrow as that character's UTF-8 bytes. The first name is plain ASCII and
        // comes back unchanged.
        ASSERT_TRUE(QVXInit(L"Helmora Remote Support", L"Helmora \u00e9", L"Helmora", c.version[0], c.version[1],
                            c.version[2], c.version[3], false));
        EXPECT_STREQ(s_psAppName, "Helmora Remote Support");
        EXPECT_STREQ(s_psAppNameSafe, "Helmora \xc3\xa9");
        EXPECT_STREQ(s_pswAppNameAbbr, L"Helmora");
        EXPECT_STREQ(s_psAppVer, c.full);
        EXPECT_STREQ(s_psAppVerShort, c.brief);
        EXPECT_EQ(std::wstring(s_pswAppVer).size(), std::string(c.full).size());
        // The build number is stored on its own and equals the fourth version number.
        EXPECT_EQ(s_dwAppVerBuild, c.version[3]);
        // QVXCleanup clears the identity and nulls its pointers, so each loop pass starts again
        // from its own QVXInit.
        QVXCleanup();
        EXPECT_EQ(s_psAppName, nullptr);
        EXPECT_EQ(s_pswAppVer, nullptr);
    }
}

TEST(RuntimeResult, SystemErrorsMapToTheRuntimesCodes)
{
    // Several system errors share one runtime code: EINVAL and ESPIPE both give 0x83FF0001, and
    // EACCES, EPERM and EROFS all give 0x83FF0005.
    const std::pair<std::uint32_t, QVXRESULT> cases[] = {
        {EINVAL, 0x83FF0001}, {ESPIPE, 0x83FF0001}, {ENOENT, 0x83FF0002}, {ENOTDIR, 0x83FF0002},
        {EACCES, 0x83FF0005}, {EPERM, 0x83FF0005},  {EROFS, 0x83FF0005},  {ENOMEM, 0x83FF0006},
        {ETIMEDOUT, 0x83FF0007}, {EAGAIN, 0x83FF000B}, {ENOSPC, 0x83FF000C}, {EEXIST, 0x83FF000D},
        {EDEADLK, 0x83FF0011},
        {EINTR, EINTR}, // no code of its own: the number itself
    };
    // Streaming the error number names the failing case in the message.
    for (auto const& [error, code] : cases)
        EXPECT_EQ(QVXMapError(error), code) << error;
}

TEST(RuntimeThreadLocalStorage, EachThreadHasItsOwnValue)
{
    const QVXTLSKEY key = QVXTlsAlloc();
    ASSERT_NE(key, QVX_TLS_INVALID_KEY);
    int mine = 1;
    EXPECT_TRUE(QVXTlsSetValue(key, &mine));
    // Starts non-null so that the check below fails if the other thread never writes its result.
    void* seenElsewhere = &mine;
    // The new thread never set a value under this key, so it must read null even though this
    // thread stored &mine.
    std::thread([&] { seenElsewhere = QVXTlsGetValue(key); }).join();
    EXPECT_EQ(seenElsewhere, nullptr);
    EXPECT_EQ(QVXTlsGetValue(key), &mine);
    EXPECT_TRUE(QVXTlsFree(key));

    // Every operation on the invalid key fails: set and free return false, and get returns null.
    EXPECT_FALSE(QVXTlsSetValue(QVX_TLS_INVALID_KEY, &mine));
    EXPECT_EQ(QVXTlsGetValue(QVX_TLS_INVALID_KEY), nullptr);
    EXPECT_FALSE(QVXTlsFree(QVX_TLS_INVALID_KEY));
}

TEST(RuntimeTime, TicksCountFromInit)
{
    ASSERT_TRUE(QVXInit(L"a", L"a", L"a", 1, 0, 0, 0, false));
    const std::uint64_t start = QVXTick64();
    // The tick counts from QVXInit, so right after init it must be small, and 60000 leaves a wide
    // margin.
    EXPECT_LT(start, 60000u) << "the tick starts at QVXInit";
    QVXSleep(20);
    // After a sleep of 20 the tick must have moved by at least 20, since this check compares them
    // in the same unit.
    EXPECT_GE(QVXTick64() - start, 20u);
    // QVXTick equals the 64-bit tick cut to its low 32 bits.
    EXPECT_EQ(QVXTick(), static_cast<std::uint32_t>(QVXTick64()));
    QVXCleanup();
}

TEST(RuntimeTime, ConvertsToCalendarFields)
{
    struct Case {
        std::int64_t value; // 100 ns units since 1601
        std::uint16_t fields[8];
    };
    // The first case adds 2500000 units of 100 ns to the 1970 value, which is 0.25 s and shows up
    // as 250 ms. Day of week counts from Sunday as 0, so Thursday is 4 and Wednesday is 3.
    const Case cases[] = {
        // 1970-01-01 00:00:00.250 UTC, a Thursday.
        {116444736000000000 + 2500000, {1970, 1, 4, 1, 0, 0, 0, 250}},
        // 2024-01-17 21:20:00.000 UTC, a Wednesday.
        {133500000000000000, {2024, 1, 3, 17, 21, 20, 0, 0}},
    };
    for (auto const& c : cases) {
        CQVXTimeEx t;
        ASSERT_TRUE(t.Conv(CQVXTime::FromValue(c.value)));
        // Gathers the fields in the same order as the expected array, so one std::equal compares
        // them all.
        const std::uint16_t fields[8] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.millisecond};
        EXPECT_TRUE(std::equal(fields, fields + 8, c.fields)) << c.value;
    }
}

TEST(RuntimeTime, LocalTimeIsShiftedByTheTimeZoneBias)
{
    // Five hours west of Greenwich, no daylight saving.
    const char* const previous = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may not stay valid after setenv changes TZ.
    const std::string saved = previous ? previous : "";
    // The zone changes before QVXInit, so the bias is read under this zone.
    setenv("TZ", "EST5", 1);
    ASSERT_TRUE(QVXInit(L"a", L"a", L"a", 1, 0, 0, 0, false));

    // 5 h × 3600 s × 10^7 units per second gives 180000000000 units of 100 ns.
    const std::int64_t fiveHours = 5LL * 3600 * 10000000;
    EXPECT_EQ(CQVXTime::Bias(), fiveHours);
    const CQVXTime utc(false);
    const CQVXTime local(true);
    // Local time here is UTC minus the bias. The tolerance 10e7 is 10^8 units, or 10 s, to cover
    // the gap between the two readings.
    EXPECT_NEAR(static_cast<double>(utc.GetValue() - local.GetValue()), static_cast<double>(fiveHours), 10e7);
    CQVXTime converted = utc;
    converted.UTC2Local();
    // UTC2Local subtracts the bias exactly, with no tolerance.
    EXPECT_EQ(converted.GetValue(), utc.GetValue() - fiveHours);

    // The wall clock: seconds since 1970 plus the distance from 1601.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * 10000000 + 116444736000000000;
    // 5e7 units is 5 s of slack against the C library clock, which counts only whole seconds.
    EXPECT_NEAR(static_cast<double>(utc.GetValue()), static_cast<double>(now), 5e7);

    QVXCleanup();
    // Restores or removes TZ so later tests see the environment as it was.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
}

} // namespace
