// The timings' overrides.
#include <gtest/gtest.h>

#include "logger_timings.h"

namespace {

using namespace std::chrono_literals;
using loggerprocess::LoggerTimings;

// One parse holds accepted and rejected entries alike; each rejected entry leaves its field at the
// default.
TEST(LoggerTimings, OverridesReplaceOnlyTheNamedValuesAndBadEntriesAreReported)
{
    std::vector<std::string> rejected;
    // The empty entry between commas is skipped without being reported; an unknown name, a
    // non-number, zero, a negative and a unit suffix are each rejected.
    auto const timings = LoggerTimings::parse("batch=200,,flushDeadline=2500,unknown=5,resend=abc,ownerWait=0,"
                                              "uploadTimeout=-3,updaterPoll=10ms,resendLimit=900",
                                              [&](std::string const& entry) { rejected.push_back(entry); });
    EXPECT_EQ(timings.batch, 200ms);
    EXPECT_EQ(timings.flushDeadline, 2500ms);
    EXPECT_EQ(timings.resendLimit, 900ms);
    LoggerTimings const defaults;
    EXPECT_EQ(timings.resend, defaults.resend);
    EXPECT_EQ(timings.ownerWait, defaults.ownerWait);
    EXPECT_EQ(timings.uploadTimeout, defaults.uploadTimeout);
    EXPECT_EQ(timings.updaterPoll, defaults.updaterPoll);
    // Rejected entries are reported whole, in the order they appear.
    EXPECT_EQ(rejected, (std::vector<std::string>{"unknown=5", "resend=abc", "ownerWait=0", "uploadTimeout=-3",
                                                  "updaterPoll=10ms"}));
}

} // namespace
