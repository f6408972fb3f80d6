// What the service reports while a session runs: each request becomes the
// message the backend reads, in the states that handle it; fatal errors,
// elevation, results with their completions, the customer's screen sharing,
// file transfers, machine figures and the chat history.

#include <thread>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "session_controller_reading_test_support.h"
#include "systeminfo/system_parameters.h"

namespace corvale::service::testing_support {
namespace {

using interprocess::ipcmessages::FatalError;
using interprocess::ipcmessages::ScreenShare;
using Outbound = SessionControllerReadingFixture;

// Each case runs twice: first in the joined state, then again after pickUp(). A case with
// inConnected false must send nothing and log exactly one "drop event" warning on the first pass.
// Every case must produce exactly its sent and heard lists on the second pass.
TEST_F(Outbound, EachReportIsSentInTheStatesThatHandleIt)
{
    // A request paired with what it must produce: sent is the ordered list of outbound message
    // summaries, and heard is what the client observer records.
    struct Case {
        const char* name;
        std::function<void(ISessionController&)> request;
        std::vector<std::string> sent;
        std::vector<std::string> heard{};
        bool inConnected = true; // also handled before a technician picked up
    };
    // Holds one entry at key 3, which is why the expected summary reports sessions=1.
    ISessionController::DesktopSessions sessions;
    sessions[3] = common::DesktopSessionInfo{};
    // The cases show translation as well as forwarding. AutologonEvent{1} leaves as event=2, while
    // AutologonEvent{7} has no mapping and sends nothing in either state. A force paste sends no
    // message and is only heard by the client. The wide-string credentials arrive as narrow text
    // with the non-ASCII character kept.
    const std::vector<Case> cases = {
        {"media answer", [](auto& c) { c.requestSendMediaMessage("answer-1"); },
         {R"(session command MediaAnswer message="answer-1" sessionId="session-1")"}},
        {"media reset", [](auto& c) { c.requestSendResetMediaConnection(); },
         {"customer event ResetMediaConnection"}},
        {"log sending failed", [](auto& c) { c.onLoggerProcessErrorOccured("queue full"); },
         {R"(customer event NativeComponentFailure failureType=1 message="queue full")"}},
        {"input failure", [](auto& c) { c.requestSendInputFail(true); }, {"customer event RcStateChange Paused reason=0"}},
        {"input failure ends", [](auto& c) { c.requestSendInputFail(false); }, {"customer event RcStateChange Active"}},
        {"minimised window", [](auto& c) { c.onRdpMinimized(); }, {"customer event RcStateChange Paused reason=4"}},
        {"end-user input", [](auto& c) { c.onEndUserInputToggled(true); },
         {"customer event EndUserInputToggled enabled=true"}},
        {"desktop sessions", [&](auto& c) { c.onDesktopSessionsChanged(sessions); },
         // No active desktop session is known yet.
         {"customer event DesktopSessionsChanged sessions=1 activeSessionId=18446744073709551615"}},
        {"chat line", [](auto& c) { c.requestSendChatMessage("hello"); },
         {R"(session command SendChatMessage message="hello" sessionId="session-1")"}, {}, false},
        {"customer controlling", [](auto& c) { c.onCustomerControllingAction(true); },
         {"customer event RcStateChange Paused reason=2"}, {}, false},
        {"pause reset", [](auto& c) { c.resetRcPause(); }, {"customer event RcStateChange Active"}, {"reset rc pause"},
         false},
        {"clipboard", [](auto& c) { c.onClipboardTextChanged("copied"); },
         {R"(customer event ClipboardTextChanged text="copied")"}, {}, false},
        {"force paste", [](auto& c) { c.requestForcePasteEvent(); }, {}, {"force paste"}, false},
        {"autologon", [](auto& c) { c.requestSendAutologonEvent(AutologonEvent{1}); },
         {"customer event AutologonEvent event=2"}, {}, false},
        {"autologon without mapping", [](auto& c) { c.requestSendAutologonEvent(AutologonEvent{7}); }, {}, {}, false},
        {"stored credentials", [](auto& c) { c.requestSendH7MV4AutoLoginAvailable(L"ann", L"p\u00e4ss"); },
         {R"(customer event H7MV4AutoLoginAvailable firstText="ann" secondText="päss")"}, {}, false},
        {"no stored credentials", [](auto& c) { c.requestSendH7MV4AutoLoginUnavailable(); },
         {"customer event H7MV4AutoLoginUnavailable"}, {}, false},
        {"processor load", [](auto& c) { c.requestSendProcessorUsage(12.5); },
         {R"(customer event SystemInfo json="{"data":{"usage":12.5,"$":"ProcessorUsage"}}")"}, {}, false},
        {"file cancelled", [](auto& c) { c.onFileSendCancelled("guid-2"); },
         {R"(session command Cancelled fileGuid="guid-2" source=0 sessionId="session-1")"}, {}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the joined state, so the first pass tests the state before a
        // technician picked up.
        joined();
        c.request(*controller);
        // Effects are checked only after settle(), because work such as the record update in the
        // download test below happens in a queued task.
        settle();
        // Before pickup, a case not handled in that state must leave no message and nothing heard.
        EXPECT_EQ(connection->sentSummaries(), c.inConnected ? c.sent : std::vector<std::string>{});
        EXPECT_EQ(client.heard, c.inConnected ? c.heard : std::vector<std::string>{});
        if (!c.inConnected) {
            // A request dropped in the joined state logs one warning, not one per attempt.
            EXPECT_EQ(logged("warning", "drop event"), 1U);
        }

        pickUp();
        // Clears what the first pass recorded, so the exact comparisons below see only the second
        // request's output.
        forget();
        c.request(*controller);
        settle();
        EXPECT_EQ(connection->sentSummaries(), c.sent);
        EXPECT_EQ(client.heard, c.heard);
    }
}

// Each case checks three things: one SessionController error record whose tag depends on the type
// and on whether the join happened, the NativeComponentFailure messages sent, and whether
// observers hear a stop. A stop is heard only for actions that end the session.
TEST_F(Outbound, AFatalErrorIsCountedSentAndMayStopTheSession)
{
    struct Case {
        const char* name;
        bool join;
        FatalError error;
        std::string record;
        std::vector<std::string> sent;
        std::string stop; // the stop reason the observers hear, or empty
    };
    // Builds an error with message "boom". Component is passed as a plain integer so values
    // outside the named enumerators can be tried: 0 is logged as "RemoteControl", while 3 in the
    // init-failure case is logged as "Unknown".
    const auto error = [](FatalError::Type type, FatalError::RequiredAction action, std::int32_t component = 0) {
        FatalError e;
        e.type = type;
        e.requiredAction = action;
        e.component = static_cast<FatalError::Component>(component);
        e.message = "boom";
        return e;
    };
    // Only DataChannelConnectionLost depends on the join. Before it, the error is tagged
    // health-network-error and nothing is sent; after it, the error is tagged
    // health-fatal-error-picked-up and sent with failureType=4. InitFailed before the join is
    // still sent and stops the session. Type 9 with action 5 is logged as Unknown and sends no
    // failure.
    const std::vector<Case> cases = {
        {"a lost data channel before the join is the network's", false,
         error(FatalError::Type::DataChannelConnectionLost, FatalError::RequiredAction::Nothing),
         R"(tag=health-network-error, component="RemoteControl", message="boom", requiredAction="Nothing", type="DataChannelConnectionLost")",
         {}, ""},
        {"a lost data channel after the join is reported", true,
         error(FatalError::Type::DataChannelConnectionLost, FatalError::RequiredAction::Nothing),
         R"(tag=health-fatal-error-picked-up, component="RemoteControl", message="boom", requiredAction="Nothing", type="DataChannelConnectionLost")",
         {R"(customer event NativeComponentFailure failureType=4 message="boom")"}, ""},
        {"a restart stops with the remote control's failure", true,
         error(FatalError::Type::MediaSessionFailure, FatalError::RequiredAction::Restart),
         R"(tag=health-fatal-error-picked-up, component="RemoteControl", message="boom", requiredAction="Restart", type="MediaSessionFailure")",
         {R"(customer event NativeComponentFailure failureType=0 message="boom")"}, "disconnecting RcFailed"},
        {"an init failure before the join is the session's", false,
         error(FatalError::Type::InitFailed, FatalError::RequiredAction::StopSession, 3),
         R"(tag=health-fatal-error-picked-up, component="Unknown", message="boom", requiredAction="StopSession", type="InitFailed")",
         {R"(customer event NativeComponentFailure failureType=2 message="boom")"},
         "disconnecting CriticalErrorSessionCanNotBeRestored"},
        {"unknown values", true, error(static_cast<FatalError::Type>(9), static_cast<FatalError::RequiredAction>(5)),
         R"(tag=health-fatal-error-picked-up, component="RemoteControl", message="boom", requiredAction="Unknown", type="Unknown")",
         {}, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a newly made controller, because an earlier case may have stopped
        // its session.
        make();
        if (c.join) {
            join();
        } else {
            // Only starting the session, without join(), makes the error arrive before the join.
            controller->startSession();
            settle();
        }
        // Only messages caused by the error should be filtered below.
        forget();
        controller->onFatalErrorOccured(c.error);
        settle();
        EXPECT_EQ(log.count("SessionController", "error", c.record), 1U);
        std::vector<std::string> failures;
        // Only NativeComponentFailure summaries are compared, so any other message the error
        // causes does not affect the case.
        for (auto const& summary : connection->sentSummaries())
            if (summary.starts_with("customer event NativeComponentFailure"))
                failures.push_back(summary);
        EXPECT_EQ(failures, c.sent);
        if (c.stop.empty()) {
            // With no expected stop, no line starting with "disconnecting" may be heard at all.
            EXPECT_TRUE(std::none_of(client.heard.begin(), client.heard.end(),
                                     [](auto const& line) { return line.starts_with("disconnecting"); }));
        } else {
            EXPECT_TRUE(client.has(c.stop));
        }
    }
}

// Each status records its metrics and sends one ServiceElevationEvent. Of the listed statuses,
// only ElevationStarted leads to a RestartAsService disconnect, and only once the send completes,
// even if the write failed.
TEST_F(Outbound, TheServiceStatusIsCountedAndAStartedElevationEndsThisSession)
{
    using Status = ISessionController::ServiceStatus;
    struct Case {
        const char* name;
        Status status;
        std::vector<std::string> records;
        std::string sent;
    };
    // The flow id that each flow-tagged metric must carry.
    const std::string flow = R"(elevationFlowId="flow-1")";
    // A known reason records a flow-tagged metric, and a wrong-credentials or failed reason also
    // records a generic one. An unknown reason (8 for credentials, 4 for a failure) records only
    // the generic metric with reason "Unknown" and is sent as reason=0.
    const std::vector<Case> cases = {
        {"credentials needed", CredentialsNeeded{0}, {"tag=health-elevation-credentials-needed, " + flow},
         R"(customer event ServiceElevationEvent CredentialsNeeded reason=0 elevationFlowId="flow-1")"},
        {"wrong credentials", CredentialsNeeded{1},
         {"tag=health-elevation-username-or-password-incorrect, " + flow,
          R"(tag=health-service-mode-elevation-wrong-credentials, reason="UsernameOrPasswordIncorrect")"},
         R"(customer event ServiceElevationEvent CredentialsNeeded reason=1 elevationFlowId="flow-1")"},
        {"not an administrator", CredentialsNeeded{2},
         {"tag=health-elevation-not-admin-credentials-provided, " + flow,
          R"(tag=health-service-mode-elevation-wrong-credentials, reason="NotAdminCredentialsProvided")"},
         R"(customer event ServiceElevationEvent CredentialsNeeded reason=2 elevationFlowId="flow-1")"},
        {"credentials with an unknown reason", CredentialsNeeded{8},
         {R"(tag=health-service-mode-elevation-wrong-credentials, reason="Unknown")"},
         R"(customer event ServiceElevationEvent CredentialsNeeded reason=0 elevationFlowId="flow-1")"},
        {"waiting for the prompt", WaitingForCustomerToAcceptUAC{}, {"tag=health-elevation-waiting-for-accept, " + flow},
         R"(customer event ServiceElevationEvent WaitingForCustomerToAcceptUAC elevationFlowId="flow-1")"},
        {"declined", ElevationFailed{1},
         {"tag=health-elevation-uac-declined, " + flow,
          R"(tag=health-service-mode-elevation-failed, reason="CustomerDeclinedUac")"},
         R"(customer event ServiceElevationEvent ElevationFailed reason=1 elevationFlowId="flow-1")"},
        {"failed", ElevationFailed{0},
         {"tag=health-elevation-unknown-error, " + flow,
          R"(tag=health-service-mode-elevation-failed, reason="UnknownErrorOccured")"},
         R"(customer event ServiceElevationEvent ElevationFailed reason=0 elevationFlowId="flow-1")"},
        {"failed for an unknown reason", ElevationFailed{4},
         {R"(tag=health-service-mode-elevation-failed, reason="Unknown")"},
         R"(customer event ServiceElevationEvent ElevationFailed reason=0 elevationFlowId="flow-1")"},
        {"already elevated", AlreadyElevated{}, {"tag=health-elevation-already-elevated, " + flow},
         R"(customer event ServiceElevationEvent AlreadyElevated elevationFlowId="flow-1")"},
        {"started", ElevationStarted{}, {"tag=health-elevation-started, " + flow},
         R"(customer event ServiceElevationEvent ElevationStarted elevationFlowId="flow-1")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Picked up again for each case, so exactly one sent summary is expected per status.
        pickedUp();
        controller->requestSendServiceStatus(c.status);
        settle();
        for (auto const& record : c.records)
            EXPECT_TRUE(hasMetric(record)) << record;
        EXPECT_EQ(connection->sentSummaries(), std::vector<std::string>{c.sent});
        // The restart must not come before the status message has been handed over.
        EXPECT_FALSE(client.has("disconnecting RestartAsService")) << "not before the message is handed over";
        // Not written: the elevated service is on its way all the same.
        connection->completeSends(false);
        settle();
        // The status is logged through toString() after completion, once, whether or not the write
        // succeeded.
        EXPECT_EQ(logged("debug", "Service status sent: " + std::string(toString(c.status))), 1U);
        // Status is a std::variant. Only the ElevationStarted alternative ends this session, as
        // the table covers every other alternative.
        EXPECT_EQ(client.has("disconnecting RestartAsService"), std::holds_alternative<ElevationStarted>(c.status));
    }
}

// Each result logs an info line when requested and sends one message. When the send completes, it
// logs the debug "arrived" line on success or the error "lost" line on failure. Both outcomes are
// run for every case.
TEST_F(Outbound, ResultsForTheTechnicianLogWhetherTheyArrived)
{
    struct Case {
        const char* name;
        std::function<void(ISessionController&)> request;
        std::string info;
        std::string sent;
        std::string arrived;
        std::string lost;
    };
    const std::vector<Case> cases = {
        {"screen blanked", [](auto& c) { c.screenBlankingRequestResult(true); },
         "Send screen blanking result back to the agent. Result: Blanked", "customer event BlankScreenResult success=true",
         "Screen blank result successfully arrived to agent.", "Failed to send the screen blanking result to the agent."},
        {"wallpaper failed", [](auto& c) { c.wallpaperToggleRequestResult(false); },
         "Send wallpaper toggling result back to the agent. Result: Failed",
         "customer event ToggleWallpaperResult success=false", "Wallpaper setting result successfully arrived to agent.",
         "Failed to send the wallpaper setting result to the agent."},
        {"screen server chosen", [](auto& c) { c.selectScreenCaptureResult({SelectScreenCapturerResultEvent::ScreenServer}); },
         "Send selected screen capturer result back to the agent. Result: ScreenServer",
         "customer event SelectScreenCapturerResult result=1",
         "Selected screen capturer result successfully arrived to agent.",
         "Failed to send the selected screen capturer result to the agent."},
        {"prompt shown", [](auto& c) { c.onUACPresence(true); }, "onPickedUpUACPresence inProgress: 1",
         "customer event UacEvent state=0", "UACPresence message sent", "Failed to send UACPresence message"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The success run comes first, then the failure run, each from a fresh picked-up state.
        for (const bool written : {true, false}) {
            pickedUp();
            c.request(*controller);
            settle();
            EXPECT_EQ(logged("info", c.info), 1U);
            EXPECT_EQ(connection->sentSummaries(), std::vector<std::string>{c.sent});
            // The logs are checked with no settle() after this call, so the arrived and lost lines
            // are expected directly from the completion.
            connection->completeSends(written);
            EXPECT_EQ(logged("debug", c.arrived), written ? 1U : 0U);
            EXPECT_EQ(logged("error", c.lost), written ? 0U : 1U);
        }
    }
}

// A customer pause or resume is sent as a Pause or Resume command and heard by the client. The
// stored share status after completion depends on whether the message was written.
TEST_F(Outbound, TheCustomersScreenSharingIsSentAndKeptWhenItDidNotLeave)
{
    struct Case {
        ScreenShare::State state;
        bool written;
        std::string sent;
        bool pausedAfter;
    };
    // Traced from the preset store value: a written pause leaves the status false. An unwritten
    // pause makes it true. An unwritten resume, preset to "1", leaves it false.
    const std::vector<Case> cases = {
        {ScreenShare::State::CustomerPaused, true, R"(session command Pause accessType=0 sessionId="session-1")", false},
        {ScreenShare::State::CustomerPaused, false, R"(session command Pause accessType=0 sessionId="session-1")", true},
        {ScreenShare::State::CustomerResumed, false, R"(session command Resume accessType=0 sessionId="session-1")",
         false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        // The store is preset to the opposite of the requested state, so any change in the status
        // read at the end is visible.
        store->setValue("CustomerPausedScreenSharing", c.state == ScreenShare::State::CustomerPaused ? "0" : "1", false);
        joined();
        controller->onCustomerScreenShareStateChanged(ScreenShare{c.state});
        settle();
        EXPECT_EQ(connection->sentSummaries(), std::vector<std::string>{c.sent});
        // The client hears the state as its integer value.
        EXPECT_EQ(client.heard, std::vector<std::string>{fmt::format("screen share {}", static_cast<int>(c.state))});
        connection->completeSends(c.written);
        EXPECT_EQ(sessionParams.GetCustomerScreenShareStatus(), c.pausedAfter);
    }
    // Other states are not the customer's to send.
    joined();
    // TechnicianStarted is neither sent nor heard.
    controller->onCustomerScreenShareStateChanged(ScreenShare{ScreenShare::State::TechnicianStarted});
    settle();
    EXPECT_TRUE(connection->sent.empty());
    EXPECT_TRUE(client.heard.empty());
}

// A file send first asks the file manager to prepare a chat transfer and sends nothing.
// UploadStarted goes out only when the preparation callback delivers the transfer info.
TEST_F(Outbound, FilesAreOfferedAndDownloadedThroughTheFileManager)
{
    pickedUp();
    controller->onFileSendRequested("/Users/ann/report.pdf");
    settle();
    ASSERT_EQ(files.preparations.size(), 1U);
    EXPECT_EQ(files.preparations[0].path, "/Users/ann/report.pdf");
    EXPECT_EQ(files.preparations[0].type, common::TransferType::ChatTransfer);
    EXPECT_TRUE(connection->sent.empty());
    common::FileTransferInfo info;
    info.guid = "guid-1";
    info.name = "report.pdf";
    // 10 * 1024 = 10240 bytes, expected as fileSizeKb=10, so the size is sent in units of 1024
    // bytes.
    info.size = 10 * 1024;
    // The test invokes the callback itself, standing where the file manager would answer.
    files.preparations[0].callback(info);
    settle();
    EXPECT_EQ(connection->sentSummaries(),
              std::vector<std::string>{
                  R"(session command UploadStarted fileGuid="guid-1" fileName="report.pdf" fileSizeKb=10 isAutoDownload=true source=0 sessionId="session-1")"});

    forget();
    // Unlike an upload, a download is registered and announced with DownloadStarted right away.
    controller->onFileDownloadRequested("guid-9", "/Users/ann/Downloads/photo.jpg");
    settle();
    ASSERT_EQ(files.downloads.size(), 1U);
    EXPECT_EQ(files.downloads[0].guid, "guid-9");
    EXPECT_EQ(files.downloads[0].targetPath, "/Users/ann/Downloads/photo.jpg");
    EXPECT_EQ(connection->sentSummaries(),
              std::vector<std::string>{R"(session command DownloadStarted fileGuid="guid-9" sessionId="session-1")"});
    // As the network platform reports it, on its own thread; the record is updated in a task.
    std::thread([&] { files.downloads[0].progress({2048, 512, "/Users/ann/Downloads/photo.jpg"}); }).join();
    // The progress report arrives on another thread and is not applied yet.
    EXPECT_TRUE(files.progressUpdates.empty());
    settle();
    // After settle(), the record holds the guid with 512, the second of the three progress values.
    EXPECT_EQ(files.progressUpdates, (std::vector<std::pair<std::string, std::int64_t>>{{"guid-9", 512}}));
}

// A relative path is resolved against the current directory before sending. The remote-printing
// metric is recorded only when the send completes successfully.
TEST_F(Outbound, RemotePrintingSendsTheAbsolutePathAndCountsWhatArrived)
{
    pickedUp();
    controller->requestStartRemotePrinting(boost::filesystem::path("spool/job.pdf"));
    settle();
    // Built the same way the controller must build it, so the test holds in any working directory.
    const auto absolute = (boost::filesystem::current_path() / "spool/job.pdf").string();
    EXPECT_EQ(connection->sentSummaries(),
              std::vector<std::string>{R"(session command StartRemotePrinting filePath=")" + absolute +
                                       R"(" sessionId="session-1")"});
    connection->completeSends(true);
    // Checked after completion, since the metric depends on the write succeeding.
    EXPECT_TRUE(hasMetric("tag=rcs-remote-printing-requested"));

    forget();
    // forget() has cleared the first metric, so its absence after this failed send shows that a
    // failed send records nothing.
    controller->requestStartRemotePrinting(boost::filesystem::path("/tmp/job.pdf"));
    settle();
    connection->completeSends(false);
    EXPECT_EQ(logged("error", "Failed to send StartRemotePrinting."), 1U);
    EXPECT_FALSE(hasMetric("tag=rcs-remote-printing-requested"));
}

// A desktop session change only records a metric naming the destination id; no message goes out.
TEST_F(Outbound, ADesktopSessionChangeIsOnlyCounted)
{
    pickedUp();
    controller->requestChangeDesktopSession(common::SessionId(42));
    settle();
    EXPECT_TRUE(hasMetric(R"(tag=health-desktop-session-change-requested, destinationDesktopSessionId="42")"));
    EXPECT_TRUE(connection->sent.empty());
}

// While messages arrive, every chat and system message is written to the window, including the
// repeated system message, so four texts appear. The client hears only the chat lines. The history
// keeps the repeated system message once, and at time 5 it keeps the system message instead of the
// chat line of the same moment.
TEST_F(Outbound, TheChatHistoryPrefersSystemMessagesOfTheSameMoment)
{
    joined();
    const auto technicianSource = static_cast<ISessionController::MessageSource>(1);
    controller->requestSendChatMessageToUi("first", "c1", 3, technicianSource, "Ann", false);
    controller->requestSendSystemMessageToUi(common::SystemMessageType{0}, common::SystemMessage::SessionRecording, "s1",
                                             5, {});
    controller->requestSendChatMessageToUi("same moment", "c2", 5, technicianSource, "Ann", false);
    // A repeated system message is shown again but kept once.
    controller->requestSendSystemMessageToUi(common::SystemMessageType{0}, common::SystemMessage::SessionRecording, "s1",
                                             5, {});
    settle();
    EXPECT_EQ(windowTexts().size(), 4U);
    EXPECT_EQ(client.heard, (std::vector<std::string>{"chat 'first' history false", "chat 'same moment' history false"}));

    // Cleared so windowTexts() holds only what the history request writes.
    ipc.sent.clear();
    controller->requestSendChatHistoryToUi();
    settle();
    // History entries are marked history:true, chat text is wrapped in a "sensitive" field, and
    // the entries come in time order.
    EXPECT_EQ(windowTexts(),
              (std::vector<std::string>{
                  R"({"message":{"time":3,"messageId":"c1","sender":"Ann","message":{"sensitive":"first"},"ownMessage":false,"history":true,"$":"ChatMessage"}})",
                  R"({"message":{"time":5,"messageId":"s1","type":0,"message":5,"args":[],"$":"SystemMessage"}})"}));
}

// All three reports leave as SystemInfo messages in the order they were requested.
TEST_F(Outbound, TheSystemInformationReportIsSentWhenPickedUp)
{
    pickedUp();
    platform::SystemParameters report;
    controller->requestSendSystemInfo(report);
    platform::TrafficInfo traffic;
    traffic.bytesSentPerSecond = 2048;
    traffic.bytesReceivedPerSecond = 512;
    controller->requestSendNetworkUsage(traffic);
    // An empty list of process infos still produces a message.
    controller->requestSendProcessPerformanceInfos({});
    settle();
    const auto names = connection->sentNames();
    EXPECT_EQ(names, (std::vector<std::string>{"SystemInfo", "SystemInfo", "SystemInfo"}));
    // The network usage was the second request, so its TrafficInfo payload is expected at index 1.
    EXPECT_NE(connection->sentSummaries()[1].find(R"("$":"TrafficInfo")"), std::string::npos);
}

} // namespace
} // namespace corvale::service::testing_support
