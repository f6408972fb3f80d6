// Reading the backend's payloads: invalid frames, what each payload leads
// to, the join's answer with the replay of missed events, and the
// technician's file browser, which serves files only after the customer
// allowed it.

#include "session_controller_reading_test_support.h"

namespace corvale::service::testing_support {
namespace {

using Reading = SessionControllerReadingFixture;

TEST_F(Reading, AnInvalidMessageIsCountedOnceAndOtherwiseDropped)
{
    // The third frame is a real accepted-join frame cut to 12 bytes, so a truncated valid message
    // is dropped in the same way as noise.
    const std::vector<std::pair<const char*, std::string>> frames = {
        {"three bytes", std::string("\x01\x02\x03", 3)},
        {"not a message", std::string(64, '\xff')},
        {"a join answer cut short", technician::connectToSessionAccepted("d", {}, {}).substr(0, 12)},
    };
    for (auto const& [name, frame] : frames) {
        SCOPED_TRACE(name);
        pickedUp();
        receive(frame);
        // Exactly one error health record per frame, carrying the backend as its origin.
        EXPECT_EQ(log.count("SessionController", "error", R"(tag=health-invalid-message, origin="backend")"), 1U);
        // Counts this facility's lines at every level, so the record must be the only trace the
        // frame leaves.
        std::size_t lines = 0;
        for (auto const& line : log.lines())
            lines += line.facility == "SessionController" ? 1 : 0;
        EXPECT_EQ(lines, 1U) << "nothing but the record";
        // Nothing goes to the backend, the window or the client.
        EXPECT_TRUE(connection->sent.empty());
        EXPECT_TRUE(ipc.sent.empty());
        EXPECT_TRUE(client.heard.empty());
    }
}

TEST_F(Reading, EachPayloadLeadsToItsAnswerNotificationAndMetric)
{
    struct Case {
        const char* name;
        backend::Frame frame;
        std::vector<std::string> sent;
        std::vector<std::string> heard;
        std::string metric{}; // an info record that must be logged
        std::string debugLine{};
    };
    // The reboot mode maps as 0 to Normal and 1 to Force, which reach the client. Mode 2 only logs
    // its metric, and 7 leaves just the debug line. The file-browser permission request is
    // answered at once with result=0, and remote control is paused before the client is asked.
    const std::vector<Case> cases = {
        {"media signalling", technician::mediaMessage("offer-1", "a", "b"), {}, {"media 'offer-1'"}, {},
         "message received: 'MediaMessage'"},
        {"normal reboot", technician::rebootRequest(0), {}, {"reboot Normal"},
         R"(tag=reboot-request-arrived, type="Normal")"},
        {"forced reboot", technician::rebootRequest(1), {}, {"reboot Force"},
         R"(tag=reboot-request-arrived, type="Force")"},
        {"safe-mode reboot is counted only", technician::rebootRequest(2), {}, {},
         R"(tag=reboot-request-arrived, type="Safe")"},
        {"an unknown reboot mode is ignored", technician::rebootRequest(7), {}, {}, {},
         "message received: 'RebootRequest'"},
        {"website without browser", technician::openWebsite("https://help.example"), {},
         {"website 'https://help.example' in ''"}},
        {"website with browser", technician::openWebsite("https://help.example", std::string("Firefox")), {},
         {"website 'https://help.example' in 'Firefox'"}},
        {"pending join", technician::connectToSessionPending("wait"), {}, {}, {},
         "message received: 'ConnectToSessionPending'"},
        {"the file browser's permission is asked", technician::fileBrowserPermissionRequest(),
         {"file-browser response FileBrowserPermissionResponse result=0", "customer event RcStateChange Paused reason=1"},
         {"file browser permission", "pause rc"}},
        {"the file manager request is not served", technician::requestFileManager("/Users"), {}, {}},
        {"ping settings", technician::connectionEstablished({-5, 1000, 2000, -1}), {}, {"ping settings 2000 0"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        pickedUp();
        receive(c.frame);
        EXPECT_EQ(connection->sentSummaries(), c.sent);
        EXPECT_EQ(client.heard, c.heard);
        // No payload in this table sends anything to the window.
        EXPECT_TRUE(ipc.sent.empty());
        if (!c.metric.empty()) {
            EXPECT_TRUE(hasMetric(c.metric));
        }
        if (!c.debugLine.empty()) {
            // The debug line must appear exactly once for its payload.
            EXPECT_EQ(logged("debug", c.debugLine), 1U);
        }
    }
}

TEST_F(Reading, AHeartbeatIsNotLoggedAsAMessage)
{
    pickedUp();
    receive(technician::heartbeat());
    // The heartbeat leaves no "message received" line, yet the next payload does, which shows
    // debug logging is on for the check.
    EXPECT_EQ(logged("debug", "message received"), 0U);
    receive(technician::connectToSessionPending("wait"));
    EXPECT_EQ(logged("debug", "message received: 'ConnectToSessionPending'"), 1U);
}

TEST_F(Reading, ARejectedJoinClosesTheWindowAndEndsAsTheTechniciansClose)
{
    joined();
    receive(technician::connectToSessionRejected("no"));
    ASSERT_FALSE(ipc.sent.empty());
    // The window gets a final quit with no uninstall.
    EXPECT_EQ(windowTexts().front(), R"({"message":{"finalQuit":true,"uninstallNecessary":false,"$":"QuitRequest"}})");
    EXPECT_TRUE(hasMetric("tag=health-session-connect-rejected"));
    EXPECT_TRUE(client.has("disconnecting TechnicianClose"));
    // The only message sent to the backend is the session end.
    EXPECT_EQ(connection->sentNames(), std::vector<std::string>{"CustomerSessionEnd"});
}

// ---- the join's answer ----

TEST_F(Reading, AnAcceptedJoinTellsTheFeaturesAndClearsTheLastEventIdWithoutMissedEvents)
{
    joined();
    receive(technician::connectToSessionAccepted("ok", {}, {3, 0, 3, 17}));
    // Features come out sorted without duplicates: {3, 0, 3, 17} becomes [0, 3, 17].
    EXPECT_EQ(client.heard, std::vector<std::string>{"accepted with features [0, 3, 17]"});
    EXPECT_TRUE(hasMetric(R"(tag=health-session-connect-accepted, version="5.14.0.1361")"));
    // An acceptance with no missed events leaves LastEventId empty.
    EXPECT_EQ(param("LastEventId"), "");
    EXPECT_TRUE(ipc.sent.empty());
}

// The ids of the events handed on, in order, as the controller logs them.
std::vector<std::string> handedOn(fixtures::LogCapture const& log)
{
    std::vector<std::string> ids;
    const std::string marker = "', id: '";
    for (auto const& line : log.lines()) {
        if (line.facility != "SessionController" || !line.message.starts_with("session event received"))
            continue;
        // Takes the text after "', id: '" and drops the last character, the closing quote; for
        // example "... id: 'e'" yields "e".
        const auto at = line.message.find(marker);
        ids.push_back(line.message.substr(at + marker.size(), line.message.size() - at - marker.size() - 1));
    }
    return ids;
}

TEST_F(Reading, MissedEventsAreReplayedCondensedAndInTimeOrder)
{
    using technician::AccessType;
    using technician::RemoteAccess;
    using technician::Role;
    struct Case {
        const char* name;
        std::vector<backend::SessionEvent> missed;
        std::vector<std::string> replayed;
        std::string lastEventId;
    };
    // LastEventId becomes the id of the last event in the list as received, not the latest in
    // time: "sms" at time 3 and "u" at time 4 win over later-timed events. The exception is an
    // end, which stops at itself. The handed-on events are sorted by time: hold "h2"(4) replaces
    // "h1"(1), and of the clipboard toggles only "k2"(2) is handed on.
    const std::vector<Case> cases = {
        {"an end stops the replay at once",
         {stamped(technician::pickedUp("Ann"), "p", 5), stamped(technician::ended(technician::EndReason::CustomerEnded), "e", 6),
          stamped(technician::recordingStarted(), "r", 7)},
         {"e"},
         "e"},
        {"remote access counts from the last event seen, the later replacing the earlier",
         {stamped(technician::remoteAccess(RemoteAccess::Started, Role::Technician), "event-7", 1),
          stamped(technician::remoteAccess(RemoteAccess::Started, Role::Technician), "b", 2),
          stamped(technician::remoteAccess(RemoteAccess::Ended, Role::Technician), "c", 3)},
         {"c"},
         "c"},
        {"remote access before the last event seen is left out",
         {stamped(technician::remoteAccess(RemoteAccess::Started, Role::Customer), "a", 1),
          stamped(technician::chatMessage("hi"), "event-7", 2)},
         {},
         "event-7"},
        {"one slot per side",
         {stamped(technician::chatMessage("hi"), "event-7", 1),
          stamped(technician::remoteAccess(RemoteAccess::Started, Role::Technician, AccessType::RemoteView), "t", 4),
          stamped(technician::remoteAccess(RemoteAccess::Started, Role::Customer), "c1", 2),
          stamped(technician::remoteAccess(RemoteAccess::Ended, Role::Customer), "c2", 3),
          stamped(technician::remoteAccess(RemoteAccess::Paused, Role::Customer), "p", 5)},
         {"c2", "t"},
         "p"},
        {"only the last hold, ordered by time",
         {stamped(technician::putOnTechnicalHold(), "h1", 1), stamped(technician::returnedFromTechnicalHold(), "r", 8),
          stamped(technician::putOnTechnicalHold(), "h2", 4), stamped(technician::pickedUp("Ann"), "p", 6),
          stamped(technician::clipboardSyncToggled(true), "k1", 9),
          stamped(technician::clipboardSyncToggled(false), "k2", 2),
          stamped(technician::otherEvent(9), "sms", 3)},
         {"k2", "h2", "p", "r"},
         "sms"},
        {"every pick-up, transfer, recording and customer event",
         {stamped(technician::transferred("Bob"), "t", 3), stamped(technician::pickedUp("Ann"), "p1", 1),
          stamped(technician::recordingStopped(), "rs", 5), stamped(technician::pickedUp("Cy"), "p2", 2),
          stamped(technician::endUserInputToggled(true), "u", 4)},
         {"p1", "p2", "t", "u", "rs"},
         "u"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds the last seen event before each join; remote-access events from event-7 on count,
        // and earlier ones are left out.
        store->setValue("LastEventId", "event-7", false);
        joined();
        receive(technician::connectToSessionAccepted("ok", c.missed, {}));
        EXPECT_EQ(handedOn(log), c.replayed);
        EXPECT_EQ(param("LastEventId"), c.lastEventId);
    }
}

TEST_F(Reading, AReplayedEndStopsTheSessionWithoutReplayingTheRest)
{
    joined();
    receive(technician::connectToSessionAccepted(
        "ok",
        {stamped(technician::pickedUp("Ann"), "p", 5),
         stamped(technician::ended(technician::EndReason::TechnicianEnded), "e", 6),
         stamped(technician::recordingStarted(), "r", 7)},
        {}));
    // The replayed end stops screen blanking and disconnects as a technician close, and the
    // earlier pick-up is never reported.
    EXPECT_TRUE(client.has("stop screen blanking"));
    EXPECT_TRUE(client.has("disconnecting TechnicianClose"));
    EXPECT_FALSE(client.has("picked up"));
    EXPECT_TRUE(windowTexts().empty()) << "no chat or system message from the rest";
}

TEST_F(Reading, MissedChatLinesAndSystemMessagesReachTheWindowAsHistory)
{
    using technician::RemoteAccess;
    using technician::Role;
    joined();
    receive(technician::connectToSessionAccepted(
        "ok",
        {stamped(technician::chatMessage("before anyone"), "c0", 1),
         stamped(technician::pickedUp("Ann"), "p", 2),
         stamped(technician::chatMessage("hello", std::string("Someone else"), 1), "c1", 3),
         stamped(technician::remoteAccess(RemoteAccess::Paused, Role::Customer), "ps", 4),
         stamped(technician::recordingStarted(), "r", 5),
         stamped(technician::transferred("Bob"), "t", 6),
         stamped(technician::chatMessage("thanks", std::nullopt, 0), "c2", 7)},
        {}));
    // In the order they happened, each with the technician of its moment; the
    // replay of the state (recording, transfer) adds no line of its own ahead
    // of the chat lines.
    const std::vector<std::string> expected = {
        R"({"message":{"time":1,"messageId":"c0","sender":"","message":{"sensitive":"before anyone"},"ownMessage":true,"history":true,"$":"ChatMessage"}})",
        R"({"message":{"time":3,"messageId":"c1","sender":"Ann","message":{"sensitive":"hello"},"ownMessage":false,"history":true,"$":"ChatMessage"}})",
        R"({"message":{"time":4,"messageId":"ps","type":0,"message":7,"args":["Ann"],"$":"SystemMessage"}})",
        R"({"message":{"time":5,"messageId":"r","type":0,"message":5,"args":[],"$":"SystemMessage"}})",
        R"({"message":{"time":6,"messageId":"t","type":1,"message":9,"args":["Bob"],"$":"SystemMessage"}})",
        R"({"message":{"time":7,"messageId":"c2","sender":"","message":{"sensitive":"thanks"},"ownMessage":true,"history":true,"$":"ChatMessage"}})",
    };
    EXPECT_EQ(windowTexts(), expected);
    // The client is also told that the replayed chat line is history.
    EXPECT_TRUE(client.has("chat 'hello' history true"));

    // The window asks for the history: each message once, in time order.
    ipc.sent.clear();
    // Asking for the history resends the same six lines once each, in time order.
    controller->requestSendChatHistoryToUi();
    settle();
    EXPECT_EQ(windowTexts(), expected);
}

// ---- the technician's file browser ----

TEST_F(Reading, TheFileBrowserServesFilesOnlyAfterTheCustomerAllowedIt)
{
    pickedUp();
    receive(technician::sendFolderContent("/Users/ann"));
    receive(technician::sendFile("/Users/ann/notes.txt"));
    // Before permission is granted, neither request reaches the file layer and nothing is sent;
    // each is refused with a warning.
    EXPECT_TRUE(files.listings.empty());
    EXPECT_TRUE(files.preparations.empty());
    EXPECT_TRUE(connection->sent.empty());
    EXPECT_EQ(logged("warning", "refused"), 2U);

    // The technician asks, the customer agrees.
    receive(technician::fileBrowserPermissionRequest());
    // As the summaries below show, passing false grants the request: the reply carries result=1
    // and FileBrowserPermission becomes "1". The next test passes true and gets result=2.
    controller->onFileBrowserPermissionResponse(false);
    settle();
    // Remote control pauses while the customer is asked and resumes on the answer, before the
    // granted result is sent.
    EXPECT_EQ(connection->sentSummaries(),
              (std::vector<std::string>{"file-browser response FileBrowserPermissionResponse result=0",
                                        "customer event RcStateChange Paused reason=1",
                                        "customer event RcStateChange Active",
                                        "file-browser response FileBrowserPermissionResponse result=1"}));
    EXPECT_EQ(client.heard, (std::vector<std::string>{"file browser permission", "pause rc", "resume rc"}));
    EXPECT_EQ(param("FileBrowserPermission"), "1");
    connection->sent.clear();

    receive(technician::sendFolderContent("/Users/ann"));
    ASSERT_EQ(files.listings.size(), 1U);
    EXPECT_EQ(files.listings[0].path, "/Users/ann");
    common::FMFolderContent content;
    content.path = "/Users/ann";
    content.entries.resize(2);
    // The test answers for the file layer; the listing goes back to the backend with its path,
    // entry count and error 0.
    files.listings[0].callback(content);
    EXPECT_EQ(connection->sentSummaries(),
              std::vector<std::string>{R"(file-browser response FolderContent path="/Users/ann" entries=2 error=0)"});
    connection->sent.clear();

    receive(technician::sendFile("/Users/ann/notes.txt"));
    ASSERT_EQ(files.preparations.size(), 1U);
    EXPECT_EQ(files.preparations[0].path, "/Users/ann/notes.txt");
    EXPECT_EQ(files.preparations[0].type, common::TransferType::BrowserTransfer);
    common::FileTransferInfo info;
    info.guid = "guid-1";
    info.name = "notes.txt";
    info.size = 4096;
    // Completing the preparation sends UploadStarted carrying the file's guid and the session's
    // id.
    files.preparations[0].callback(info);
    ASSERT_EQ(connection->sent.size(), 1U);
    EXPECT_EQ(connection->sent[0].message.name, "UploadStarted");
    EXPECT_NE(connection->sent[0].message.summary.find(R"(fileGuid="guid-1")"), std::string::npos);
    EXPECT_NE(connection->sent[0].message.summary.find(R"(sessionId="session-1")"), std::string::npos);
}

TEST_F(Reading, ADeclinedFileBrowserKeepsTheFilesClosed)
{
    pickedUp();
    receive(technician::fileBrowserPermissionRequest());
    controller->onFileBrowserPermissionResponse(true);
    settle();
    // result=2 reports the decline, and a later folder request still never reaches the file layer.
    EXPECT_EQ(connection->sentSummaries().back(), "file-browser response FileBrowserPermissionResponse result=2");
    receive(technician::sendFolderContent("/"));
    EXPECT_TRUE(files.listings.empty());
}

} // namespace
} // namespace corvale::service::testing_support
