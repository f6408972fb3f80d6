// The power-event logger: the line each power notice gives, and which
// notices are answered.
#include "system-notices/power_event_logger.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "notices_fixture.h"

using namespace std::chrono_literals;
using notices_test::runMainLoopUntil;

namespace {

// Fixture: a private system root, captured logs, and a second subscription to
// kPowerChangeAllowedNotice. That subscription records each answer's argument, so a test can see
// which power queries the logger answered.
class PowerEventLoggerTest : public ::testing::Test {
protected:
    // The ids of the queries answered so far.
    std::vector<std::uint64_t> answered()
    {
        std::lock_guard lock(mutex);
        return answers;
    }

    notices_test::SystemRoot system;
    fixtures::LogCapture logs;
    std::mutex mutex;
    std::vector<std::uint64_t> answers;
    // Declared after `system`, so it is made once the test's system root is in place. The mutex
    // guards `answers` between this callback and answered().
    const std::unique_ptr<osapi::INotificationHub::Subscription> answerSubscription =
        osapi::createNotificationHub()->subscribe({osapi::kPowerChangeAllowedNotice}, [this](osapi::Notice const& n) {
            std::lock_guard lock(mutex);
            answers.push_back(n.argument);
        });
};

} // namespace

TEST_F(PowerEventLoggerTest, EachPowerMessageGivesItsLineAndQueriesAreAnswered)
{
    const auto logger = IPowerEventLogger::create();
    struct Case {
        std::uint32_t code;
        std::uint64_t argument;
        const char* level; // null: no line
        const char* line;
        bool answered;
    };
    // Each case posts one power notice. The first two cases are answered with their argument. The
    // last two fall through to the warning, with the code in hex and the argument printed as a
    // pointer.
    const Case cases[] = {
        {0xE0000270, 1, nullptr, nullptr, true},
        {0xE0000280, 2, "info", "System is entering sleep mode.", true},
        {0xE0000290, 3, "info", "Sleep has been cancelled.", false},
        {0xE0000300, 4, "info", "System has powered on or resumed from sleep mode.", false},
        {0xE0000320, 5, "info", "System will power on.", false},
        {0xE0000310, 0x2a, "warning", "Unhandled system power event e0000310, argument 0x2a", false},
        {0x12, 0xdead0, "warning", "Unhandled system power event 12, argument 0xdead0", false},
    };
    std::vector<std::uint64_t> expectedAnswers;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        // Logs are cleared for each case, so the size check sees only this notice's line.
        logs.clear();
        system.post({osapi::kPowerNotice, c.code, c.argument});
        if (c.answered) {
            expectedAnswers.push_back(c.argument);
            // The whole list is compared, so an extra answer or one out of order fails here.
            EXPECT_TRUE(runMainLoopUntil([&] { return answered() == expectedAnswers; }));
        }
        if (c.line) {
            EXPECT_TRUE(runMainLoopUntil([&] { return logs.has("PowerEvent", c.level, c.line); }));
            EXPECT_EQ(logs.lines().size(), 1u);
        } else {
            // For the silent query the main loop has already run until its answer, so any line it
            // caused would be captured by now.
            EXPECT_TRUE(logs.lines().empty());
        }
    }
    // Nothing was answered that should not have been: a last query's answer
    // comes right after the others.
    system.post({osapi::kPowerNotice, 0xE0000270, 99});
    // Had an earlier notice been wrongly answered, its argument would come before 99, and the
    // equality below would fail.
    expectedAnswers.push_back(99);
    EXPECT_TRUE(runMainLoopUntil([&] { return answered().size() >= expectedAnswers.size(); }));
    EXPECT_EQ(answered(), expectedAnswers);
}

TEST_F(PowerEventLoggerTest, AfterDestructionNothingIsLogged)
{
    auto logger = IPowerEventLogger::create();
    // Posted before destruction, but the main loop never runs while the logger exists, so neither
    // notice may produce its line.
    system.post({osapi::kPowerNotice, 0xE0000300, 1});
    logger.reset();
    system.post({osapi::kPowerNotice, 0xE0000300, 2});
    notices_test::runMainLoopBriefly();
    EXPECT_FALSE(logs.has("PowerEvent", "info", "System has powered on"));
}

TEST_F(PowerEventLoggerTest, WithoutTheHubTheRegistrationFailureIsLogged)
{
    // An empty file in place of the hub folder makes subscribing fail. The error is logged in the
    // constructor, so no main-loop run is needed.
    const auto hubFolder = osapi::systemPath(osapi::kNotificationHubFolder);
    std::filesystem::create_directories(hubFolder.parent_path());
    std::filesystem::remove_all(hubFolder);
    fixtures::writeFile(hubFolder, "");
    const auto logger = IPowerEventLogger::create();
    EXPECT_TRUE(logs.has("PowerEvent", "error", "IORegisterForSystemPower failed"));
}
