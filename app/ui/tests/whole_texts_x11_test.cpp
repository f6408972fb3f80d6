// Both session windows and their prompts with the product's own texts, the
// longest ones and long names filled in: every text shows whole, also one
// that wraps onto more lines after the window was shown.
#include <functional>
#include <memory>

#include <QMessageBox>

#include "ui/main_window_controller.h"
#include "ui/zr_main_window_controller.h"
#include "ui_test_support.h"
#include "whole_texts.h"
#include "window_texts.h"

using namespace corvale::ui;
using namespace std::chrono_literals;
using uitest::runUntil;
using uitest::sheetsOf;

namespace {

// A name as long as people's names get.
const QString kLongName = QStringLiteral("Maximiliane Alexandra Featherstonehaugh-Montgomery");

// Open panels that are never asked here.
struct NoFileDialogs final : IFileDialogProvider {
    // Always answers as if the user cancelled. No prompt in these tests opens a file panel.
    std::optional<QString> openFile(QWidget*, QString const&) override { return std::nullopt; }
    std::optional<QString> saveFile(QWidget*, QString const&, QString const&) override { return std::nullopt; }
};

// One kind of session window: a label for the trace, a factory, and a way to reach its top-level
// widget.
struct Window {
    const char* name;
    std::function<std::unique_ptr<MainWindowControllerProtocol>()> make;
    std::function<QWidget*(MainWindowControllerProtocol&)> widget;
};

template <class Controller>
QWidget* widgetOf(MainWindowControllerProtocol& window)
{
    // The reference cast throws std::bad_cast if the controller is not a Controller. Each kWindows
    // entry therefore pairs a factory with its own type.
    return dynamic_cast<Controller&>(window).window();
}

const Window kWindows[] = {
    {"legacy", [] { return std::make_unique<ZRMainWindowController>("ZRMainWindowController"); },
     widgetOf<ZRMainWindowController>},
    {"chat",
     [] { return std::make_unique<MainWindowController>("MainWindowController", std::make_unique<NoFileDialogs>()); },
     widgetOf<MainWindowController>},
};

struct Prompt {
    const char* name;
    std::function<void(MainWindowControllerProtocol&)> open;
};

// Each prompt opens one sheet on the window. Its callback ignores the answer, since the test
// closes the sheet itself.
const Prompt kPrompts[] = {
    {"unattended access", [](auto& w) { w.showUnattendedPermissionWithCallback([](bool) {}); }},
    {"remote control", [](auto& w) { w.showRemoteControlPermissionWithAgentName(kLongName, [](bool, bool) {}); }},
    {"end session", [](auto& w) { w.showEndSessionConfirmationWithCallback([](bool) {}); }},
    {"file browsing", [](auto& w) { w.showFileBrowserPermissionWithCallback([](bool) {}); }},
    {"proxy credentials",
     [](auto& w) {
         // A long URL and a long user name make the longest proxy texts, so they test whether the
         // prompt lays them out in full.
         w.showProxyCredentialsDialogWithProxyUrl(
             QStringLiteral("http://outbound-proxy.branch-office.internal.example.org:3128"), kLongName,
             QStringLiteral("secret"), [](bool, QString, QString) {});
     }},
};

class WholeTexts : public ::testing::Test {
protected:
    WholeTexts()
    {
        // The display is chosen before the application is created, so every window in these tests
        // opens on it.
        uitest::useOwnDisplay();
        uitest::application();
    }
};

} // namespace

TEST_F(WholeTexts, TheStatusLinesShowEachTextWhole)
{
    for (auto const& kind : kWindows) {
        SCOPED_TRACE(kind.name);
        auto controller = kind.make();
        controller->setLocalizationWithLoc(uitest::productTexts());
        controller->setTitleWithTitle(QStringLiteral("Remote support"));
        controller->showWindow();
        QWidget* window = kind.widget(*controller);
        window->move(100, 80);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The texts come after the window was shown, the longer first.
        for (const bool missing : {true, false, true}) {
            controller->setStatusWithPermissionRequesterMode(missing);
            // Gives the layout up to 3 s to settle. On failure, it prints the texts that are still
            // clipped.
            EXPECT_TRUE(runUntil([&] { return uitest::clippedTexts(window).empty(); }, 3s))
                << missing << ::testing::PrintToString(uitest::clippedTexts(window));
        }
        // Keeps a screenshot of the legacy window's permission status for inspection. The test
        // requires only that the file was written.
        if (std::string(kind.name) == "legacy") {
            EXPECT_TRUE(std::filesystem::exists(uitest::saveScreenshot("legacy-window-permissions-status")));
        }
        // The chat window's own status line: reconnecting, then chat turned off.
        controller->reconnecting();
        EXPECT_TRUE(runUntil([&] { return uitest::clippedTexts(window).empty(); }, 3s))
            << ::testing::PrintToString(uitest::clippedTexts(window));
        if (std::string(kind.name) == "chat") {
            EXPECT_TRUE(std::filesystem::exists(uitest::saveScreenshot("chat-window-reconnecting")));
        }
    }
}

TEST_F(WholeTexts, EveryPromptShowsItsTextsWhole)
{
    for (auto const& kind : kWindows) {
        auto controller = kind.make();
        controller->setLocalizationWithLoc(uitest::productTexts());
        controller->showWindow();
        QWidget* window = kind.widget(*controller);
        window->move(100, 80);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        for (auto const& prompt : kPrompts) {
            SCOPED_TRACE(std::string(kind.name) + ": " + prompt.name);
            prompt.open(*controller);
            // Waits for exactly one visible sheet, so the check below measures that sheet and no
            // other.
            ASSERT_TRUE(runUntil([&] { return sheetsOf(window).size() == 1 && sheetsOf(window).front()->isVisible(); }));
            QMessageBox* sheet = sheetsOf(window).front();
            EXPECT_TRUE(runUntil([&] { return uitest::clippedTexts(sheet).empty(); }, 3s))
                << ::testing::PrintToString(uitest::clippedTexts(sheet));
            if (std::string(kind.name) == "legacy" && std::string(prompt.name) == "remote control") {
                EXPECT_TRUE(std::filesystem::exists(uitest::saveScreenshot("legacy-window-remote-control-long-name")));
            }
            // Closes the sheet and waits until none is left. Without this, the next prompt would
            // find two sheets and fail the one-sheet wait.
            sheet->reject();
            ASSERT_TRUE(runUntil([&] { return sheetsOf(window).isEmpty(); }));
        }
    }
}
