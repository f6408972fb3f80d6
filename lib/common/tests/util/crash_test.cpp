#include "common/util/crash.h"

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/crash/crash_handler_processing.h"

namespace {

// Stands in for a crash-report client's handler: tells by its exit code
// whether it was told to stay out of the way.
void reportingHandler(int)
{
    ::_exit(common::crashHandlerProcessingDisabled() ? 3 : 4);
}

} // namespace

TEST(IntentionallyCrashProcess, EndsTheProcessBySigabrt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(common::util::intentionallyCrashProcess(), ::testing::KilledBySignal(SIGABRT), "");
}

TEST(IntentionallyCrashProcess, TellsTheCrashHandlerFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGABRT, reportingHandler);
            common::util::intentionallyCrashProcess();
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_FALSE(common::crashHandlerProcessingDisabled()); // only the child was told
}
