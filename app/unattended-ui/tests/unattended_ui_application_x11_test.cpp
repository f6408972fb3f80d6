// The menu-bar process's application object with its real windows, in the
// test process, connected over the real interprocess transport to the test,
// which plays the agent: secrets stay out of every log line, power-off
// reports by type, and the parent-loss rule with a short wait.
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/logging/ilog_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/console_user.h"
#include "logcapture/log_capture.h"
#include "menu_bar_test_support.h"
#include "parent_peer.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/params.h"
#include "unattended-ui/dialogs.h"
#include "unattended-ui/unattended_ui_application.h"

namespace {

using namespace std::chrono_literals;
using namespace menubartest;
using corvale::unattended::UnattendedUiApplication;

// Members are initialized in declaration order: the Qt application, log capture, temporary root,
// the HELMORA_ROOT variable and folders, then scheduler, platform and a parent already listening
// as Unattended. The application is built only in start(), so a test can drop the parent or set
// options first.
class UnattendedUiApplicationTest : public ::testing::Test {
protected:
    UnattendedUiApplicationTest()
    {
        // Trace level on the CustomJson sink lets the tests see detailed lines, such as the IPC
        // json ones checked below.
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    }
    ~UnattendedUiApplicationTest() override
    {
        // The application goes before its windows and the parent, and the platform goes last
        // because the parent's controller was created over it.
        app.reset();
        windows.reset();
        parent.reset();
        platform.reset();
    }

    void start(corvale::unattended::UnattendedUiApplicationOptions options = {})
    {
        // The company id given here reappears in the agent label that the parent-loss test
        // expects.
        std::vector<std::string> arguments = {"BrivantRemoteSupportUnattended", "-InstallationId", kInstallationId,
                                              "-CompanyId", "company-1"};
        params.addLayer(std::make_unique<common::CommandLineParams>(arguments, common::IParams::AccessLevel::ReadRemove),
                        2, false);
        // The windows load their texts from the root's texts folder, which the fixture created.
        windows = std::make_unique<MenuBarWindows>(testTexts(root / "texts"));
        // The application makes its own controller over the provider.
        windows->controller.reset();
        app = std::make_unique<UnattendedUiApplication>(arguments, *scheduler, params, *windows->provider,
                                                        platform.get(), std::move(options));
        ASSERT_TRUE(app->init());
    }

    // Runs the scheduler until done returns true or the timeout passes; the result is wrapped in
    // ASSERT_TRUE so a missing event fails the test rather than stalling it.
    bool pump(std::function<bool()> const& done, std::chrono::milliseconds timeout = 60s)
    {
        return uitest::runUntil(*scheduler, done, timeout);
    }

    // Creating the Qt application before any other member lets the widgets that are built later
    // exist.
    const bool shown = [] {
        uitest::application();
        return true;
    }();
    fixtures::LogCapture log;
    fixtures::TempDir root;
    fixtures::ScopedEnv systemRoot{"HELMORA_ROOT", root.path().string()};
    // The folders of the system root, before the parent below listens in one.
    const bool folders = [this] {
        ::chmod(root.path().c_str(), 0755);
        std::filesystem::create_directories(root / "var/tmp");
        std::filesystem::create_directories(root / "work");
        std::filesystem::create_directories(root / "texts");
        // The desktop session is written for the console user's account under the temporary root.
        fixtures::writeDesktopSession(root.path(), fixtures::consoleUserForTests().account);
        return true;
    }();
    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(10ms, common::SessionId(-1), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    // The parent listens before start(), so the application can connect as soon as it is
    // initialized.
    std::unique_ptr<ParentPeer> parent = std::make_unique<ParentPeer>(*platform, *scheduler, ApplicationType::Unattended);
    common::Params params;
    std::unique_ptr<MenuBarWindows> windows;
    std::unique_ptr<UnattendedUiApplication> app;
};

TEST_F(UnattendedUiApplicationTest, NoPinProxyPasswordOrDeviceTokenReachesALogLine)
{
    start();
    // On failure the captured log is printed to show why no connection came.
    ASSERT_TRUE(pump([&] { return !parent->connected.empty(); })) << fixtures::loggedText(log);

    // The proxy dialog answered.
    parent->send(IpcMessage(ipc::ProxyPasswordRequest{"proxy.example:3128", ""}));
    // The request opens the credentials window; the test waits first for its controller, then for
    // the window to be visible.
    ASSERT_TRUE(pump([&] { return windows->delegate().credentialsWindowController() != nullptr; }));
    auto dialog = windows->delegate().credentialsWindowController();
    auto* window = dialog->window();
    ASSERT_TRUE(pump([&] { return window->isVisible(); }));
    window->findChild<QLineEdit*>(QStringLiteral("inputUsername"))->setText(QStringLiteral("ann"));
    window->findChild<QLineEdit*>(QStringLiteral("inputPassword"))->setText(QStringLiteral("Pr0xyPa55word"));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("buttonOk")), Qt::LeftButton);
    dialog.reset();
    ASSERT_TRUE(pump([&] { return !parent->all<ipc::ProxyPasswordResponse>().empty(); }));
    // The password reaches the parent intact in its sensitive field, so the log check below cannot
    // pass just because the value was dropped.
    EXPECT_EQ(parent->all<ipc::ProxyPasswordResponse>().front().password.sensitive, L"Pr0xyPa55word");

    // A join by PIN.
    windows->provider->getDelegate()->onViewJoinSession("918273645");
    ASSERT_TRUE(pump([&] { return !parent->all<ipc::CustomerJoinSessionRequest>().empty(); }));
    EXPECT_EQ(parent->all<ipc::CustomerJoinSessionRequest>().front().pinCode.sensitive, "918273645");

    // The device link and its use.
    parent->send(IpcMessage(ipc::DeviceTouchServiceAvailable{"https://touch.example", {"T0uchT0ken"}}));
    // The service message enables the create-ticket menu, and opening a ticket records one opened
    // address.
    ASSERT_TRUE(pump([&] { return windows->delegate().createTicketMenu()->isEnabled(); }));
    windows->delegate().onCreateTicket();
    ASSERT_EQ(windows->opened.size(), 1u);

    const auto logged = fixtures::loggedText(log);
    // The messages were logged (masked), so the check below looks at them.
    EXPECT_NE(logged.find("IPC request queue json"), std::string::npos);
    EXPECT_NE(logged.find("ipc json received"), std::string::npos);
    // Each of the three secrets must be absent from the whole captured log.
    for (const char* secret : {"Pr0xyPa55word", "918273645", "T0uchT0ken"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in\n" << logged;
}

TEST_F(UnattendedUiApplicationTest, PowerOffReportsByType)
{
    start();
    ASSERT_TRUE(pump([&] { return !parent->connected.empty(); })) << fixtures::loggedText(log);
    // Types 0 to 3 map one to one; 7 lies outside them and is expected to go as a log-out.
    const std::pair<int, ipc::RebootByUser::Type> cases[] = {
        {0, ipc::RebootByUser::Type::Restart},
        {1, ipc::RebootByUser::Type::Logout},
        {2, ipc::RebootByUser::Type::Shutdown},
        {3, ipc::RebootByUser::Type::Sleep},
        // Any other type goes as a log-out.
        {7, ipc::RebootByUser::Type::Logout},
    };
    std::size_t count = 0;
    for (auto const& [type, sent] : cases) {
        app->rebootByUser(static_cast<IRebootListener::RebootType>(type));
        // count is the number of replies already checked, so each wait is for exactly one more and
        // the cases are matched in order.
        ASSERT_TRUE(pump([&] { return parent->all<ipc::RebootByUser>().size() > count; }));
        EXPECT_EQ(parent->all<ipc::RebootByUser>()[count++].rebootType, sent) << type;
    }
    // The out-of-range type is logged as Unknown even though it is sent as a log-out.
    EXPECT_TRUE(log.has("UnattendedUi", "info", "sending reboot message to unattended, reboot type: Unknown"));
}

TEST_F(UnattendedUiApplicationTest, WithoutTheParentForTheWaitItRemovesItsAgentAndQuits)
{
    const auto record = root / "launchctl.record";
    // A recorder stands in for launchctl and writes each call it gets to the record file.
    fixtures::ScopedEnv launchctl{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordFile{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    // Without the parent the application never connects and must give up after its wait.
    parent.reset();
    corvale::unattended::UnattendedUiApplicationOptions options;
    options.parentWait = 300ms;
    const auto started = std::chrono::steady_clock::now();
    start(options);
    // The fallback timer quits with 99 after 60 seconds, so an exit code of 0 shows the
    // application quit on its own.
    QTimer::singleShot(60s, [&] { scheduler->quit(99); });
    EXPECT_EQ(scheduler->run({}), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_TRUE(log.has("UnattendedUi", "warning",
                        "Waiting for service connection timed out, service probably not running anymore"));
    // A missing record file counts as empty, so both checks then fail and print nothing.
    const auto calls = std::filesystem::exists(record) ? fixtures::readFile(record) : "";
    EXPECT_NE(calls.find("bootout"), std::string::npos) << calls;
    // The removed agent's label ends in the company id from the command line.
    EXPECT_NE(calls.find("com.brivant.remotesupport.agent.UnattendedUi.company-1"), std::string::npos) << calls;
}

} // namespace
