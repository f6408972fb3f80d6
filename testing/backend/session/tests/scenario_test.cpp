// Scenarios: the text's faults are found before anything runs, with their
// line; a scenario runs against a hand-made applet step by step, and fails on
// the first step that cannot be done.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "backend-session/scenario.h"
#include "support/applet_client.h"

namespace {

using namespace test;
using backend::Scenario;

TEST(ScenarioTest, FaultsAreReportedWithTheirLine)
{
    struct Case {
        std::string text;
        std::string error;
    };
    // The table gives each step kind its own faults: an unclosed quote, unknown steps, arguments
    // and modes, durations with a bad unit or number, required arguments left out, arguments that
    // only go in pairs, and send payloads with non-hex digits or an odd digit count.
    Case const cases[] = {
        {R"(pickedup "Ann)", "line 1: a quote is not closed"},
        {"# a comment\n\nfly away", "line 3: unknown step 'fly'"},
        {"expect", "line 1: the message name is missing"},
        {"expect Heartbeat within", "line 1: the time after within is missing"},
        {"wait 5h", "line 1: the duration '5h' has an unknown unit"},
        {"wait soon", "line 1: the duration 'soon' is not a number"},
        {"chat hi colour=red", "line 1: unknown argument colour="},
        {"hold now", "line 1: unexpected 'now'"},
        {"join maybe", "line 1: unknown join answer 'maybe'"},
        {"join accept features=0,x", "line 1: the feature 'x' is not a number"},
        {"heartbeats sometimes", "line 1: unknown heartbeat mode 'sometimes'"},
        {"remoteaccess started nobody", "line 1: 'nobody' is neither technician nor customer"},
        {"remoteaccess started customer both", "line 1: 'both' is neither view nor control"},
        {"stream width=5", "line 1: width and height go together"},
        {"clipboardsync maybe", "line 1: clipboardsync 'maybe' is not on or off"},
        {"command Dance", "line 1: unknown customer command 'Dance'"},
        {"command SetCursor", "line 1: transparency= is missing"},
        {"command SetCursor transparency=half", "line 1: transparency 'half' is not a number"},
        {"command StartRemoteControl now=1", "line 1: unknown argument now="},
        {"filetransfer uploadstarted fileGuid=g", "line 1: fileName= is missing"},
        {"filetransfer renamed fileGuid=g", "line 1: unknown file-transfer event 'renamed'"},
        {"send 0g", "line 1: send needs whole bytes in hexadecimal"},
        {"send 012", "line 1: send needs whole bytes in hexadecimal"},
        {"ended sometime", "line 1: unknown end reason 'sometime'"},
        {"browse drive", "line 1: unknown file-browser command 'drive'"},
        {"key=value", "line 1: a line without step"},
        {"viewer dance", "line 1: unknown viewer step 'dance'"},
        {"viewer mouse 2 0", "line 1: '2' is no position from -1 to 1"},
        {"viewer mouse 0.5", "line 1: y, -1 to 1 is missing"},
        {"viewer save", "line 1: the PNG file is missing"},
    };
    for (auto const& c : cases) {
        // Puts the scenario text into any failure message, so a failing case in the table can be
        // told apart from the others.
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(Scenario::parse(c.text, error));
        // The error is compared word for word, so any change to a parse message must be made here
        // as well.
        EXPECT_EQ(error, c.error);
    }
}

TEST(ScenarioTest, EveryStepOfTheLanguageParses)
{
    // The leading comment line is not a step, so this text has 40 step lines and must produce 40
    // steps. It also covers escaped quotes inside a quoted value, quoted values with spaces, and a
    // "{website}" placeholder that the parser accepts as written.
    std::string const text = R"(# every step once
expect ConnectToSession within 2s
wait 1.5s
join accept text="welcome back" features=0,9 settings=off
join reject text="no"
heartbeats every 250ms
heartbeats answer
settings heartbeatPeriodMs=1000 heartbeatTimeoutMs=5000 pingPeriodMs=0 pingTimeoutMs=0
pickedup
pickedup "Ann Smith"
hold
returned
ended timeout
chat "say \"hi\"" sender=Ann source=2
transferred "Bob"
recording started
clipboardsync on
remoteaccess resumed customer view
stream wallpaper=off level=2 width=1920 height=1080 minKbps=100 maxKbps=2000 fps=15
featuresdisabled 0 5:3
enduserinput off
filetransfer uploadstarted fileGuid=g fileName="a b.txt" fileSizeKb=3 isAutoDownload=off source=0
filetransfer cancelled fileGuid=g source=0
event 11
command ServiceModeRequest userName=admin password=secret elevationFlowId=f
command UnattendedInstallRequest downloadUrl="{website}/installers/agent.zip" additionalCmdArgs="-Quiet 1"
command SetClipboardText text=copied forcePaste=on
command ChangeActiveDesktopSession sessionId=18446744073709551615
media "v=0"
viewer offer
viewer frames within 30s
viewer mouse -0.25 0.5
viewer save "frame.png"
reboot 2
website "https://example.org" browser=firefox
browse folder "/Users/ann"
browse permission
send 0c000000
sendtext "plain"
close 4000
drop
)";
    std::string error;
    auto const scenario = Scenario::parse(text, error);
    // The parse error is streamed into the failure, so a rejected line shows which step broke.
    ASSERT_TRUE(scenario) << error;
    // size() counts steps only; the comment line adds nothing.
    EXPECT_EQ(scenario->size(), 40u);
}

TEST(ScenarioTest, TheDemoScenarioParses)
{
    std::string error;
    // load reads the file and then parses it; the path comes from a macro set for the test build.
    EXPECT_TRUE(Scenario::load(HELMORA_DEMO_SCENARIO, error)) << error;
    EXPECT_FALSE(Scenario::load("/nonexistent/demo.scenario", error));
    // A file that cannot be read fails before parsing, with an error naming the path.
    EXPECT_EQ(error, "cannot read /nonexistent/demo.scenario");
}

// Runs a parsed scenario on a thread of its own against a real server and session backend while
// the test drives a hand-made applet. Report lines from that thread are appended under a mutex and
// announced through a condition variable, so the test thread can wait for a given step.
class ScenarioRunTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before the body runs when the server cannot start.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Runs the scenario on a thread of its own, collecting what it reports.
    std::future<bool> start(std::string const& text, std::chrono::milliseconds expectTimeout = 5s)
    {
        std::string error;
        auto parsed = Scenario::parse(text, error);
        EXPECT_TRUE(parsed) << error;
        // The scenario lives in a member so it outlives this call; the async task captures this,
        // not the local.
        scenario = std::make_unique<Scenario>(std::move(*parsed));
        // std::launch::async forces a new thread. A future from std::async blocks in its
        // destructor until the task ends, so a test that stops early still waits for the scenario
        // to finish.
        return std::async(std::launch::async, [this, expectTimeout] {
            // The reporter is called for every report line, expectTimeout applies to expect steps
            // without within, and the last callback records kPrepared in the same stream, so its
            // place among the step lines can be checked.
            return scenario->run(
                session, [this](std::string const& line) { record(line); }, expectTimeout,
                [this] { record(kPrepared); });
        });
    }

    // Where in the report the scenario said it was prepared.
    static constexpr char const* kPrepared = "(prepared)";

    // Only the push_back is under the lock; notifying after the lock is released lets a woken
    // waiter take it at once. Every waiter rechecks its own predicate.
    void record(std::string const& line)
    {
        {
            std::lock_guard lock(mutex);
            reported.push_back(line);
        }
        reportedMore.notify_all();
    }

    // Returns a copy taken under the lock, so the caller can read it while the scenario thread
    // keeps appending.
    std::vector<std::string> report()
    {
        std::lock_guard lock(mutex);
        return reported;
    }

    // Waits until the scenario has reported `line` (a step reports as it starts).
    bool reaches(std::string const& line, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before the first wait, so a line reported before this call is
        // still found; spurious wakeups only re-run the check. Returns false when the timeout
        // passes first.
        return reportedMore.wait_for(lock, timeout, [&] {
            return std::find(reported.begin(), reported.end(), line) != reported.end();
        });
    }

    backend::Server server;
    // Declared after server because it is built from it; members are destroyed in reverse order,
    // so the session goes before the server.
    backend::SessionBackend session{server};
    std::unique_ptr<Scenario> scenario;
    // Guards reported; reportedMore is notified after each append.
    std::mutex mutex;
    std::condition_variable reportedMore;
    std::vector<std::string> reported;
};

TEST_F(ScenarioRunTest, ATechnicianPicksUpChatsAndEnds)
{
    // Step 1 sets the join answer before the applet joins. Because of settings=off, the accepted
    // frame is not followed by connection settings, so the next frame the applet reads is the
    // picked-up event.
    auto done = start(R"(join accept features=9 settings=off
expect ConnectToSession
pickedup "Ann"
chat "Hello"
expect SendChatMessage
command SetCursor transparency=0.25
command UnattendedInstallRequest downloadUrl="{website}/installers/agent.zip"
remoteaccess started customer view
ended technician
)");
    AppletClient applet;
    // false picks plain HTTP rather than TLS.
    ASSERT_TRUE(applet.connect(server, session, false));
    // A join is answered by the policy in place when it arrives: the applet
    // joins once the scenario's first step has set it.
    ASSERT_TRUE(reaches("  2: expect ConnectToSession")) << ::testing::PrintToString(report());
    ASSERT_TRUE(applet.join(session));
    auto accepted = applet.read();
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->payload(), BackendToApplet::Payload_ConnectToSessionAccepted);
    auto const* features = accepted->message()->payload_as_ConnectToSessionAccepted()->features();
    ASSERT_NE(features, nullptr);
    // The accepted frame carries exactly the features given in step 1.
    EXPECT_EQ(std::vector<std::int16_t>(features->begin(), features->end()), std::vector<std::int16_t>{9});

    // With settings left out, the picked-up event comes straight after the acceptance.
    auto picked = applet.read();
    ASSERT_TRUE(picked);
    auto const* pickedUp = picked->message()->payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload();
    ASSERT_NE(pickedUp, nullptr);
    EXPECT_EQ(pickedUp->event_as_PickedUp()->technicianName()->str(), "Ann");
    auto chat = applet.read();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->message()
                  ->payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload()
                  ->event_as_ChatMessageReceived()
                  ->message()
                  ->str(),
              "Hello");
    // This reply is what step 5 waits for; the scenario cannot reach the cursor command until it
    // arrives.
    ASSERT_TRUE(applet.send(composer::ComposeSendChatMessage(session.sessionId(), "Hi Ann")));

    auto cursor = applet.read();
    ASSERT_TRUE(cursor);
    EXPECT_FLOAT_EQ(cursor->message()
                        ->payload_as_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload()
                        ->command_as_SetCursor()
                        ->transparency(),
                    0.25f);
    auto install = applet.read();
    ASSERT_TRUE(install);
    // The "{website}" placeholder in step 7 reaches the applet filled in, so the URL equals the
    // plain-HTTP installer URL for agent.zip.
    EXPECT_EQ(install->message()
                  ->payload_as_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload()
                  ->command_as_UnattendedInstallRequest()
                  ->downloadUrl()
                  ->str(),
              session.installerUrl("agent.zip", false));
    // The remoteaccess step arrives as a session event; only its payload type is checked.
    EXPECT_EQ(applet.readPayload(), BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload);
    auto end = applet.read();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->message()
                  ->payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload()
                  ->event_as_Ended()
                  ->reason(),
              KinloProtocol::Session::SessionEvents::EndReason_TechnicianEndedTheSession);

    // Bounded, so a scenario stuck on a step fails the test here instead of blocking it.
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(done.get());
    auto const lines = report();
    // A step reports as two spaces, its line number, a colon and the step as written.
    EXPECT_EQ(lines.front(), "  1: join accept features=9 settings=off");
    // Messages from the applet are reported as "  <- session command" lines with their fields, the
    // session id included.
    EXPECT_NE(std::find(lines.begin(), lines.end(), R"(  <- session command SendChatMessage message="Hi Ann" sessionId=")" +
                                                        session.sessionId() + "\""),
              lines.end());
}

// The prepared callback fires after the leading steps that only set answers (join and heartbeat
// policies) and before the first step that waits or acts. Traced: "wait" first prepares at once; a
// text of only such steps prepares after its last one; a comment-only text just prepares.
TEST_F(ScenarioRunTest, ItIsPreparedOnceTheAnswersSetUpFrontAreInPlace)
{
    struct Case {
        std::string text;
        std::vector<std::string> report;
    };
    Case const cases[] = {
        {"join reject text=no\nheartbeats off\nwait 1ms\njoin accept\n",
         {"  1: join reject text=no", "  2: heartbeats off", kPrepared, "  3: wait 1ms", "  4: join accept"}},
        {"wait 1ms\njoin accept\n", {kPrepared, "  1: wait 1ms", "  2: join accept"}},
        {"heartbeats answer\n", {"  1: heartbeats answer", kPrepared}},
        {"# nothing but a comment\n", {kPrepared}},
        {"join ignore\npickedup\n",
         {"  1: join ignore", kPrepared, "  2: pickedup", "line 2 failed: no session WebSocket is open"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        {
            std::lock_guard lock(mutex);
            // The fixture is shared by all cases, so the previous case's report is cleared under
            // the lock first.
            reported.clear();
        }
        auto done = start(c.text, 100ms);
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        // The result is not checked, as the last case is meant to fail; only the report is
        // compared.
        done.get();
        EXPECT_EQ(report(), c.report);
    }
}

TEST_F(ScenarioRunTest, AnExpectMatchesOnlyMessagesAfterThePreviousOne)
{
    // The chat is sent before both heartbeats, so the two expects consume the heartbeats and the
    // chat lies behind the second match; the third expect cannot use it and gives up after 200ms.
    auto done = start("expect Heartbeat\nexpect Heartbeat\nexpect SendChatMessage within 200ms\n");
    AppletClient applet;
    ASSERT_TRUE(applet.connect(server, session, false));
    ASSERT_TRUE(applet.send(composer::ComposeSendChatMessage(session.sessionId(), "early")));
    ASSERT_TRUE(applet.send(composer::ComposeHeartbeat()));
    ASSERT_TRUE(applet.send(composer::ComposeHeartbeat()));
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(done.get());
    // The failure line names the step's line and the message that never came.
    EXPECT_EQ(report().back(), "line 3 failed: no SendChatMessage came from the applet");
}

TEST_F(ScenarioRunTest, ASendingStepFailsWhenNoAppletConnects)
{
    auto done = start("# nobody comes\npickedup\n", 100ms);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(done.get());
    EXPECT_EQ(report().back(), "line 2 failed: no session WebSocket is open");
}

} // namespace
