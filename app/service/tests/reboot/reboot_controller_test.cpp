// The reboot controller over a recording session controller, the
// interprocess server's notifications, the parameters in a map layer, and a
// restart and URL opener that record: the technician's request, the
// customer's power-off, the chat reopened after the restart, the restart
// itself, and the safe-mode watchdog of platforms that have a safe mode.
#include "service/reboot/reboot_controller.h"

#include <gtest/gtest.h>

#include "common/events/event_bus.h"
#include "common/events/events.h"
#include "common/logging/ilogger.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "fake_session_controller.h"
#include "reboot_fakes.h"
#include "session_controller_fakes.h"

namespace corvale::service {
namespace {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;
using common::reboot::RebootMode;
using LogonState = common::events::LogonSessionChangeEvent::State;

class RebootControllerTest : public ::testing::Test {
protected:
    RebootControllerTest()
    {
        // The scoped connection ends the subscription when the fixture is destroyed; each
        // LogonSessionChange event adds its state to posted.
        events = bus.subscribe(common::events::BaseEvent::Type::LogonSessionChange, [this](auto event) {
            posted.push_back(std::static_pointer_cast<common::events::LogonSessionChangeEvent>(event)->state);
        });
    }

    // A controller over `params`, as a service instance makes it.
    std::unique_ptr<RebootControllerLinux> make(common::IParams& store)
    {
        // Each call builds a fresh controller over the given store. The restart and the opener
        // record into the shared machine record, so restarts and opened addresses survive from one
        // controller to the next.
        return std::make_unique<RebootControllerLinux>(session, ipc, std::make_unique<common::RebootParams>(store),
                                                       common::ILogger::create("RebootController"), bus,
                                                       std::make_unique<servicetest::RecordingRestart>(machine),
                                                       std::make_unique<servicetest::RecordingOpener>(machine));
    }

    std::string param(std::string const& key) const { return params.getValue(key, "<none>"); }

    // Sends the connected notification with an empty ProxyInfo; this is what starts the check for
    // a chat to reopen after a restart.
    void connected() { session.notifyObservers(&ISessionControllerClient::onSessionControllerConnected, ipc::ProxyInfo{}); }

    fixtures::LogCapture log;
    common::events::EventBus bus;
    boost::signals2::scoped_connection events;
    std::vector<LogonState> posted;
    servicetest::FakeSessionController session;
    servicetest::FakeIpcController ipc;
    MapLayer params{common::IParams::AccessLevel::ReadWrite};
    servicetest::MachineRecord machine;
    // Initialised by make, which uses params, session, ipc, bus and machine; these are declared
    // earlier, so they are built first.
    std::unique_ptr<RebootControllerLinux> controller = make(params);
};

TEST_F(RebootControllerTest, ATechniciansRequestStoresTheRebootAndStopsTheSession)
{
    struct Case {
        RebootMode mode;
        const char* stored;
        const char* name;
    };
    // Each mode is stored under its name. A value outside the named modes is stored as "Unknown"
    // and also logs an assert error.
    const Case cases[] = {
        {RebootMode::Normal, "Normal", "Normal"},
        {RebootMode::Force, "Force", "Force"},
        // No safe mode here: the machine restarts normally.
        {RebootMode::Safe, "Safe", "Safe"},
        {static_cast<RebootMode>(7), "Unknown", "Unknown"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared on each pass so the checks see only this case; removing Rebooted means the "1"
        // below proves it was written again.
        session.calls.clear();
        params.removeValue("Rebooted");
        log.clear();
        session.notifyObservers(&ISessionControllerClient::onSessionControllerRebootRequestReceived, c.mode);
        EXPECT_TRUE(log.has("RebootController", "info", std::string("reboot request received, mode: ") + c.name));
        EXPECT_EQ(param("RebootMode"), c.stored);
        EXPECT_EQ(param("Rebooted"), "1");
        // Each request stops the session exactly once.
        EXPECT_EQ(session.calls, std::vector<std::string>{"stopSession 5"});
        EXPECT_EQ(log.has("assert", "error", "Unknown reboot mode"), c.mode == static_cast<RebootMode>(7));
    }
    // The restart waits for the service to quit.
    EXPECT_EQ(machine.restarts, 0);
}

TEST_F(RebootControllerTest, AnUnwritableModeEndsTheRequest)
{
    // This layer refuses writes, as its use shows: storing the mode fails, the error is logged,
    // and the session is not stopped.
    MapLayer refusing(common::IParams::AccessLevel::ReadWrite, {}, true);
    controller = make(refusing);
    session.notifyObservers(&ISessionControllerClient::onSessionControllerRebootRequestReceived, RebootMode::Normal);
    EXPECT_TRUE(log.has("RebootController", "error", "Unable to set reboot mode param"));
    EXPECT_EQ(session.calls, std::vector<std::string>{});
}

TEST_F(RebootControllerTest, TheRestartReportsWhatTheSystemAnswered)
{
    // initiateReboot returns true when the restart reports no error. With error code 1 it returns
    // false and logs the code; the restart is still attempted both times.
    EXPECT_TRUE(controller->initiateReboot());
    EXPECT_EQ(machine.restarts, 1);
    EXPECT_TRUE(log.has("RebootController", "info", "reboot request"));
    EXPECT_TRUE(log.has("RebootController", "info", "computer is going to restart"));

    machine.restartAnswer = std::error_code(1, osapi::restartCategory());
    EXPECT_FALSE(controller->initiateReboot());
    EXPECT_EQ(machine.restarts, 2);
    EXPECT_TRUE(log.has("RebootController", "error", "unable to restart computer: 1"));
}

TEST_F(RebootControllerTest, TheCustomersPowerOffMarksTheRebootAndEndsTheLogonSession)
{
    struct Case {
        const char* name;
        ipc::RebootByUser::Type type;
        LogonState posted;
    };
    // Logout posts SignedOut and every other type posts EndSession; each one sets Rebooted to 1.
    const Case cases[] = {
        {"Restart", ipc::RebootByUser::Type::Restart, LogonState::EndSession},
        {"Logout", ipc::RebootByUser::Type::Logout, LogonState::SignedOut},
        {"Shutdown", ipc::RebootByUser::Type::Shutdown, LogonState::EndSession},
        {"Sleep", ipc::RebootByUser::Type::Sleep, LogonState::EndSession},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        params.removeValue("Rebooted");
        posted.clear();
        ipc.deliver(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::RebootByUser{c.type}).ToString());
        EXPECT_EQ(param("Rebooted"), "1");
        EXPECT_EQ(posted, std::vector<LogonState>{c.posted});
        EXPECT_TRUE(log.has("RebootController", "info", std::string(c.name) + " notification received"));
    }

    // Only the processes that watch power events report them.
    params.removeValue("Rebooted");
    posted.clear();
    // A power message from RemoteControl is ignored, and CustomerCloseRequest is not a power
    // event. Neither sets the mark, posts an event or stops the session.
    ipc.deliver(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::RebootByUser{}).ToString());
    ipc.deliver(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::CustomerCloseRequest{}).ToString());
    EXPECT_EQ(param("Rebooted"), "<none>");
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(session.calls, std::vector<std::string>{});
}

TEST_F(RebootControllerTest, TheNextRunOpensTheChatOnceAndClearsTheMark)
{
    // The request leaves Rebooted at 1 in params for the next controller to read.
    session.notifyObservers(&ISessionControllerClient::onSessionControllerRebootRequestReceived, RebootMode::Normal);
    // The next service instance, over the same parameters.
    controller = make(params);

    // No chat address yet: the mark waits.
    connected();
    // With no ChatUrl, nothing is opened and the mark is kept, so a later connect can still open
    // the chat.
    EXPECT_TRUE(machine.opened.empty());
    EXPECT_EQ(param("Rebooted"), "1");

    params.setValue("ChatUrl", "https://chat.example/s/1", false);
    connected();
    // The second connect opens nothing, because the first one opened the chat and cleared the mark
    // to 0.
    connected();
    EXPECT_EQ(machine.opened, std::vector<std::string>{"https://chat.example/s/1"});
    EXPECT_EQ(param("Rebooted"), "0");
    EXPECT_TRUE(log.has("RebootController", "info", "opening url: 'https://chat.example/s/1'"));
}

TEST_F(RebootControllerTest, OnlyAWebAddressIsOpened)
{
    // Addresses that are not web addresses are refused and logged, and the mark is still cleared.
    for (const char* url : {"file:///etc/passwd", "smb://server/share", "helper://run?x"}) {
        SCOPED_TRACE(url);
        params.setValue("Rebooted", "1", false);
        params.setValue("ChatUrl", url, false);
        connected();
        EXPECT_TRUE(machine.opened.empty());
        EXPECT_TRUE(log.has("RebootController", "warning", std::string("refused to open url: '") + url + "'"));
        EXPECT_EQ(param("Rebooted"), "0") << "a refused address is not tried again";
    }
}

TEST_F(RebootControllerTest, TheSafeModeTimeoutIsKept)
{
    session.notifyObservers(&ISessionControllerClient::onSessionControllerSetSafeModeTimeout, std::chrono::minutes(12));
    // The minutes are stored as the plain count "12".
    EXPECT_EQ(param("SafeModeTimeout"), "12");
    EXPECT_TRUE(log.has("RebootController", "info", "Safe mode timeout set to 12 minutes"));
}

TEST_F(RebootControllerTest, AStoppedControllerHearsNothing)
{
    // stop returns true the first time and false once already stopped. After that, neither session
    // notifications nor interprocess messages have any effect.
    EXPECT_TRUE(controller->stop());
    EXPECT_FALSE(controller->stop());
    session.notifyObservers(&ISessionControllerClient::onSessionControllerRebootRequestReceived, RebootMode::Normal);
    ipc.deliver(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::RebootByUser{}).ToString());
    EXPECT_EQ(session.calls, std::vector<std::string>{});
    EXPECT_EQ(param("Rebooted"), "<none>");
}

// A platform that starts in its safe mode, with the machine's uptime set by the test.
class SafeModeController final : public AbstractRebootController {
public:
    using AbstractRebootController::AbstractRebootController;

    bool prepareReboot(RebootMode) override { return true; }
    bool initiateReboot() override { return true; }

    std::uint64_t uptimeMs = 0;

protected:
    void openUrl(std::string const&) const override {}
    // Always reports a safe-mode start, so the watchdog is armed.
    bool isRebootedToSafeMode() const override { return true; }
    // Uptime in milliseconds, set directly by the test.
    std::uint64_t uptime() const override { return uptimeMs; }
};

TEST_F(RebootControllerTest, InSafeModeASessionThatNeverConnectsRebootsNormally)
{
    controller.reset();
    // The timeout is in minutes and is compared with uptime in ms: 5 gives 300000.
    params.setValue("SafeModeTimeout", "5", false);
    SafeModeController safe(session, ipc, std::make_unique<common::RebootParams>(params),
                            common::ILogger::create("RebootController"), bus);

    // Within the timeout nothing happens.
    safe.uptimeMs = 5 * 60000;
    // An uptime of exactly 300000 ms does not exceed the timeout, so a connecting notification
    // does nothing. One ms more triggers the reboot below.
    session.notifyObservers(&ISessionControllerClient::onSessionControllerConnecting, true);
    EXPECT_EQ(session.calls, std::vector<std::string>{});

    // Past it, the session is rebooted to the normal mode.
    safe.uptimeMs = 5 * 60000 + 1;
    // The done notification runs the same check: 300001 ms is past the timeout, so the session is
    // stopped with the mode stored as Normal.
    session.notifyObservers(&ISessionControllerClient::onSessionControllerDone,
                            common::AttendedStopReason(common::AttendedStopReasonType::None));
    EXPECT_EQ(session.calls, std::vector<std::string>{"stopSession 5"});
    EXPECT_EQ(param("RebootMode"), "Normal");
    EXPECT_TRUE(log.has("RebootController", "warning", "Connection timed out in safe mode, initiate reboot to normal mode"));
    EXPECT_TRUE(log.has("RebootController", "info", "reboot-offline-in-safe-mode"));

    // Once connected, the watchdog is quiet.
    session.calls.clear();
    // Connecting logs the online marker; afterwards the connecting notification no longer stops
    // the session, even though the uptime is still past the timeout.
    connected();
    EXPECT_TRUE(log.has("RebootController", "info", "reboot-online-in-safe-mode"));
    session.notifyObservers(&ISessionControllerClient::onSessionControllerConnecting, true);
    EXPECT_EQ(session.calls, std::vector<std::string>{});
}

} // namespace
} // namespace corvale::service
