// The technician's "/diag " commands over a recording session controller,
// interprocess server and file manager, the parameters in a map layer and
// the log files in a temporary folder: which messages are commands, the
// words, the list "help" gives, every error answer (which changes nothing),
// and what each command asks of the session controller, the parameters, the
// session window and the remote-control process.
#include "service/diagnostics/diagnostics.h"

#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "common/logging/ilogger.h"
#include "common/logging/spdlog_log_manager.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "service-runtime/settings/build_settings.h"
#include "fake_session_controller.h"
#include "session_controller_fakes.h"

namespace corvale::service {
namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;
using Calls = std::vector<std::string>;

// The alternative T of a DiagCommand text; empty for any other text.
template <class T>
std::optional<T> diagCommand(std::string const& text)
{
    const auto message = ipc::IpcMessage::FromString(text);
    if (auto const* diag = message.get<ipc::DiagCommand>())
        if (auto const* command = std::get_if<T>(&diag->command))
            return *command;
    return std::nullopt;
}

// A Diagnostics over fakes; the log files live in `logs`.
struct DiagnosticsWorld {
    servicetest::FakeSessionController session;
    servicetest::FakeIpcController ipc;
    servicetest::FakeFileManager files;
    MapLayer params{common::IParams::AccessLevel::ReadWrite, {{"LogLevel", "2"}, {"SessionId", "s-1"}}};
    std::vector<std::string> rc;
    // Declared before `diagnostics` because members are built in declaration order and the
    // Diagnostics constructor takes `logs.path()`; destruction runs in reverse, so the folder
    // outlives the object that reads it.
    fixtures::TempDir logs;
    // Built last because it holds references to every member above, and held through a unique_ptr
    // so a test can destroy it early and check that later messages go unheard.
    std::unique_ptr<Diagnostics> diagnostics = std::make_unique<Diagnostics>(
        session, params, ipc, [this](std::string const& text) { rc.push_back(text); }, files,
        common::ILogger::create("Diagnostics"), logs.path());

    // The technician's chat message, as the session controller reports it.
    void say(std::string const& text, bool history = false)
    {
        // The notify reaches every client registered with the fake, the Diagnostics included;
        // passing `history` as true marks the message as a replay, which the command parser
        // ignores.
        session.notify(&ISessionControllerClient::onSessionControllerChatMessageReceived, text, history);
    }
    // The fake records each call as one string; only chat sends count as answers, and the method
    // prefix is cut off, so "requestSendChatMessage get_param SessionId == s-1" yields "get_param
    // SessionId == s-1".
    Calls answers() const
    {
        Calls texts;
        // rfind from position 0 can only match at the start, so it works as a starts-with test.
        for (auto const& call : session.calls)
            if (call.rfind("requestSendChatMessage ", 0) == 0)
                texts.push_back(call.substr(std::string("requestSendChatMessage ").size()));
        return texts;
    }
    // Every interprocess message is expected to go to the attended UI; a message to any other
    // process fails the EXPECT but its text is still returned, so the caller's checks on it still
    // run.
    std::vector<std::string> toWindow() const
    {
        std::vector<std::string> texts;
        for (auto const& [to, text] : ipc.sent) {
            EXPECT_EQ(to, ApplicationType::AttendedUi);
            texts.push_back(text);
        }
        return texts;
    }
    // The log capture is not consulted, so a command that only logs, such as an unknown one, still
    // counts as untouched.
    bool untouched() const { return session.calls.empty() && ipc.sent.empty() && rc.empty() && files.preparations.empty(); }
    // Empties the four recorders between the rows of a table; the parameters and the log capture
    // keep what earlier rows left in them.
    void clear()
    {
        session.calls.clear();
        ipc.sent.clear();
        rc.clear();
        files.preparations.clear();
    }
};

// Holding the capture in its own base lets it be listed before DiagnosticsWorld, and bases are
// constructed in the order they are listed.
struct WithLog {
    fixtures::LogCapture log;
};

// The capture comes first, so that it sees the Diagnostics logger.
class DiagnosticsTest : public ::testing::Test, protected WithLog, protected DiagnosticsWorld {};

TEST_F(DiagnosticsTest, OnlyTheTechniciansLiveMessagesThatBeginWithTheCommandPrefixAreCommands)
{
    struct Case {
        const char* text;
        bool history;
        bool runsHelp;
    };
    // Only the answer is checked for the rows that run help; every other row must leave all four
    // recorders empty.
    const Case cases[] = {
        {"/diag help", false, true},
        {"/diag  help", false, true},       // words are split at every space
        {"/diag help\t", false, true},      // and trimmed
        {"/diag help", true, false},        // a replay of the chat history
        {"/diaghelp", false, false},
        {" /diag help", false, false},
        {"/Diag help", false, false},
        {"/diag", false, false},
        {"/diag ", false, false},
        {"/diag    ", false, false},
        {"/diag HELP", false, false},       // names are case-sensitive
        {"help", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        clear();
        say(c.text, c.history);
        // Help is the only command here that answers by chat, so any answer means it ran.
        EXPECT_EQ(!answers().empty(), c.runsHelp);
        if (!c.runsHelp)
            EXPECT_TRUE(untouched());
    }
}

TEST_F(DiagnosticsTest, AnUnknownCommandIsLoggedAndNotAnswered)
{
    // Only the first word, the command name, is reported as unknown; the rest of the text shows up
    // only in the request log line.
    say("/diag HELP me");
    say("/diag sim_crash");
    EXPECT_TRUE(untouched());
    EXPECT_TRUE(log.has("Diagnostics", "debug", "unknown command: 'HELP'"));
    EXPECT_TRUE(log.has("Diagnostics", "debug", "unknown command: 'sim_crash'"));
    EXPECT_TRUE(log.has("Diagnostics", "debug", "diagnostics request received: '/diag HELP me'"));
}

TEST(DiagnosticsWords, AreSplitAtSpacesAndTrimmedOfWhiteSpace)
{
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // Pieces left empty by runs of spaces are dropped, but a piece that trims down to nothing is
    // kept: "a \t b" splits at the spaces into "a", "\t" and "b", and the tab then trims to "".
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"set_param a b", {"set_param", "a", "b"}},
        {"  set_param   a  ", {"set_param", "a"}},
        {"a\tb c", {"a\tb", "c"}},          // only the space separates
        {"\ta\r\n b", {"a", "b"}},
        {"a \t b", {"a", "", "b"}},         // white space alone is an empty word
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Diagnostics::tokenize(c.text), c.words);
    }
}

TEST_F(DiagnosticsTest, HelpListsTheListedCommandsInByteOrder)
{
    // Only these seventeen names appear, although the tables below run many more commands; "?"
    // sorts first and each "_off" name follows the name it extends.
    const Calls listed = {"/diag ?",
                          "/diag event_filter_mm",
                          "/diag event_filter_mm_off",
                          "/diag event_mask_keys",
                          "/diag event_mask_keys_off",
                          "/diag event_playback",
                          "/diag event_playback_off",
                          "/diag get_applet_version",
                          "/diag get_log_level",
                          "/diag get_param",
                          "/diag help",
                          "/diag list_params",
                          "/diag logupload",
                          "/diag reboot",
                          "/diag set_log_level",
                          "/diag set_param",
                          "/diag set_safe_mode_timeout"};
    // "?" works the same as help, and words after the command name are ignored.
    for (const char* text : {"/diag help", "/diag ?", "/diag help me"}) {
        SCOPED_TRACE(text);
        clear();
        say(text);
        EXPECT_EQ(answers(), listed);
        // Each listed line is one chat call, so equal counts mean help made no other call.
        EXPECT_EQ(session.calls.size(), listed.size()) << "help does nothing but answer";
    }
}

TEST_F(DiagnosticsTest, AWrongArgumentIsAnsweredAndChangesNothing)
{
    struct Case {
        const char* text;
        const char* answer;
    };
    // Answers echo the parameter key as typed. The refusal of protected keys ignores case, unlike
    // command names. A level word must parse whole ("3x" fails) and fall between 0 and 5. Reboot
    // modes are case-sensitive. Video settings take two or five numbers, and any other count or a
    // non-number gets the usage line. The cursor takes one number from 0 to 1, and NaN is
    // rejected. A word of only white space counts as a missing argument.
    const Case cases[] = {
        {"/diag set_log_level", "set_log_level, invalid arguments"},
        {"/diag set_log_level high", "set_log_level, unable to parse"},
        {"/diag set_log_level 3x", "set_log_level, unable to parse"},
        {"/diag set_log_level 6", "set_log_level, invalid value"},
        {"/diag set_log_level -1", "set_log_level, invalid value"},
        {"/diag get_param", "get_param invalid arguments"},
        {"/diag get_param Missing", "get_param no value for key"},
        {"/diag set_param LogLevel", "set_param invalid arguments"},
        // The customer's consent and the secrets are out of the technician's reach.
        {"/diag set_param FileBrowserPermission 1",
         "set_param refused: FileBrowserPermission holds a secret or the customer's consent"},
        {"/diag set_param filebrowserpermission 1",
         "set_param refused: filebrowserpermission holds a secret or the customer's consent"},
        {"/diag set_param CustomerPausedScreenSharing 0",
         "set_param refused: CustomerPausedScreenSharing holds a secret or the customer's consent"},
        {"/diag get_param FileBrowserPermission",
         "get_param refused: FileBrowserPermission holds a secret or the customer's consent"},
        {"/diag get_param Salt", "get_param refused: Salt holds a secret or the customer's consent"},
        {"/diag set_param Encrypted {}", "set_param refused: Encrypted holds a secret or the customer's consent"},
        {"/diag get_param Password", "get_param refused: Password holds a secret or the customer's consent"},
        {"/diag set_param Password swordfish",
         "set_param refused: Password holds a secret or the customer's consent"},
        {"/diag set_safe_mode_timeout", "Missing argument, usage: set_safe_mode_timeout [minutes]"},
        {"/diag heartbeat_settings 1000", "heartbeat_settings invalid arguments"},
        {"/diag heartbeat_settings 1000 soon", "heartbeat_settings, unable to parse"},
        {"/diag datachannel_ping_settings 5", "datachannel_ping_settings invalid arguments"},
        {"/diag datachannel_ping_settings x 5", "datachannel_ping_settings, unable to parse"},
        {"/diag reboot", "Missing argument, usage: reboot [normal|forced|safe]"},
        {"/diag reboot Normal", "Missing argument, usage: reboot [normal|forced|safe]"},
        {"/diag reboot now", "Missing argument, usage: reboot [normal|forced|safe]"},
        {"/diag set_video_bandwidth_estimate 100", "set_video_bandwidth_estimate invalid arguments"},
        {"/diag set_video_bandwidth_estimate 100 lots", "set_video_bandwidth_estimate, unable to parse"},
        {"/diag set_video_max_quantization", "set_video_max_quantization invalid arguments"},
        {"/diag set_video_max_quantization 4.5", "set_video_max_quantization, unable to parse"},
        {"/diag sim_mainthread_stuck", "Missing argument: time in seconds for how long the applet needs to be stuck"},
        {"/diag sim_mainthread_stuck long", "sim_mainthread_stuck, unable to parse"},
        {"/diag set_jingle_log_level", "set_jingle_loglevel invalid arguments"},
        {"/diag set_jingle_log_level 33", "set_jingle_loglevel, unable to parse"},
        {"/diag set_video_settings", "/diag set_video_settings <bandwidth in kbps> [<max width> <max height>]"},
        {"/diag set_video_settings 100", "/diag set_video_settings <bandwidth in kbps> [<max width> <max height>]"},
        {"/diag set_video_settings 100 200 1280", "/diag set_video_settings <bandwidth in kbps> [<max width> <max height>]"},
        {"/diag set_video_settings 100 x", "/diag set_video_settings <bandwidth in kbps> [<max width> <max height>]"},
        {"/diag set_video_settings 100 200 1280 tall", "/diag set_video_settings <bandwidth in kbps> [<max width> <max height>]"},
        {"/diag set_cursor", "/diag set_cursor <transparency>"},
        {"/diag set_cursor 1.5", "/diag set_cursor <transparency>"},
        {"/diag set_cursor -0.1", "/diag set_cursor <transparency>"},
        {"/diag set_cursor 0.5 1", "/diag set_cursor <transparency>"},
        {"/diag set_cursor half", "/diag set_cursor <transparency>"},
        {"/diag set_cursor nan", "/diag set_cursor <transparency>"},
        {"/diag change_desktop_session two", "change_desktop_session, unable to parse"},
        {"/diag set_autologin", "Missing argument, usage: set_autologin [0|1]"},
        {"/diag set_autologin -1", "Missing argument, usage: set_autologin [0|1]"},
        {"/diag set_autologin 2", "Missing argument, usage: set_autologin [0|1]"},
        {"/diag set_autologin yes", "Missing argument, usage: set_autologin [0|1]"},
        {"/diag set_autologin \t", "Missing argument, usage: set_autologin [0|1]"},
    };
    // Taken once before the loop, so a refused or malformed set_param in any row that changed a
    // value would show up in every later row.
    const auto before = params.values();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        clear();
        say(c.text);
        // Exactly one call, the chat answer: an error never goes on to call the session
        // controller.
        EXPECT_EQ(session.calls, Calls{std::string("requestSendChatMessage ") + c.answer});
        EXPECT_TRUE(ipc.sent.empty());
        EXPECT_TRUE(rc.empty());
        EXPECT_EQ(params.values(), before);
    }
}

TEST_F(DiagnosticsTest, SomeCommandsEndSilently)
{
    // A safe-mode timeout of 0 (which an unparsable word also gives), a stuck time of zero or
    // less, and a desktop-session or input-logging request without exactly one number all end
    // without an answer or a message.
    const char* silent[] = {
        "/diag set_safe_mode_timeout 0",
        "/diag set_safe_mode_timeout soon", // reads as 0
        "/diag sim_mainthread_stuck 0",
        "/diag sim_mainthread_stuck -3",
        "/diag change_desktop_session",
        "/diag change_desktop_session 1 2",
        "/diag agent_input_logging",
        "/diag agent_input_logging on",
    };
    // The observer catches anything the Diagnostics sends to session clients, such as a safe-mode
    // timeout; untouched() does not look at observers.
    servicetest::RecordingClient observer;
    session.addObserver(&observer);
    const auto before = params.values();
    for (const char* text : silent) {
        SCOPED_TRACE(text);
        clear();
        say(text);
        EXPECT_TRUE(untouched());
        EXPECT_EQ(params.values(), before);
    }
    session.removeObserver(&observer);
    // The observer heard only the chat messages themselves.
    for (auto const& line : observer.heard)
        EXPECT_EQ(line.rfind("chat ", 0), 0u) << line;
}

TEST_F(DiagnosticsTest, CommandsForTheSessionControllerCallIt)
{
    struct Case {
        const char* text;
        Calls calls;
    };
    // A leading '+' parses and extra words are ignored. Reboot modes map to 0, 1 and 2 in the
    // order normal, forced, safe. "0001" and "+1" both enable autologin, and "-0" disables it. The
    // second autologin argument is always 0 in these rows. The desktop-session id query is
    // answered by chat rather than passed on.
    const Case cases[] = {
        {"/diag heartbeat_settings 3000 9000", {"setHeartbeatSettings 3000 9000"}},
        {"/diag heartbeat_settings +3000 9000 extra", {"setHeartbeatSettings 3000 9000"}},
        {"/diag reboot normal", {"onRebootRequestRecieved 0"}},
        {"/diag reboot forced", {"onRebootRequestRecieved 1"}},
        {"/diag reboot safe now", {"onRebootRequestRecieved 2"}},
        {"/diag set_autologin 1", {"onSetAutoLoginReceived 1 0"}},
        {"/diag set_autologin 0001", {"onSetAutoLoginReceived 1 0"}},
        {"/diag set_autologin +1", {"onSetAutoLoginReceived 1 0"}},
        {"/diag set_autologin 0", {"onSetAutoLoginReceived 0 0"}},
        {"/diag set_autologin -0", {"onSetAutoLoginReceived 0 0"}},
        {"/diag set_cursor 0", {"simulateSetCursor 0"}},
        {"/diag set_cursor 1", {"simulateSetCursor 1"}},
        {"/diag set_cursor 0.25", {"simulateSetCursor 0.25"}},
        {"/diag sim_be_lost", {"simulateBackendHostShutdown"}},
        {"/diag delayed_login_request", {"simulateLoginRequest"}},
        {"/diag change_desktop_session 7", {"requestChangeDesktopSession 7"}},
        {"/diag get_desktop_session_ids", {"requestSendChatMessage Windows only query"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        clear();
        say(c.text);
        EXPECT_EQ(session.calls, c.calls);
        EXPECT_TRUE(ipc.sent.empty());
        EXPECT_TRUE(rc.empty());
    }
}

TEST_F(DiagnosticsTest, DiagnosticMessagesGoToTheProcessTheyAreFor)
{
    using Check = std::function<bool(std::string const&)>;
    struct Case {
        const char* text;
        bool toWindow; // else to the remote-control process
        Check check;
    };
    // The argument object only supplies its type through decltype; the check asks nothing but
    // whether the text decodes to that DiagCommand alternative.
    const auto has = [](auto alternative) {
        return Check([](std::string const& text) { return diagCommand<decltype(alternative)>(text).has_value(); });
    };
    // The same crash alternative goes to the window for sim_crash_ui and to the remote-control
    // process for sim_crash_rc, so only the destination tells them apart. value_or is given the
    // opposite of the expected flag, so a missing command fails the check. Any nonzero number, -4
    // included, enables input logging, and a negative bandwidth maximum is passed on unchanged.
    const Case cases[] = {
        {"/diag sim_crash_ui", true, has(ipc::SimulateCrash{})},
        {"/diag sim_crash_rc", false, has(ipc::SimulateCrash{})},
        {"/diag sim_broken_datachannel", false, has(ipc::SimulateBrokenDataChannel{})},
        {"/diag media_fatal_error", false, has(ipc::SimulateMediaSessionError{})},
        {"/diag sim_screen_capture_error", false, has(ipc::SimulateScreenCaptureError{})},
        {"/diag use_screen_server", false, has(ipc::UseScreenServer{})},
        {"/diag use_desktop_duplication", false, has(ipc::UseDesktopDuplicaton{})},
        {"/diag agent_input_logging 0", false,
         [](std::string const& text) { return diagCommand<ipc::AgentInputLogging>(text).value_or(ipc::AgentInputLogging{!false}).enable == false; }},
        {"/diag agent_input_logging -4", false,
         [](std::string const& text) { return diagCommand<ipc::AgentInputLogging>(text).value_or(ipc::AgentInputLogging{!true}).enable == true; }},
        {"/diag set_video_bandwidth_estimate 300 -1", false,
         [](std::string const& text) {
             const auto request = diagCommand<ipc::VideoBandwidthEstimateRequest>(text);
             return request && request->minKbps == 300 && request->maxKbps == -1;
         }},
        {"/diag set_video_max_quantization 40", false,
         [](std::string const& text) { return diagCommand<ipc::VideoMaxQuantizationRequest>(text).value_or(ipc::VideoMaxQuantizationRequest{}).maxQp == 40; }},
        {"/diag disable_wallpaper", false,
         [](std::string const& text) {
             // The wallpaper command is looked up as its own message type, not as a DiagCommand
             // alternative, so diagCommand cannot be used here.
             const auto message = ipc::IpcMessage::FromString(text);
             auto const* command = message.get<ipc::WallpaperToggleCommand>();
             return command && command->command == ipc::WallpaperToggleCommand::Command::Disable;
         }},
        {"/diag restore_wallpaper", false,
         [](std::string const& text) {
             const auto message = ipc::IpcMessage::FromString(text);
             auto const* command = message.get<ipc::WallpaperToggleCommand>();
             return command && command->command == ipc::WallpaperToggleCommand::Command::Restore;
         }},
        {"/diag set_video_settings 100 2000", false,
         [](std::string const& text) {
             const auto message = ipc::IpcMessage::FromString(text);
             auto const* settings = message.get<ipc::SetVideoSettings>();
             // With two numbers only the bandwidth is set; with five, the third and fourth fill
             // the resolution, and fps still stays empty.
             return settings && settings->bandwidth && settings->bandwidth->minBandwidthInKbps == 100 &&
                    settings->bandwidth->maxBandwidthInKbps == 2000 && !settings->resolution && !settings->level &&
                    !settings->fps;
         }},
        {"/diag set_video_settings 100 2000 1280 720 30", false,
         [](std::string const& text) {
             const auto message = ipc::IpcMessage::FromString(text);
             auto const* settings = message.get<ipc::SetVideoSettings>();
             return settings && settings->bandwidth && settings->bandwidth->maxBandwidthInKbps == 2000 &&
                    settings->resolution && settings->resolution->width == 1280 &&
                    settings->resolution->height == 720 && !settings->fps;
         }},
    };
    const auto before = params.values();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        clear();
        say(c.text);
        EXPECT_TRUE(session.calls.empty());
        // Copies out the channel this row expects; the other channel must stay empty.
        const auto sent = c.toWindow ? toWindow() : rc;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(c.check(sent[0])) << sent[0];
        EXPECT_TRUE((c.toWindow ? rc : toWindow()).empty());
        EXPECT_EQ(params.values(), before);
    }
}

TEST_F(DiagnosticsTest, PingSettingsAreKeptAndSentToRemoteControl)
{
    // The ping settings reach both the session controller and the remote-control process, in that
    // one command.
    say("/diag datachannel_ping_settings 1500 6000");
    EXPECT_EQ(session.calls, Calls{"setDataChannelPingSettings 1500 6000"});
    ASSERT_EQ(rc.size(), 1u);
    const auto settings = diagCommand<ipc::DataChannelPingSettings>(rc[0]);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->period, 1500u);
    EXPECT_EQ(settings->timeout, 6000u);
}

TEST_F(DiagnosticsTest, PlaybackSwitchesAreKeptAndSentToRemoteControl)
{
    struct Case {
        const char* text;
        const char* key;
        bool enable;
        std::function<std::optional<bool>(std::string const&)> sent;
    };
    // Gives the alternative's enable flag, or nullopt when the text holds another message, so
    // comparing the result with a bool also fails on the wrong type.
    const auto enable = [](auto alternative) {
        return [](std::string const& text) -> std::optional<bool> {
            const auto command = diagCommand<decltype(alternative)>(text);
            return command ? std::optional<bool>(command->enable) : std::nullopt;
        };
    };
    const Case cases[] = {
        {"/diag event_playback", "EventPlaybackEnabled", true, enable(ipc::EventPlaybackEnabled{})},
        {"/diag event_playback_off", "EventPlaybackEnabled", false, enable(ipc::EventPlaybackEnabled{})},
        {"/diag event_filter_mm", "EventPlaybackFilterMousemoves", true, enable(ipc::EventPlaybackFilterMouseMoves{})},
        {"/diag event_filter_mm_off", "EventPlaybackFilterMousemoves", false,
         enable(ipc::EventPlaybackFilterMouseMoves{})},
        {"/diag event_mask_keys", "EventPlaybackMaskKeys", true, enable(ipc::EventPlaybackMaskKeys{})},
        {"/diag event_mask_keys_off", "EventPlaybackMaskKeys", false, enable(ipc::EventPlaybackMaskKeys{})},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        clear();
        say(c.text);
        // Each switch is kept as "1" or "0" under a key that differs from the command name, and a
        // command and its "_off" twin share one key.
        EXPECT_EQ(params.getValue(c.key, "<none>"), c.enable ? "1" : "0");
        ASSERT_EQ(rc.size(), 1u);
        EXPECT_EQ(c.sent(rc[0]), c.enable);
        EXPECT_TRUE(session.calls.empty());
        EXPECT_TRUE(ipc.sent.empty());
    }
}

TEST_F(DiagnosticsTest, ParametersAreListedReadAndWritten)
{
    // Stored directly, bypassing set_param, which would refuse this key.
    params.setValue("Password", "hunter2", false);

    say("/diag list_params");
    // Only key names are listed, comma-separated, and a protected key is named even though
    // get_param refuses to show its value.
    EXPECT_EQ(answers(), Calls{"list_params LogLevel, Password, SessionId"});

    clear();
    say("/diag get_param SessionId");
    EXPECT_EQ(answers(), (Calls{"get_param SessionId == s-1"}));

    clear();
    say("/diag set_param Color blue green"); // the third word is ignored
    EXPECT_EQ(params.getValue("Color", "<none>"), "blue");
    // The answer repeats the value as it was stored.
    EXPECT_EQ(answers(), (Calls{"set_param Color == blue"}));
    EXPECT_TRUE(ipc.sent.empty());
    EXPECT_TRUE(rc.empty());
}

TEST_F(DiagnosticsTest, AParameterNoLayerAcceptsShowsWhatAReadGives)
{
    // The third constructor argument makes this layer keep its value through a write, going by the
    // test name.
    MapLayer refusing(common::IParams::AccessLevel::ReadWrite, {{"Color", "red"}}, true);
    // A second object on the same session controller, with an empty remote-control callback; both
    // hear every chat message.
    Diagnostics other(session, refusing, ipc, {}, files, common::ILogger::create("Diagnostics"), logs.path());
    say("/diag set_param Color blue");
    // Both objects listen; each answers from its own parameters.
    EXPECT_TRUE(session.called("requestSendChatMessage set_param Color == red"));
    EXPECT_TRUE(session.called("requestSendChatMessage set_param Color == blue"));
}

TEST_F(DiagnosticsTest, TheSafeModeTimeoutReachesEveryObserver)
{
    servicetest::RecordingClient first;
    servicetest::RecordingClient second;
    session.addObserver(&first);
    session.addObserver(&second);
    say("/diag set_safe_mode_timeout 15");
    // A negative timeout is passed on as given, not rejected.
    say("/diag set_safe_mode_timeout -5");
    for (auto const* observer : {&first, &second}) {
        EXPECT_TRUE(observer->has("safe mode timeout 15 min"));
        EXPECT_TRUE(observer->has("safe mode timeout -5 min"));
    }
    session.removeObserver(&first);
    session.removeObserver(&second);
    // The timeout went only to observers: nothing reached the session calls, the interprocess
    // server, the callback or the file manager.
    EXPECT_TRUE(untouched());
}

TEST_F(DiagnosticsTest, EnablingTheChatKeepsTheSwitchAndRestartsTheWindow)
{
    say("/diag enable_chat");
    // The switch is stored as "1", and the window is then restarted by being sent a simulated
    // crash.
    EXPECT_EQ(params.getValue("ChatEnabled", "<none>"), "1");
    const auto window = toWindow();
    ASSERT_EQ(window.size(), 1u);
    EXPECT_TRUE(diagCommand<ipc::SimulateCrash>(window[0]));
    EXPECT_TRUE(rc.empty());
}

TEST_F(DiagnosticsTest, TheJingleLevelIsTheCodeOfItsCharacter)
{
    say("/diag set_jingle_log_level 3");
    ASSERT_EQ(rc.size(), 1u);
    // The level sent is the character code of the typed digit '3', while the parameter and the
    // answer keep the digit itself.
    EXPECT_EQ(diagCommand<ipc::SetJingleLogLevel>(rc[0])->level, 51);
    EXPECT_EQ(params.getValue("JingleLogLevel", "<none>"), "3");
    EXPECT_EQ(answers(), Calls{"set_jingle_log_level == 3"});
}

TEST_F(DiagnosticsTest, LevelsAndVersionAreAnswered)
{
    // The expected answer is the numeric level of a logger made under the same name.
    auto logger = common::ILogger::create("Diagnostics");
    say("/diag get_log_level");
    say("/diag get_applet_version");
    // Answers come back in the order the commands were given.
    EXPECT_EQ(answers(), (Calls{"get_log_level == " + std::to_string(static_cast<int>(logger->getLevel())),
                                "applet_version == " + std::string(common::util::programVersion())}));
}

TEST_F(DiagnosticsTest, LogLinesForTheLoggerAndEveryLevel)
{
    say("/diag sim_crash_logger");
    EXPECT_TRUE(log.has("Diagnostics", "debug", "LOGGERPROCESS: SIMULATE LOGGER PROCESS CRASH"));
    say("/diag test_log_levels");
    for (auto const& [level, text] : std::vector<std::pair<const char*, const char*>>{
             {"debug", "Debug Log Level Test Message"},
             {"info", "Info Log Level Test Message"},
             {"warning", "Warning Log Level Test Message"},
             {"error", "Error Log Level Test Message"},
             {"critical", "Fatal Log Level Test Message"}})
        EXPECT_TRUE(log.has("Diagnostics", level, text)) << text;
    // These commands only log, so none of the recorders is touched.
    EXPECT_TRUE(untouched());
}

TEST_F(DiagnosticsTest, LogUploadOffersEveryLogFileAsATransfer)
{
    // Only exact ".log" names count: "Old.LOG", "Attended.log.1" and "notes.txt" are left out.
    for (const char* name : {"Attended.log", "RemoteControl.log", "Old.LOG", "Attended.log.1", "notes.txt"})
        fixtures::writeFile(logs / name, "x");
    fs::create_directory(logs / "archive");
    // A file in a subfolder is not offered, so the folder is not searched recursively.
    fixtures::writeFile(logs / "archive" / "Deep.log", "x");
    // What another user can plant in the folder open to all: a link to a
    // file only the service may read, a folder, and (as root) a file of
    // another user's.
    fixtures::writeFile(logs / "secret", "x");
    fs::create_symlink(logs / "secret", logs / "Planted.log");
    fs::create_directory(logs / "Folder.log");
    // The ownership case needs root to change the owner, so elsewhere it is skipped.
    if (::geteuid() == 0) {
        fixtures::writeFile(logs / "Stranger.log", "x");
        ASSERT_EQ(::chown((logs / "Stranger.log").c_str(), 65534, 65534), 0);
    }

    say("/diag logupload");
    std::set<std::string> offered;
    for (auto const& preparation : files.preparations) {
        offered.insert(fs::path(preparation.path).filename().string());
        // Each offer points straight into the log folder with the log-upload transfer type.
        EXPECT_EQ(fs::path(preparation.path).parent_path(), logs.path());
        EXPECT_EQ(preparation.type, common::TransferType::LogUpload);
    }
    EXPECT_EQ(offered, (std::set<std::string>{"Attended.log", "RemoteControl.log"}));
    EXPECT_TRUE(session.calls.empty()) << "the technician hears of a file once it is recorded";

    // The file manager's record goes to the technician.
    for (auto& preparation : files.preparations) {
        common::FileTransferInfo info;
        info.guid = "guid-" + fs::path(preparation.path).stem().string();
        info.path = preparation.path;
        info.transferType = preparation.type;
        preparation.callback(info);
    }
    ASSERT_EQ(session.transfersSent.size(), 2u);
    std::set<std::string> guids;
    for (auto const& info : session.transfersSent)
        guids.insert(info.guid);
    EXPECT_EQ(guids, (std::set<std::string>{"guid-Attended", "guid-RemoteControl"}));
}

TEST_F(DiagnosticsTest, LogUploadWithoutLogFilesDoesNothing)
{
    // An upper-case extension is not a log file, so nothing is offered.
    fixtures::writeFile(logs / "Attended.LOG", "x");
    say("/diag logupload");
    EXPECT_TRUE(untouched());

    // A separate session controller, so the fixture's own Diagnostics does not also react to this
    // logupload.
    servicetest::FakeSessionController elsewhere;
    Diagnostics missing(elsewhere, params, ipc, {}, files, common::ILogger::create("Diagnostics"),
                        logs / "missing");
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(missing.getLogFiles().empty());
    elsewhere.notify(&ISessionControllerClient::onSessionControllerChatMessageReceived, std::string("/diag logupload"),
                     false);
    EXPECT_TRUE(files.preparations.empty());
}

TEST_F(DiagnosticsTest, AStuckMainThreadWaitsTheGivenSeconds)
{
    // The wait happens inside the chat handler, so say() returns only after it ends; a steady
    // clock keeps the measurement free of wall-clock changes.
    const auto start = std::chrono::steady_clock::now();
    say("/diag sim_mainthread_stuck 1");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(untouched());
}

TEST_F(DiagnosticsTest, AfterItIsGoneNoMessageIsACommand)
{
    // Destroying the object must take it off the session controller, or the notify below would
    // reach a dead listener.
    diagnostics.reset();
    say("/diag help");
    EXPECT_TRUE(untouched());
}

TEST(DiagnosticsCrash, TheServiceCrashIsARealFatalSignal)
{
    // The threadsafe style starts the child as a new run of the test binary, so the crash cannot
    // harm the parent's state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DiagnosticsWorld world;
            world.say("/diag sim_crash_service");
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

// The file sink's level is the process log manager's: a manager with a file
// sink stands in for the service's.
TEST(DiagnosticsLogLevel, SettingItReachesTheFileSinkTheParametersAndBothProcesses)
{
    fixtures::TempDir dir;
    common::SinkFactories factories;
    factories.push_back(std::make_unique<common::SpdlogSinkFactory<common::SinkType::File>>(dir / "Attended.log"));
    // The manager's file sink is the one whose level the command changes.
    auto owned = common::SpdlogLogManager::create("Attended", "/opt/app", ApplicationType::Attended, factories);
    // The raw pointer stays valid while the singleton owns the manager, which lasts until the
    // reset below.
    auto* manager = owned.get();
    common::ILogManager::setSingletonInstance(std::move(owned));
    {
        // The world lives in an inner scope so its Diagnostics is destroyed before the singleton
        // is cleared.
        DiagnosticsWorld world;
        world.say("/diag set_log_level 4");
        EXPECT_EQ(world.answers(), Calls{"set_log_level == 4"});
        // Level 4 becomes the error level both on the file sink and in the SetLogLevel messages
        // sent to the window and the remote-control process.
        EXPECT_EQ(manager->sink(common::SinkType::File)->level(), spdlog::level::err);
        EXPECT_EQ(world.params.getValue("LogLevel", "<none>"), "4");
        const auto window = world.toWindow();
        ASSERT_EQ(window.size(), 1u);
        ASSERT_EQ(world.rc.size(), 1u);
        for (auto const& text : {window[0], world.rc[0]}) {
            const auto level = diagCommand<ipc::SetLogLevel>(text);
            ASSERT_TRUE(level) << text;
            EXPECT_EQ(level->level, common::LogLevel::error);
        }
        // The component logger's own level is another matter.
        world.clear();
        // "+0" parses as 0, which sets the sink to trace, and the answer reports the plain 0.
        world.say("/diag set_log_level +0");
        EXPECT_EQ(manager->sink(common::SinkType::File)->level(), spdlog::level::trace);
        EXPECT_EQ(world.answers(), Calls{"set_log_level == 0"});
    }
    // Clearing the singleton and spdlog's registry keeps this manager and its loggers out of later
    // tests.
    common::ILogManager::setSingletonInstance(nullptr);
    spdlog::drop_all();
}

} // namespace
} // namespace corvale::service
