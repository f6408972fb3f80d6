// The customer at the display (helmora-customer, which the demo runs) on the
// real chat window: it finds the chat input and a prompt's buttons by their
// look alone and types and clicks through the X server, as a customer does.
#include "ui/main_window_controller.h"

#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "ui_test_support.h"
#include "window_texts.h"

using namespace corvale::ui;
using namespace std::chrono_literals;

namespace {

class CustomerAtDisplayTest : public ::testing::Test {
protected:
    CustomerAtDisplayTest()
    {
        controller->setLocalizationWithLoc(uitest::windowTexts(dir.path()));
        controller->setSendMessageHandlerWithCallback([this](QString line) { sent.push_back(line.toStdString()); });
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    }

    // Runs the customer with `arguments` on this program's windows while the
    // window's loop runs; its exit code, nullopt when it did not end.
    std::optional<int> customer(QStringList const& arguments)
    {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(CUSTOMER_TOOL_PATH),
                   QStringList{QStringLiteral("--program"), QCoreApplication::applicationName()} + arguments);
        if (!tool.waitForStarted(10000))
            return std::nullopt;
        uitest::runUntil([&] { return tool.state() == QProcess::NotRunning; }, 120s);
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(10000);
            return std::nullopt;
        }
        output = tool.readAll().toStdString();
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    // Its own X server: no other test's window may look like a prompt.
    const bool display = [] {
        uitest::useOwnDisplay();
        uitest::application();
        return true;
    }();
    fixtures::TempDir dir;
    std::unique_ptr<MainWindowController> controller = std::make_unique<MainWindowController>("MainWindowController");
    std::vector<std::string> sent;
    std::string output;
};

TEST_F(CustomerAtDisplayTest, TypesALineIntoTheChatInputAndSendsIt)
{
    const std::string line = "Hi Ann, my printer does not print any more.";
    EXPECT_EQ(customer({QStringLiteral("reply"), QString::fromStdString(line)}), 0) << output;
    EXPECT_TRUE(uitest::runUntil([&] { return !sent.empty(); }));
    EXPECT_EQ(sent, std::vector<std::string>{line});
}

TEST_F(CustomerAtDisplayTest, ClicksThePromptsButtonByItsPlace)
{
    // Nothing to click yet: the customer gives up when the time is over.
    EXPECT_EQ(customer({QStringLiteral("--within"), QStringLiteral("1"), QStringLiteral("click"), QStringLiteral("1")}),
              1)
        << output;

    struct Case {
        const char* button;
        bool granted;
    };
    for (const Case c : {Case{"1", true}, Case{"2", false}}) {
        std::optional<bool> granted;
        controller->showRemoteControlPermissionWithAgentName(
            QStringLiteral("Ann"), [&](bool allowed, bool timedOut) { granted = allowed && !timedOut; });
        EXPECT_EQ(customer({QStringLiteral("prompt")}), 0) << output;
        EXPECT_NE(output.find("a prompt with 2 buttons"), std::string::npos) << output;
        EXPECT_EQ(customer({QStringLiteral("click"), QString::fromLatin1(c.button)}), 0) << output;
        EXPECT_TRUE(uitest::runUntil([&] { return granted.has_value(); })) << "button " << c.button;
        EXPECT_EQ(granted, std::optional<bool>(c.granted)) << "button " << c.button;
    }
}

} // namespace
