// Clipboard synchronisation on an X server of the test's own, with xclip
// playing the customer's other programs: copying into the clipboard and
// reading it.
#include "ui/clipboard.h"

#include <QProcess>

#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "logcapture/log_capture.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;

class RecordingDelegate final : public corvale::ui::IClipboardDelegate {
public:
    void onClipboardTextChanged(std::string const& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class ClipboardTest : public ::testing::Test {
protected:
    ClipboardTest() { clipboard->setDelegate(&delegate); }

    ~ClipboardTest() override
    {
        clipboard.reset();
        for (auto& copier : copiers) {
            copier->kill();
            copier->waitForFinished(5000);
        }
    }

    // Runs the main loop and the scheduler's due tasks for `span`, or until `done`.
    bool pump(std::function<bool()> const& done, std::chrono::milliseconds span = 10s)
    {
        return uitest::runUntil(*scheduler, done, span);
    }
    void settle() { pump([] { return false; }, 500ms); }

    // Another program copies `text` (as `type`) into the clipboard and keeps it there.
    void customerCopies(std::string const& text, std::string const& type = "UTF8_STRING")
    {
        auto copier = std::make_unique<QProcess>();
        copier->start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-quiet"), QStringLiteral("-t"),
                                                QString::fromStdString(type), QStringLiteral("-i")});
        ASSERT_TRUE(copier->waitForStarted(5000));
        copier->write(text.data(), static_cast<qint64>(text.size()));
        copier->closeWriteChannel();
        copiers.push_back(std::move(copier));
    }

    // What another program reads from the clipboard as text; nullopt when it holds none.
    std::optional<std::string> customerReads()
    {
        QProcess reader;
        reader.start(QStringLiteral("xclip"),
                     {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
        EXPECT_TRUE(reader.waitForStarted(5000));
        // This process may own the clipboard: it must answer while xclip asks.
        EXPECT_TRUE(uitest::runUntil([&] { return reader.state() == QProcess::NotRunning; }, 10s));
        if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
            return std::nullopt;
        return reader.readAllStandardOutput().toStdString();
    }

    // The Qt application, on an X server of the test's own, before anything else.
    const bool display = [] {
        uitest::useOwnDisplay();
        uitest::application();
        return true;
    }();
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(-1), common::ILogger::create("TaskScheduler"));
    RecordingDelegate delegate;
    std::unique_ptr<corvale::ui::Clipboard> clipboard =
        std::make_unique<corvale::ui::Clipboard>(scheduler->getTaskQueue("clipboard"));
    std::vector<std::unique_ptr<QProcess>> copiers;
};

TEST_F(ClipboardTest, ACustomerCopyIsReportedOnceWhileOn)
{
    customerCopies("before");
    settle();
    clipboard->enableClipboardSync(true);
    clipboard->enableClipboardSync(true); // one poll all the same
    settle();
    EXPECT_TRUE(delegate.texts.empty()); // what was there before is not news

    customerCopies("printer model 4711");
    ASSERT_TRUE(pump([&] { return !delegate.texts.empty(); }));
    settle();
    EXPECT_EQ(delegate.texts, std::vector<std::string>{"printer model 4711"});

    // The same text copied again is a new copy.
    customerCopies("printer model 4711");
    ASSERT_TRUE(pump([&] { return delegate.texts.size() == 2; }));

    // A picture moves the clipboard but is no text.
    customerCopies("\x89PNG", "image/png");
    settle();
    EXPECT_EQ(delegate.texts.size(), 2u);
}

TEST_F(ClipboardTest, ATechnicianTextIsSetAndNotEchoed)
{
    fixtures::LogCapture logs;
    clipboard->enableClipboardSync(true);
    clipboard->setTextToClipboard("ipconfig /all");
    EXPECT_EQ(customerReads(), std::optional<std::string>("ipconfig /all"));
    settle();
    EXPECT_TRUE(delegate.texts.empty());
    // Neither text reaches a log line.
    for (auto const& line : logs.lines())
        EXPECT_EQ(line.message.find("ipconfig"), std::string::npos) << line.message;
    EXPECT_TRUE(logs.has("Clipboard", "debug", "Set new text to clipboard."));
}

TEST_F(ClipboardTest, SwitchingOffEmptiesTheClipboardAndRefusesTexts)
{
    fixtures::LogCapture logs;
    clipboard->enableClipboardSync(true);
    customerCopies("secret note");
    ASSERT_TRUE(pump([&] { return !delegate.texts.empty(); }));

    clipboard->enableClipboardSync(false);
    settle();
    EXPECT_NE(customerReads(), std::optional<std::string>("secret note"));
    EXPECT_TRUE(logs.has("Clipboard", "debug", "Clipboard sync turned off. Set clipboard empty."));

    // Off: a technician text is refused and the clipboard left alone; a copy is not reported.
    customerCopies("mine");
    settle();
    clipboard->setTextToClipboard("from the technician");
    EXPECT_TRUE(logs.has("Clipboard", "warning", "Cant set text to clipboard, sync turned off."));
    EXPECT_EQ(customerReads(), std::optional<std::string>("mine"));
    EXPECT_EQ(delegate.texts.size(), 1u);

    // Switching off again only logs the state.
    clipboard->enableClipboardSync(false);
    EXPECT_EQ(customerReads(), std::optional<std::string>("mine"));
}

TEST_F(ClipboardTest, TheEndWhileOnEmptiesTheClipboard)
{
    clipboard->enableClipboardSync(true);
    clipboard->setTextToClipboard("session text");
    EXPECT_EQ(customerReads(), std::optional<std::string>("session text"));
    clipboard.reset();
    EXPECT_NE(customerReads(), std::optional<std::string>("session text"));
}

} // namespace
