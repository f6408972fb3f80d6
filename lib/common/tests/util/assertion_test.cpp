/*
 * Checks that a failed BOOST_ASSERT or BOOST_ASSERT_MSG is logged as an error under the assert
 * facility, and that execution then carries on past it.
 */
#include "common/util/assertion.h"

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"

namespace {

int assertThenContinue(int value)
{
    BOOST_ASSERT_MSG(value > 0, "value must be positive");
    return value + 1;
}

int assertWithoutMessage(int value)
{
    BOOST_ASSERT(value > 0);
    return value + 1;
}

} // namespace

TEST(Assertion, LogsTheFailureAndExecutionContinues)
{
    fixtures::LogCapture log;
    // -1 fails the check yet returns -1 + 1 = 0, and -5 gives -4, so each function went on after
    // its assertion.
    EXPECT_EQ(assertThenContinue(-1), 0);
    EXPECT_EQ(assertWithoutMessage(-5), -4);
    EXPECT_EQ(assertThenContinue(2), 3); // holds: nothing logged

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (auto const& line : lines) {
        EXPECT_EQ(line.facility, "assert");
        EXPECT_EQ(line.level, "error");
    }
    const std::string file = __FILE__;
    // rfind from position 0 checks that the message starts with this file's path and a colon.
    EXPECT_EQ(lines[0].message.rfind(file + ":", 0), 0u) << lines[0].message;
    EXPECT_NE(lines[0].message.find(
                  " Assertion failed:(value > 0) with message: \"value must be positive\" in function int "
                  "{anonymous}::assertThenContinue(int)"),
              std::string::npos)
        << lines[0].message;
    EXPECT_NE(lines[1].message.find(" Assertion failed:(value > 0) in function int {anonymous}::assertWithoutMessage(int)"),
              std::string::npos)
        << lines[1].message;
    // When no message is given, the log line has no "with message" part at all.
    EXPECT_EQ(lines[1].message.find("with message"), std::string::npos);
}
