// Qt's messages in the component logger.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include "common/logging/ilogger.h"
#include "logcapture/log_capture.h"
#include "qt-platform-core/qt_platform_logging.h"

namespace {

// A function-local static, built once on first use; its name is the "HttpQuery" that the expected
// lines show in brackets.
QLoggingCategory const& TestCategory()
{
    static QLoggingCategory const category("HttpQuery");
    return category;
}

// Installs the handler and points QtPlatform::logger at the fixture's own "QtPlatform" logger,
// whose output LogCapture records.
class QtMessageHandlerTest : public ::testing::Test {
protected:
    QtMessageHandlerTest()
    {
        QtPlatform::installMessageHandler();
        QtPlatform::logger = logger_.get();
    }
    // Clears the logger first, so a message arriving before the default handler is back is dropped
    // instead of reaching logger_, which is destroyed after this body.
    ~QtMessageHandlerTest() override
    {
        QtPlatform::logger = nullptr;
        qInstallMessageHandler(nullptr);
    }

    fixtures::LogCapture capture;

private:
    std::unique_ptr<common::ILogger> logger_ = common::ILogger::create("QtPlatform");
};

} // namespace

TEST_F(QtMessageHandlerTest, EachQtMessageTypeReachesTheLoggerAtItsLevel)
{
    struct Case {
        void (*send)();
        char const* level;
        char const* text;
    };
    // Critical messages are expected at "error". qWarning without a category goes through Qt's
    // "default" category, hence "[ default ]".
    Case const cases[] = {
        {[] { qCDebug(TestCategory) << "a debug line"; }, "debug", "[ HttpQuery ] a debug line"},
        {[] { qCInfo(TestCategory) << "an info line"; }, "info", "[ HttpQuery ] an info line"},
        {[] { qCWarning(TestCategory) << "a warning line"; }, "warning", "[ HttpQuery ] a warning line"},
        {[] { qCCritical(TestCategory) << "a critical line"; }, "error", "[ HttpQuery ] a critical line"},
        {[] { qWarning() << "from the unnamed category"; }, "warning", "[ default ] from the unnamed category"},
    };
    // The capture is cleared per case, so each send must yield exactly one line.
    for (auto const& c : cases) {
        capture.clear();
        c.send();
        auto const lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0].facility, "QtPlatform");
        EXPECT_EQ(lines[0].level, c.level) << c.text;
        EXPECT_EQ(lines[0].message, c.text);
    }
}

TEST_F(QtMessageHandlerTest, MessagesFromAnotherThreadAreLoggedToo)
{
    // Joining before the check makes sure the worker's message has passed through the handler.
    std::thread([] { qCWarning(TestCategory) << "from a worker"; }).join();
    EXPECT_TRUE(capture.has("QtPlatform", "warning", "[ HttpQuery ] from a worker"));
}

TEST_F(QtMessageHandlerTest, TheEventDispatcherFailureIsLoggedOncePerCooldown)
{
    // Three identical dispatcher failures fall within one cooldown and give one line, while both
    // ordinary lines appear.
    for (int i = 0; i < 3; ++i)
        qWarning() << "EventDispatcherWin32::registerTimer: Failed to create a timer";
    qWarning() << "an ordinary line";
    qWarning() << "an ordinary line";
    EXPECT_EQ(capture.count("QtPlatform", "warning", "Failed to create a timer"), 1u);
    EXPECT_EQ(capture.count("QtPlatform", "warning", "an ordinary line"), 2u);
}

TEST_F(QtMessageHandlerTest, WithoutALoggerMessagesAreDiscarded)
{
    // With a null logger the handler returns at once.
    QtPlatform::logger = nullptr;
    qCWarning(TestCategory) << "nobody hears this";
    EXPECT_TRUE(capture.lines().empty());
}
