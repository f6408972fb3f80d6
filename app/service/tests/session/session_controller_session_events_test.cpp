// Session events from the backend: the last event id, pick-up, hold and end,
// chat lines, remote access and the screen-share states, stream settings,
// disabled features and the customer's own events reported back.

#include "session_controller_reading_test_support.h"

namespace corvale::service::testing_support {
namespace {

using technician::AccessType;
using technician::RemoteAccess;
using technician::Role;
using SessionEvents = SessionControllerReadingFixture;

// An event the controller does not act on still becomes the LastEventId and is logged by its name
// and id, with nothing told to observers and nothing sent.
TEST_F(SessionEvents, EveryEventIsRememberedAsTheLastOneSeen)
{
    joined();
    // stamped gives the event the id "sms-1" and the time 10.
    receive(stamped(technician::otherEvent(9), "sms-1", 10));
    EXPECT_EQ(param("LastEventId"), "sms-1");
    EXPECT_EQ(logged("debug", "session event received: 'SmsStatusEvent', id: 'sms-1'"), 1U);
    EXPECT_TRUE(client.heard.empty());
    EXPECT_TRUE(connection->sent.empty());
}

// A pick-up moves the controller to PickedUp, a technical hold moves it back to Connected, and a
// return from hold moves it to PickedUp again.
TEST_F(SessionEvents, PickUpHoldReturnAndEnd)
{
    joined();
    receive(stamped(technician::pickedUp("Ann"), "p1", 1));
    // The permission request is hidden before the pick-up is told.
    EXPECT_EQ(client.heard, (std::vector<std::string>{"hide permission request", "picked up"}));
    EXPECT_EQ(controller->currentState(), State::PickedUp);

    receive(stamped(technician::putOnTechnicalHold(), "h", 2));
    EXPECT_EQ(controller->currentState(), State::Connected);
    receive(stamped(technician::returnedFromTechnicalHold(), "r", 3));
    EXPECT_EQ(controller->currentState(), State::PickedUp);

    // A pick-up without a name keeps the technician's name.
    forget();
    // Already PickedUp after the return, a second pick-up only hides the permission request again
    // and is not told as a new pick-up.
    receive(stamped(technician::pickedUp(std::nullopt), "p2", 4));
    EXPECT_EQ(client.heard, std::vector<std::string>{"hide permission request"});
    // Here a technician's line uses 1 as its third argument; the customer's own line in the next
    // test uses 0.
    receive(stamped(technician::chatMessage("hi", std::nullopt, 1), "c", 5));
    ASSERT_EQ(windowTexts().size(), 1U);
    // The sender "Ann" comes from the first pick-up, and the time 5 and id "c" come from stamped.
    EXPECT_EQ(windowTexts()[0],
              R"({"message":{"time":5,"messageId":"c","sender":"Ann","message":{"sensitive":"hi"},"ownMessage":false,"history":false,"$":"ChatMessage"}})");

    forget();
    // CustomerEnded stops screen blanking first and then disconnects with the CustomerClose
    // reason.
    receive(stamped(technician::ended(technician::EndReason::CustomerEnded), "e", 6));
    EXPECT_EQ(client.heard.front(), "stop screen blanking");
    EXPECT_TRUE(client.has("disconnecting CustomerClose"));
}

TEST_F(SessionEvents, ChatLinesNameTheirSenderAndOnlyTheTechniciansAreTold)
{
    struct Case {
        const char* name;
        backend::SessionEvent event;
        std::string text;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {"the technician with a name of its own", technician::chatMessage("hello", std::string("Bob"), 1),
         R"({"message":{"time":7,"messageId":"m","sender":"Bob","message":{"sensitive":"hello"},"ownMessage":false,"history":false,"$":"ChatMessage"}})",
         {"chat 'hello' history false"}},
        {"the technician known from the pick-up", technician::chatMessage("hello", std::nullopt, 1),
         R"({"message":{"time":7,"messageId":"m","sender":"Ann","message":{"sensitive":"hello"},"ownMessage":false,"history":false,"$":"ChatMessage"}})",
         {"chat 'hello' history false"}},
        {"the customer's own line", technician::chatMessage("mine", std::string("Ann's laptop"), 0),
         R"({"message":{"time":7,"messageId":"m","sender":"","message":{"sensitive":"mine"},"ownMessage":true,"history":false,"$":"ChatMessage"}})",
         {}},
    };
    // Each case joins afresh and is picked up by "Ann", so the nameless line can fall back to that
    // name.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        joined();
        receive(stamped(technician::pickedUp("Ann"), "p", 1));
        forget();
        // The customer's own line is shown with an empty sender and ownMessage true, and the
        // observers are not told of it.
        receive(stamped(c.event, "m", 7));
        EXPECT_EQ(windowTexts(), std::vector<std::string>{c.text});
        EXPECT_EQ(client.heard, c.heard);
        // The same line again is neither shown nor told.
        forget();
        // The same id "m" arrives a second time and is dropped entirely.
        receive(stamped(c.event, "m", 7));
        EXPECT_TRUE(windowTexts().empty());
        EXPECT_TRUE(client.heard.empty());
    }
}

TEST_F(SessionEvents, RemoteAccessDecidesWhoseScreenIsShared)
{
    struct Case {
        const char* name;
        bool agentSharing;  // the technician's screen is shared to the customer
        bool customerPaused;
        backend::SessionEvent event;
        std::vector<std::string> heard;
        std::vector<std::string> sent;
        std::string systemMessage; // "<type>/<message>" or empty
        bool agentSharingAfter;
        bool customerPausedAfter;
    };
    // When the technician shares and the customer starts, agent sharing stays on and the state
    // reported is the technician's. When the customer starts while paused, the Pause command is
    // sent again. Ending by the customer leaves agent sharing on; ending by the technician clears
    // it.
    const std::vector<Case> cases = {
        {"the technician starts", false, false, technician::remoteAccess(RemoteAccess::Started, Role::Technician),
         {"screen share 1"}, {}, "1/3", true, false},
        {"the customer starts", false, false, technician::remoteAccess(RemoteAccess::Started, Role::Customer),
         {"screen share 3"}, {}, "1/3", false, false},
        {"the customer starts a view", false, false,
         technician::remoteAccess(RemoteAccess::Started, Role::Customer, AccessType::RemoteView), {"screen share 3"},
         {}, "1/4", false, false},
        {"the customer starts while the technician shares", true, true,
         technician::remoteAccess(RemoteAccess::Started, Role::Customer), {"screen share 1"}, {}, "1/3", true, true},
        {"the customer starts while paused", false, true,
         technician::remoteAccess(RemoteAccess::Started, Role::Customer), {"screen share 5"},
         {R"(session command Pause accessType=1 sessionId="session-1")"}, "1/3", false, true},
        {"the technician ends", true, false, technician::remoteAccess(RemoteAccess::Ended, Role::Technician),
         {"screen share 2"}, {}, "", false, false},
        {"the customer ends", true, false, technician::remoteAccess(RemoteAccess::Ended, Role::Customer),
         {"screen share 4"}, {}, "", true, false},
        {"the customer pauses", false, false, technician::remoteAccess(RemoteAccess::Paused, Role::Customer), {}, {},
         "0/7", false, true},
        {"the customer resumes", false, true, technician::remoteAccess(RemoteAccess::Resumed, Role::Customer), {}, {},
         "0/8", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags are stored before pickedUp() makes the controller, so it starts with them;
        // they are read back through sessionParams at the end.
        store->setValue("AgentScreenShareStarted", c.agentSharing ? "1" : "0", false);
        store->setValue("CustomerPausedScreenSharing", c.customerPaused ? "1" : "0", false);
        pickedUp();
        // This pick-up names "Ann", the name each system message carries in args.
        receive(stamped(technician::pickedUp("Ann"), "p", 1));
        forget();
        receive(stamped(c.event, "ra", 9));
        EXPECT_EQ(client.heard, c.heard);
        EXPECT_EQ(connection->sentSummaries(), c.sent);
        if (c.systemMessage.empty()) {
            EXPECT_TRUE(windowTexts().empty());
        } else {
            // The part before the slash is the type and the part after it is the message; the
            // doubled braces in the template escape fmt's own braces.
            const auto slash = c.systemMessage.find('/');
            EXPECT_EQ(windowTexts(), std::vector<std::string>{fmt::format(
                                         R"({{"message":{{"time":9,"messageId":"ra","type":{},"message":{},"args":["Ann"],"$":"SystemMessage"}}}})",
                                         c.systemMessage.substr(0, slash), c.systemMessage.substr(slash + 1))});
        }
        EXPECT_EQ(sessionParams.GetAgentScreenShareStatus(), c.agentSharingAfter);
        EXPECT_EQ(sessionParams.GetCustomerScreenShareStatus(), c.customerPausedAfter);
    }
}

// Events missed while disconnected arrive inside the accept frame and are walked in order: the
// screen-share state changes, but no "screen share" line is told.
TEST_F(SessionEvents, AMissedRemoteAccessStartChangesTheStateButTellsNoScreenShare)
{
    joined();
    receive(technician::connectToSessionAccepted(
        "ok",
        {stamped(technician::otherEvent(9), "event-7", 1),
         stamped(technician::remoteAccess(RemoteAccess::Started, Role::Technician, AccessType::RemoteView), "ra", 2)},
        {}));
    for (auto const& line : client.heard)
        EXPECT_FALSE(line.starts_with("screen share")) << line;
    EXPECT_TRUE(sessionParams.GetAgentScreenShareStatus());
    // Once, from the walk over the missed events, in its place among them.
    const std::string viewConnected =
        R"({"message":{"time":2,"messageId":"ra","type":1,"message":4,"args":[""],"$":"SystemMessage"}})";
    EXPECT_EQ(windowTexts(), (std::vector<std::string>{viewConnected}));
    // Logged exactly once, so the start is handled once even though it arrives through the missed
    // events.
    EXPECT_EQ(logged("info", "KinloProtocol - Started - Tech!"), 1U);

    // The access type is remembered: a pause the customer asks for carries it.
    pickUp();
    connection->sent.clear();
    controller->onCustomerScreenShareStateChanged(
        interprocess::ipcmessages::ScreenShare{interprocess::ipcmessages::ScreenShare::State::CustomerPaused});
    settle();
    EXPECT_EQ(connection->sentSummaries(),
              std::vector<std::string>{R"(session command Pause accessType=0 sessionId="session-1")"});
}

TEST_F(SessionEvents, StreamSettingsBecomeWallpaperAndVideoSettingsInALaterTask)
{
    struct Case {
        const char* name;
        bool keepWallpaper;
        technician::StreamQuality quality;
        std::vector<std::string> heard;
    };
    // A frame rate of -1 and a missing size are both shown as "-". The rate 300 is shown as 44,
    // because 300 − 256 = 44 keeps only the low byte. keepWallpaper true restores the wallpaper
    // and false disables it.
    const std::vector<Case> cases = {
        {"no frame rate", true, {3, std::nullopt, 100, 900, -1}, {"restore wallpaper", "video kbps 100-900 size - level 3 fps -"}},
        {"a frame rate past one byte keeps its low byte", false, {1, std::make_pair(1280, 720), 0, 0, 300},
         {"disable wallpaper", "video kbps 0-0 size 1280x720 level 1 fps 44"}},
        {"a plain frame rate", true, {0, std::nullopt, 50, 60, 15}, {"restore wallpaper", "video kbps 50-60 size - level 0 fps 15"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        joined();
        // reportMessage is called directly instead of receive(), so the tasks are not settled and
        // the two stages can be seen apart.
        connection->reportMessage(
            technician::sessionEvent(stamped(technician::streamSettingsChanged(c.keepWallpaper, c.quality), "s", 3)));
        // Read in one task, applied in the next.
        scheduler->runTasksUntil([&] { return !log.has("SessionController", "debug", "session event received"); });
        // Nothing has been applied yet; the wallpaper and video lines come only from the following
        // settle().
        EXPECT_TRUE(client.heard.empty());
        settle();
        EXPECT_EQ(client.heard, c.heard);
    }
}

TEST_F(SessionEvents, OnlyADisabledFileTransferHasAnEffect)
{
    joined();
    // Each pair is logged by name, or by its raw numbers when unknown, as the pair 99/9 is; only
    // the file-transfer entry changes the window and the session parameters.
    receive(stamped(technician::featuresDisabled({{5, 1}, {0, 3}, {99, 9}}), "f", 4));
    EXPECT_EQ(logged("debug", "Feature disabled: PushApplet, reason: ChromeOsNotSupported"), 1U);
    EXPECT_EQ(logged("debug", "Feature disabled: FileTransfer, reason: AgentHasNoCapability"), 1U);
    EXPECT_EQ(logged("debug", "Feature disabled: Unknown feature (99), reason: Unknown reason (9)"), 1U);
    EXPECT_EQ(windowTexts(), std::vector<std::string>{R"({"message":{"enable":false,"$":"FileTransferEnabled"}})"});
    EXPECT_FALSE(sessionParams.GetFileSendingEnabled());
}

TEST_F(SessionEvents, SystemMessagesOfTransfersRecordingsAndEndUserInput)
{
    struct Case {
        const char* name;
        backend::SessionEvent event;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"transferred", technician::transferred("Bob"),
         R"({"message":{"time":8,"messageId":"x","type":1,"message":9,"args":["Bob"],"$":"SystemMessage"}})"},
        {"recording started", technician::recordingStarted(),
         R"({"message":{"time":8,"messageId":"x","type":0,"message":5,"args":[],"$":"SystemMessage"}})"},
        {"recording stopped", technician::recordingStopped(),
         R"({"message":{"time":8,"messageId":"x","type":0,"message":6,"args":[],"$":"SystemMessage"}})"},
        {"end-user input enabled", technician::endUserInputToggled(true),
         R"({"message":{"time":8,"messageId":"x","type":0,"message":10,"args":[],"$":"SystemMessage"}})"},
        {"end-user input disabled", technician::endUserInputToggled(false),
         R"({"message":{"time":8,"messageId":"x","type":0,"message":11,"args":[],"$":"SystemMessage"}})"},
    };
    // Every case shows its system message with the time 8 and id "x"; only the transfer carries a
    // name in args.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        joined();
        receive(stamped(c.event, "x", 8));
        EXPECT_EQ(windowTexts(), std::vector<std::string>{c.text});
    }
    // A later chat line without sender names the technician it was handed to.
    receive(stamped(technician::transferred("Cy"), "t", 9));
    pickUp();
    // The window texts are cleared so that only the chat line is counted.
    ipc.sent.clear();
    receive(stamped(technician::chatMessage("hi", std::nullopt, 1), "c", 10));
    ASSERT_EQ(windowTexts().size(), 1U);
    EXPECT_NE(windowTexts()[0].find(R"("sender":"Cy")"), std::string::npos);
}

// Both toggles are passed on in the order they arrived.
TEST_F(SessionEvents, ClipboardSyncIsPassedOn)
{
    joined();
    receive(stamped(technician::clipboardSyncToggled(true), "k", 1));
    receive(stamped(technician::clipboardSyncToggled(false), "k2", 2));
    EXPECT_EQ(client.heard, (std::vector<std::string>{"clipboard sync true", "clipboard sync false"}));
}

} // namespace
} // namespace corvale::service::testing_support
