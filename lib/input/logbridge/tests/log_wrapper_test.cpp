// The bridge from the runtime's logger into the process log.

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "input-logbridge/log_wrapper.h"
#include "input/runtime/init.h"
#include "input/runtime/logger.h"

namespace {

using common::LogLevel;

// Each test runs between QVXInit and QVXCleanup with the capture sink at trace, so any level the
// bridge forwards reaches the capture.
class LogBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, LogLevel::trace);
        ASSERT_TRUE(QVXInit(L"Helmora Remote Support", L"Helmora", L"Helmora", 1, 0, 0, 0, false));
    }
    void TearDown() override { QVXCleanup(); }

    static void log(QVXLOG_LEVEL level, const char* message)
    {
        // Logs through the global runtime logger directly, so a logger must exist; every test
        // calls this only after init.
        g_pQVXLogger.load()->Log(level, "TISrv", "CQVXTerminalInputServer", "%s", message);
    }

    fixtures::LogCapture capture;
};

TEST_F(LogBridge, ForwardsRuntimeLinesAtTheMatchingLevel)
{
    {
        rc::LogWrapper wrapper;
        ASSERT_TRUE(wrapper.init(LogLevel::trace));
        ASSERT_NE(g_pQVXLogger.load(), nullptr);
        struct Case {
            QVXLOG_LEVEL runtime;
            const char* level;
        };
        // Emergency and Critical both arrive as fatal, which the capture names critical; Alert
        // arrives as error and Notice as info.
        const Case cases[] = {
            {QVXLOG_EMERGENCY, "critical"}, {QVXLOG_ALERT, "error"}, {QVXLOG_CRITICAL, "critical"},
            {QVXLOG_ERROR, "error"},        {QVXLOG_WARNING, "warning"}, {QVXLOG_NOTICE, "info"},
            {QVXLOG_INFO, "info"},          {QVXLOG_DEBUG, "debug"},     {QVXLOG_TRACE, "trace"},
        };
        for (auto const& c : cases) {
            // The capture is cleared for each case, so the single captured line belongs to this
            // level.
            capture.clear();
            log(c.runtime, "message");
            const auto lines = capture.lines();
            ASSERT_EQ(lines.size(), 1u) << c.level;
            EXPECT_EQ(lines[0].facility, "QVXLogger");
            EXPECT_EQ(lines[0].level, c.level);
        }
    }
    EXPECT_EQ(g_pQVXLogger.load(), nullptr) << "the wrapper takes the runtime's logger with it";
}

TEST_F(LogBridge, DropsTheLineEndButKeepsLoneLineFeeds)
{
    rc::LogWrapper wrapper;
    ASSERT_TRUE(wrapper.init(LogLevel::info));
    log(QVXLOG_INFO, "first\nsecond");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& message = lines[0].message;
    // Only the text from character 23 on is compared; it shows the lone line feed kept inside the
    // forwarded line.
    ASSERT_GT(message.size(), 23u);
    EXPECT_EQ(message.substr(23), " - Info      -  - TISrv - CQVXTerminalInputServer - first\nsecond");
}

TEST_F(LogBridge, TheRuntimeLevelFollowsTheProgramsLevel)
{
    // Called with no runtime logger, setLogLevel creates none.
    rc::LogWrapper::setLogLevel(LogLevel::debug); // before init: nothing to set
    EXPECT_EQ(g_pQVXLogger.load(), nullptr);

    rc::LogWrapper wrapper;
    ASSERT_TRUE(wrapper.init(LogLevel::warning));
    CQVXLogger& logger = *g_pQVXLogger.load();
    EXPECT_EQ(logger.GetLogLevel(), QVXLOG_WARNING);
    // At warning the runtime itself drops an info line, so nothing reaches the bridge.
    log(QVXLOG_INFO, "dropped");
    EXPECT_TRUE(capture.lines().empty());

    struct Case {
        LogLevel program;
        QVXLOG_LEVEL runtime;
    };
    const Case cases[] = {
        {LogLevel::trace, QVXLOG_TRACE}, {LogLevel::debug, QVXLOG_DEBUG},     {LogLevel::info, QVXLOG_INFO},
        {LogLevel::warning, QVXLOG_WARNING}, {LogLevel::error, QVXLOG_ERROR}, {LogLevel::fatal, QVXLOG_CRITICAL},
        {LogLevel::off, QVXLOG_TRACE}, // as trace
        {static_cast<LogLevel>(9), QVXLOG_ERROR},
    };
    for (auto const& c : cases) {
        rc::LogWrapper::setLogLevel(c.program);
        EXPECT_EQ(logger.GetLogLevel(), c.runtime) << static_cast<int>(c.program);
    }
}

TEST_F(LogBridge, InitOffStartsTheRuntimeAtTrace)
{
    rc::LogWrapper wrapper;
    ASSERT_TRUE(wrapper.init(LogLevel::off));
    // off starts the runtime at trace rather than silencing it.
    EXPECT_EQ(g_pQVXLogger.load()->GetLogLevel(), QVXLOG_TRACE);
}

// Sees which entry each line comes in.
class EntryProbe : public CQVXLogWriter {
public:
    explicit EntryProbe(std::vector<CQVXLogEntry*>& entries) : entries_(entries) {}
    void Registered() override {}
    void Unregistered() override {}
    bool AddEntry(CQVXLogEntry* entry) override
    {
        entries_.push_back(entry);
        return false;
    }
    void Flush() override {}
    bool FlushFinished() override { return true; }
    std::uint32_t RequiredFormat() override { return kNarrowText; }

private:
    std::vector<CQVXLogEntry*>& entries_;
};

TEST_F(LogBridge, TheBridgeHandsEveryEntryBack)
{
    rc::LogWrapper wrapper;
    ASSERT_TRUE(wrapper.init(LogLevel::info));
    std::vector<CQVXLogEntry*> entries;
    // Registered next to the bridge, and the runtime owns the probe from then on; it writes into
    // the local vector while the test runs.
    ASSERT_TRUE(g_pQVXLogger.load()->RegisterWriter(new EntryProbe(entries)));
    log(QVXLOG_INFO, "one");
    log(QVXLOG_INFO, "two");
    ASSERT_EQ(entries.size(), 2u);
    // Both lines come in the same entry object, which shows the entry went back to the runtime
    // after the first line.
    EXPECT_EQ(entries[0], entries[1]) << "an entry kept by the bridge would not come back";
    EXPECT_EQ(capture.count("QVXLogger", "info", "two"), 1u);
}

TEST_F(LogBridge, EachInitRegistersOneMoreWriterUntilTheRuntimeRefuses)
{
    rc::LogWrapper wrapper;
    // Each init adds another writer to the same logger. This runtime accepts ten and refuses the
    // eleventh, and each accepted writer forwards the line once.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(wrapper.init(LogLevel::info)) << i;
    EXPECT_FALSE(wrapper.init(LogLevel::info)) << "the eleventh writer";
    log(QVXLOG_INFO, "ten times");
    EXPECT_EQ(capture.count("QVXLogger", "info", "ten times"), 10u);
}

} // namespace
