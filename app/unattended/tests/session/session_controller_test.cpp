// The agent's session controller over a recording connection controller and
// a clock that moves only as the main loop runs: the header before every
// opening, token acceptance and heartbeats, the backend's commands, the
// reason table of a lost link, logon-session changes and the menu-bar
// process's requests.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/util/encoding.h"
#include "interprocess/messages/ipcmessages.h"
#include "unattended/wire/zaravevaz.h"
#include "session_controller_test_support.h"

namespace agenttest {
namespace {

namespace messages = interprocess::ipcmessages;
using common::ApplicationType;
using Event = common::events::LogonSessionChangeEvent;

// The member names of a JSON object, in order.
std::vector<std::string> memberNames(std::string const& json)
{
    // Returns the top-level member names in document order; text that does not parse into an
    // object gives an empty list.
    rapidjson::Document document;
    document.Parse(json.c_str());
    std::vector<std::string> names;
    if (document.IsObject())
        for (auto const& member : document.GetObject())
            names.emplace_back(member.name.GetString());
    return names;
}

// The Authorization value is base64 of a JSON text; decoding it lets the tests compare or search
// that JSON.
std::string decodedHeader(std::string const& value)
{
    const auto bytes = common::util::base64Decode(value);
    return {bytes.begin(), bytes.end()};
}

// Serialised the same way as the texts the fakes record, so IPC messages compare as plain strings.
std::string ipcText(messages::IpcMessage const& message)
{
    return message.ToString();
}

using SessionControllerTest = SessionControllerFixture;

TEST_F(SessionControllerTest, EveryOpeningCarriesTheTokenStoredLast)
{
    make();
    // From construction on, with the company token while there is no device token.
    EXPECT_EQ(decodedHeader(connection->headerValue("Authorization")),
              R"({"TokenValue":"company-secret-0c1d","InstallationId":"inst-1","GroupId":"group-1",)"
              R"("HostName":"ann-desk","Uuid":"uuid-1"})");
    // A started session makes exactly one call on the link: start with the configured address.
    controller->startSession(param("WebsiteUrl"));
    EXPECT_EQ(connection->calls, std::vector<std::string>{"start wss://backend.example/UnattendedConnection.ashx"});

    // The acceptance stores the device token and rebuilds the header at once, without reconnecting.
    connectAndAccept();
    // The accepted connection's device token is written to the params.
    EXPECT_EQ(param("DeviceToken"), kDeviceToken);
    EXPECT_NE(decodedHeader(connection->headerValue("Authorization")).find(kDeviceToken), std::string::npos);
    // The header is rebuilt in place: no restart follows the acceptance.
    EXPECT_EQ(restarts(), 0u);

    // A token stored behind the controller's back goes with the next opening,
    // also one the connection controller makes on its own.
    store->setValue("DeviceToken", "rotated-token", false);
    // An opening the connection controller makes by itself still rereads the stored token just
    // before it goes out.
    connection->reportOpening();
    EXPECT_NE(decodedHeader(connection->headerValue("Authorization")).find("rotated-token"), std::string::npos);
    // One header entry, replaced each time rather than added.
    EXPECT_EQ(connection->header.size(), 1u);
}

TEST_F(SessionControllerTest, AcceptanceStartsHeartbeatsAndASilentBackendIsLeft)
{
    make();
    controller->startSession(param("WebsiteUrl"));
    connectAndAccept();
    // The last call on the link after acceptance is the session being marked established.
    EXPECT_EQ(connection->calls.back(), "session established");
    const std::string heartbeat = R"({"Type":"Heartbeat"})";

    // The backend answers for a while: one heartbeat each period, no reconnection.
    for (int i = 0; i < 8; ++i) {
        // Eight answered periods of 1000 ms; with a one-second heartbeat, 7 to 9 sent heartbeats
        // leave room for where the timer's phase falls.
        runFor(1000ms);
        connection->reportMessage(heartbeat);
    }
    EXPECT_GE(countSent(heartbeat), 7u);
    EXPECT_LE(countSent(heartbeat), 9u);
    EXPECT_EQ(restarts(), 0u);

    // Then it falls silent: a reconnection within a period after the time-out.
    const auto before = countSent(heartbeat);
    // 4.5 s of silence is still inside the time-out; a further 1.6 s (6.1 s in all) crosses it, so
    // the one restart falls between the two marks.
    runFor(4500ms);
    EXPECT_EQ(restarts(), 0u);
    runFor(1600ms);
    EXPECT_EQ(restarts(), 1u);
    EXPECT_TRUE(log.has("SessionControllerUnattended", "warning", "heartbeat timeout"));
    // Heartbeats stop until the next acceptance.
    connection->reportDisconnected(true, Reason::ReconnectNeeded);
    // Counted after the disconnection; a further 5 s must add none.
    const auto after = countSent(heartbeat);
    runFor(5000ms);
    EXPECT_EQ(countSent(heartbeat), after);
    // Heartbeats went on during the silence, up to the time-out.
    EXPECT_GT(after, before);
}

TEST_F(SessionControllerTest, AHeartbeatBeforeAcceptanceStartsNothing)
{
    make();
    connection->reportConnected();
    connection->reportMessage(R"({"Type":"Heartbeat"})");
    // Three seconds pass with no heartbeat sent: sending starts with acceptance, not with a
    // connection or a received heartbeat.
    runFor(3000ms);
    EXPECT_EQ(countSent(R"({"Type":"Heartbeat"})"), 0u);
}

TEST_F(SessionControllerTest, TheWatchdogReconnectsOnlyAnUnacceptedConnection)
{
    struct Case {
        const char* name;
        const char* acceptance; // none when empty
        std::size_t restarts;
    };
    // Four cases: none, either kind of acceptance, and a company acceptance whose DeviceToken is a
    // number, which is not taken as accepted, so the watchdog fires as if none came.
    for (auto const& c : {Case{"no acceptance", "", 1},
                          Case{"device token accepted", R"({"Type":"DeviceTokenAccepted"})", 0},
                          Case{"company token accepted", R"({"Type":"CompanyTokenAccepted","DeviceToken":"d"})", 0},
                          Case{"acceptance that does not read", R"({"Type":"CompanyTokenAccepted","DeviceToken":7})",
                               1}}) {
        SCOPED_TRACE(c.name);
        // Cleared each case, so the warning count below is per case.
        log.clear();
        make();
        connection->reportConnected();
        if (*c.acceptance)
            connection->reportMessage(c.acceptance);
        // Heartbeats are answered, so only the watchdog can reconnect.
        for (int i = 0; i < 7; ++i) {
            // Seven answered seconds, enough for the watchdog but not for a heartbeat time-out.
            runFor(1000ms);
            connection->reportMessage(R"({"Type":"Heartbeat"})");
        }
        EXPECT_EQ(restarts(), c.restarts);
        EXPECT_EQ(log.count("SessionControllerUnattended", "warning", "Backend authentication timed out, reconnecting..."),
                  c.restarts);
    }
}

TEST_F(SessionControllerTest, TokenCommandsStoreTheirTokensAndMetricsCarryOnlyFingerprints)
{
    make();
    store->setValue("DeviceToken", kDeviceToken, false);
    connection->reportConnected();
    connection->reportMessage(R"({"Type":"DeviceTokenAccepted"})");
    EXPECT_EQ(param("DeviceToken"), kDeviceToken);
    // The token is masked as $$$ in the log line.
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", "Unattended device token accepted. DeviceToken: $$$"));

    // A new token reconnects, the same token too.
    for (const char* token : {"fresh-token-1", "fresh-token-1"}) {
        const auto before = restarts();
        // Each UpdateDeviceToken stores the token and reconnects, even when it equals the stored
        // one; two commands give two restarts.
        connection->reportMessage(std::string(R"({"Type":"UpdateDeviceToken","Token":")") + token + "\"}");
        EXPECT_EQ(param("DeviceToken"), token);
        EXPECT_EQ(restarts(), before + 1);
        EXPECT_NE(decodedHeader(connection->headerValue("Authorization")).find(token), std::string::npos);
    }
    // The metric carries only the token's fingerprint.
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info",
                        "tag=unattended-update-device-token, deviceToken=\"" +
                            corvale::unattended::tokenFingerprint("fresh-token-1") + "\""));

    // A company acceptance stores the device token the backend issued with it.
    connection->reportMessage(R"({"Type":"CompanyTokenAccepted","DeviceToken":"issued-token-9"})");
    EXPECT_EQ(param("DeviceToken"), "issued-token-9");
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info",
                        "companyToken=\"" + corvale::unattended::tokenFingerprint(kCompanyToken) + "\""));

    // No token in any line or metric, nor the header's JSON.
    const auto text = fixtures::loggedText(log);
    // None of the raw tokens appears anywhere in the captured log.
    for (const char* secret : {kCompanyToken, kDeviceToken, "fresh-token-1", "issued-token-9"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find("\"TokenValue\":\"d"), std::string::npos);
}

TEST_F(SessionControllerTest, TheFingerprintIsTheStartOfTheSha256)
{
    // "abc" gives the first eight hex digits of its SHA-256; an empty token gives an empty
    // fingerprint, not a digest prefix.
    EXPECT_EQ(corvale::unattended::tokenFingerprint("abc"), "ba7816bf");
    EXPECT_EQ(corvale::unattended::tokenFingerprint(""), "");
}

TEST_F(SessionControllerTest, TheConnectionRequestLineMasksTokensAndTheHeader)
{
    make();
    store->setValue("DeviceToken", kDeviceToken, false);
    controller->startSession(param("WebsiteUrl"));
    // startSession and requestReconnect each log one request line, hence the count of two; both
    // tokens and the header's TokenValue are masked.
    controller->requestReconnect();
    EXPECT_EQ(log.count("SessionControllerUnattended", "info",
                        R"(Unattended connection request. CompanyToken: $$$, DeviceToken: $$$, Connection Header: {"TokenValue":"$$$","InstallationId":"inst-1")"),
              2u);
    EXPECT_EQ(fixtures::loggedText(log).find(kDeviceToken), std::string::npos);
}

TEST_F(SessionControllerTest, ReconnectMovesToTheSecondaryAddress)
{
    make();
    // The address is stored as BaseUrlSecondary, and with "/UnattendedConnection.ashx" added as
    // WebsiteUrlSecondary. The link then gets that first and the primary WebsiteUrl second, and
    // restarts once.
    connection->reportMessage(R"({"Type":"Reconnect","Url":"https://second.example"})");
    EXPECT_EQ(param("BaseUrlSecondary"), "https://second.example");
    EXPECT_EQ(param("WebsiteUrlSecondary"), "https://second.example/UnattendedConnection.ashx");
    EXPECT_EQ(connection->websiteUrls.first, "https://second.example/UnattendedConnection.ashx");
    EXPECT_EQ(connection->websiteUrls.second, param("WebsiteUrl"));
    EXPECT_EQ(restarts(), 1u);

    // The suffix goes on a second time; an empty or unreadable address changes nothing.
    connection->reportMessage(
        R"({"Type":"Reconnect","Url":"https://second.example/UnattendedConnection.ashx"})");
    // No check for an existing suffix: it is doubled.
    EXPECT_EQ(param("WebsiteUrlSecondary"),
              "https://second.example/UnattendedConnection.ashx/UnattendedConnection.ashx");
    // Neither the empty nor the numeric address restarts: the count goes 1 after the first
    // command, 2 after the second, and stays 2. Each is logged as an error.
    connection->reportMessage(R"({"Type":"Reconnect","Url":""})");
    connection->reportMessage(R"({"Type":"Reconnect","Url":5})");
    EXPECT_EQ(restarts(), 2u);
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "Unable to reconnect: empty URL parameter provided"));
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", R"(Unable to parse Reconnect command: {"Type":"Reconnect","Url":5})"));
}

TEST_F(SessionControllerTest, BadTextsAreDroppedAndLoggedWithoutTheirSecrets)
{
    make();
    for (const char* text : {"not json", R"({"Type":)", R"(["Heartbeat"])", R"({"Type":"UpdateDeviceToken","Token":"leak-me")",
                             R"({"Type":"NoSuchCommand"})", R"({"Type":"setdevicename","DeviceName":"x"})",
                             R"({"Type":"SetDeviceName","DeviceName":false})"}) {
        SCOPED_TRACE(text);
        // Seven texts; the four that are not a whole JSON object are logged as unparsable. The
        // lowercase type, the unknown type and a non-string name parse but change nothing.
        connection->reportMessage(text);
    }
    EXPECT_EQ(connection->calls, std::vector<std::string>{});
    EXPECT_TRUE(connection->deviceUpdates.empty());
    EXPECT_FALSE(store->hasValue("DeviceName"));
    EXPECT_EQ(log.count("SessionControllerUnattended", "error", "unable to parse message"), 4u);
    // The unterminated token text is logged without its value.
    EXPECT_EQ(fixtures::loggedText(log).find("leak-me"), std::string::npos);
    // Text after a NUL is not part of the message.
    connection->reportMessage(std::string(R"({"Type":"SetDeviceName","DeviceName":"Ann"})") + '\0' + "trailing");
    EXPECT_EQ(param("DeviceName"), "Ann");
}

TEST_F(SessionControllerTest, DeviceUpdatesDescribeTheDeviceOnEveryConnectionAndRename)
{
    make();
    connection->reportConnected();
    connection->reportInterrupted();
    connection->reportResumed();
    connection->reportMessage(R"({"Type":"SetDeviceName","DeviceName":"Ann's desk"})");
    // Four events give three device updates: connected, resumed and the rename; the interruption
    // sends none.
    ASSERT_EQ(connection->deviceUpdates.size(), 3u);
    // Every update carries the full description with its members in this fixed order.
    const std::vector<std::string> members{
        "Type",         "Platform",      "OSName",     "OSVersion",          "HostName",
        "Version",      "DeviceName",    "IPAddress",  "MacAddress",         "TlsInfo",
        "SystemModel",  "SystemManufacturer", "UserName", "Processor",       "BiosVersion",
        "WindowsFolder", "SystemFolder", "UserLocale", "TimeZone",           "TotalPhysicalMemory",
        "AvailablePhysicalMemory", "BiosSerialNumber", "Locked", "LastLoggedInUser"};
    for (auto const& update : connection->deviceUpdates)
        EXPECT_EQ(memberNames(update.text), members);
    rapidjson::Document last;
    last.Parse(connection->deviceUpdates.back().text.c_str());
    EXPECT_STREQ(last["Platform"].GetString(), "Mac");
    EXPECT_STREQ(last["TlsInfo"].GetString(), "");
    EXPECT_STREQ(last["Version"].GetString(), "5.14.0.1361");
    EXPECT_STREQ(last["DeviceName"].GetString(), "Ann's desk");
    EXPECT_STREQ(last["HostName"].GetString(), "ann-desk");
    EXPECT_STREQ(last["BiosSerialNumber"].GetString(), "C02XYZ");
    EXPECT_STREQ(last["LastLoggedInUser"].GetString(), "ann");
    // No logon change heard yet: taken as locked.
    EXPECT_TRUE(last["Locked"].GetBool());
    // The menu-bar process follows: connected, interrupted, connected again.
    EXPECT_EQ(ui->sent, (std::vector<std::string>{
                            ipcText(messages::ConnectionStateChanged{messages::ConnectionStateChanged::State::Connected,
                                                                     std::string("thing-1")}),
                            ipcText(messages::ConnectionStateChanged{
                                messages::ConnectionStateChanged::State::Interrupted, std::string("thing-1")}),
                            ipcText(messages::ConnectionStateChanged{messages::ConnectionStateChanged::State::Connected,
                                                                     std::string("thing-1")})}));
    // The checker has run twice over these four events.
    EXPECT_EQ(checker.runs, 2);
    // The modules are given the thing name once.
    EXPECT_EQ(modules.calls, std::vector<std::string>{"thing thing-1"});
}

// ---- the reason table ----

TEST_F(SessionControllerTest, AStopIsReportedOnceTheLinkHasClosed)
{
    make();
    // The second stopSession is ignored with a debug line naming the first reason; the link is
    // stopped only once.
    controller->stopSession(StopType::UninstallRequest);
    controller->stopSession(StopType::SignedOut);
    EXPECT_EQ(connection->calls, std::vector<std::string>{"stop "});
    EXPECT_TRUE(log.has("SessionControllerUnattended", "debug", "Stop session has already called. Reason: UninstallRequest"));
    // A disconnection that will retry reports nothing; only the final one hands the first stop
    // reason to the delegate.
    connection->reportDisconnected(true, Reason::ReconnectNeeded);
    EXPECT_TRUE(delegate.done.empty());
    connection->reportDisconnected(false, Reason::NoReason);
    EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UninstallRequest});
}

TEST_F(SessionControllerTest, EachDisconnectReasonEndsTheAgentAsItShould)
{
    struct Case {
        const char* name;
        Reason reason;
        bool reconnect;
        bool withUi;
        bool updating;
        // None means stopSession is not called before the disconnection.
        StopType stoppedBefore; // None: no stopSession before
        std::vector<StopType> done;
        std::vector<std::string> uiMessages; // besides the link state
    };
    const Case cases[] = {
        {"a plain loss with a retry", Reason::ReconnectNeeded, true, true, false, StopType::None, {}, {}},
        {"the last loss", Reason::TooManyReconnect, false, true, false, StopType::None, {StopType::IrrecoverableError}, {}},
        {"the last loss during an update", Reason::TooManyReconnect, false, true, true, StopType::None, {StopType::None}, {}},
        {"the last loss after an update's stop", Reason::TooManyReconnect, false, true, true, StopType::UpdateRequest,
         {StopType::UpdateRequest}, {}},
        {"not authorised after a stop", Reason::NotAuthorized, false, true, false, StopType::SignedOut,
         {StopType::UninstallRequest}, {}},
        {"not authorised with a retry", Reason::NotAuthorized, true, true, false, StopType::None, {}, {}},
        {"mismatch without a menu bar", Reason::PublicKeyAndCompanyIdMismatch, true, false, false, StopType::None, {}, {}},
        {"mismatch without a menu bar, final", Reason::PublicKeyAndCompanyIdMismatch, false, false, false,
         StopType::None, {StopType::UninstallRequest}, {}},
        {"management gone, told to the menu bar", Reason::DeviceManagementNotAvailable, false, true, false,
         StopType::None, {}, {"DeviceManagementNotAvailable"}},
        {"SSL error without a menu bar", Reason::ProvisioningSslErrorOccurred, false, false, false, StopType::None,
         {StopType::None}, {}},
        {"host not found", Reason::HostNotFound, false, true, false, StopType::None, {StopType::None}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // withUi false builds no user-interface controller, so ui is null and the message check
        // below is skipped.
        make(c.withUi);
        delegate.done.clear();
        // An update in its Installing state turns the last loss into a plain stop, None, rather
        // than IrrecoverableError.
        if (c.updating)
            update->status = corvale::unattended::IUpdateController::UpdateStatus::Installing;
        // A stop before the loss decides the reason: for NotAuthorized even a sign-out becomes
        // UninstallRequest.
        if (c.stoppedBefore != StopType::None)
            controller->stopSession(c.stoppedBefore);
        // Final mismatch without a menu bar ends as UninstallRequest at once. A menu bar told of
        // missing management, or a final loss that will retry, ends nothing yet.
        connection->reportDisconnected(c.reconnect, c.reason, "details");
        EXPECT_EQ(delegate.done, c.done);
        if (ui) {
            auto names = ui->names();
            // Every disconnection first tells the menu bar the link state; only what follows
            // differs by case.
            EXPECT_EQ(names.front(), "ConnectionStateChanged");
            names.erase(names.begin());
            EXPECT_EQ(names, c.uiMessages);
        }
    }
}

TEST_F(SessionControllerTest, TheMenuBarsAnswerToAnUninstallNoticeEndsTheAgentOnce)
{
    struct Case {
        const char* name;
        bool answered;
        bool reconnect;
        std::vector<StopType> done; // after the wait
    };
    const Case cases[] = {
        {"answered", true, false, {StopType::UninstallRequest}},
        {"answered while the controller retries", true, true, {StopType::UninstallRequest}},
        {"silent", false, false, {StopType::UninstallRequest}},
        // The wait ends with the disconnection's own verdict: the controller retries.
        {"silent while the controller retries", false, true, {}},
    };
    // Both notices follow the same rules.
    for (auto const reason : {Reason::PublicKeyAndCompanyIdMismatch, Reason::DeviceManagementNotAvailable}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            log.clear();
            make();
            delegate.done.clear();
            connection->reportDisconnected(c.reconnect, reason);
            // After a second nothing has ended: the controller is waiting for the menu bar's
            // answer.
            runFor(1000ms);
            EXPECT_TRUE(delegate.done.empty());
            if (c.answered) {
                const auto answer = reason == Reason::PublicKeyAndCompanyIdMismatch
                                        ? ipcText(messages::PublicKeyAndCompanyIdMismatchResponse{})
                                        : ipcText(messages::DeviceManagementNotAvailableResponse{});
                // Another role's answer is not the menu bar's.
                ipc.deliver(ApplicationType::RemoteControl, answer);
                EXPECT_TRUE(delegate.done.empty());
                // The menu bar's answer ends the agent at once; a repeated answer adds no second
                // entry.
                ipc.deliver(ApplicationType::UnattendedUi, answer);
                EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UninstallRequest});
                ipc.deliver(ApplicationType::UnattendedUi, answer);
            }
            // After 13 s more, a silent menu bar is taken as agreeing, with one warning. If the
            // disconnection itself was to retry, the wait ends without a stop.
            runFor(13s);
            EXPECT_EQ(delegate.done, c.done);
            EXPECT_EQ(log.count("SessionControllerUnattended", "warning",
                                "UI did not respond in time, proceeding with uninstall"),
                      c.answered ? 0u : 1u);
        }
    }
}

TEST_F(SessionControllerTest, TheSslErrorIsShownOnce)
{
    make();
    connection->reportDisconnected(true, Reason::ProvisioningSslErrorOccurred, "certificate expired");
    // Two disconnections with the same error: the error message goes out once, and even the final
    // one ends nothing while a menu bar exists.
    connection->reportDisconnected(false, Reason::ProvisioningSslErrorOccurred, "certificate expired");
    EXPECT_EQ(std::count(ui->sent.begin(), ui->sent.end(),
                         ipcText(messages::ProvisioningSslError{"certificate expired"})),
              1);
    EXPECT_TRUE(delegate.done.empty());
    // Three messages in all, exactly one of them the error.
    EXPECT_EQ(ui->names().size(), 3u);
}

TEST_F(SessionControllerTest, UninstallYourselfEndsTheLinkForAnUninstall)
{
    make();
    connectAndAccept();
    connection->reportMessage(R"({"Type":"UninstallYourself"})");
    // The command stops the link.
    EXPECT_EQ(connection->calls.back(), "stop ");
    // A sign-out afterwards does not change the reason.
    bus->post(std::make_shared<Event>(Event::State::SignedOut));
    // The pending device update fails, as with the link down.
    connection->completeDeviceUpdates(false);
    connection->reportDisconnected(false, Reason::NoReason);
    // Uninstall was recorded first and stays the reason.
    EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UninstallRequest});
}

// ---- logon-session changes ----

TEST_F(SessionControllerTest, LogonChangesSendTheirFragments)
{
    struct Case {
        const char* name;
        Event::State state;
        bool consoleUser;
        std::vector<std::string> fragments;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"unlocked", Event::State::Unlocked, true, {R"({"LastLoggedInUser":"ann"})", R"({"Locked":false})"}, {}},
        {"signed in, nobody at the console", Event::State::SignedIn, false, {R"({"Locked":false})"}, {}},
        {"locked", Event::State::Locked, true, {R"({"Locked":true})"}, {}},
        {"signed out", Event::State::SignedOut, true, {R"({"Locked":true})"}, {"stop "}},
        {"end of session", Event::State::EndSession, true, {}, {"stop "}},
        {"unfiltered", Event::State::UnfilteredStateChanges, true, {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // With no console user, SignedIn sends only the Locked fragment, without a
        // LastLoggedInUser.
        desktop.current.consoleUser =
            c.consoleUser ? std::optional<osapi::ConsoleUser>(osapi::ConsoleUser{"ann", 1000, 1000}) : std::nullopt;
        // The controller goes before the bus it subscribed to is replaced.
        controller.reset();
        bus = std::make_unique<common::events::EventBus>();
        make();
        // Removed first so the check below shows whether this change was stored.
        store->removeValue("LogonSessionChangeEvent");
        bus->post(std::make_shared<Event>(c.state));
        // The link is down: the fragment is refused, and a sign-out still stops.
        connection->completeDeviceUpdates(false);
        // Sign-out and end of session stop the link even though their fragment failed; unfiltered
        // changes send nothing and are not stored.
        EXPECT_EQ(connection->deviceUpdateTexts(), c.fragments);
        EXPECT_EQ(connection->calls, c.calls);
        EXPECT_EQ(store->hasValue("LogonSessionChangeEvent"), c.state != Event::State::UnfilteredStateChanges);
    }
    connection->reportDisconnected(false, Reason::NoReason);
    // delegate.done is not cleared in the loop; its last entry comes from the last controller
    // built, whose link closes with no stop reason.
    EXPECT_EQ(delegate.done.back(), StopType::None);
}

TEST_F(SessionControllerTest, TheStopReasonOfALogonChangeReachesTheDelegate)
{
    for (auto const& [state, reason] : {std::pair{Event::State::SignedOut, StopType::SignedOut},
                                        std::pair{Event::State::EndSession, StopType::SystemShutdown}}) {
        controller.reset();
        bus = std::make_unique<common::events::EventBus>();
        make();
        delegate.done.clear();
        bus->post(std::make_shared<Event>(state));
        connection->completeDeviceUpdates(false);
        connection->reportDisconnected(false, Reason::NoReason);
        EXPECT_EQ(delegate.done, std::vector<StopType>{reason});
    }
}

TEST_F(SessionControllerTest, TheLastLogonChangeDecidesTheLockedState)
{
    // This process is not the console user's: it goes by the last change it heard of.
    using common::util::LogonState;
    struct Case {
        const char* service;
        Event::State state;
        LogonState expected;
    };
    for (auto const& c : {Case{"1", Event::State::Unlocked, LogonState::None},
                          Case{"1", Event::State::Locked, LogonState::Lock},
                          Case{"1", Event::State::SignedIn, LogonState::None},
                          Case{"1", Event::State::ConsoleConnected, LogonState::Lock},
                          Case{"0", Event::State::Locked, LogonState::None}}) {
        SCOPED_TRACE(common::events::toString(c.state));
        store->setValue("Service", c.service, false);
        controller.reset();
        bus = std::make_unique<common::events::EventBus>();
        make();
        bus->post(std::make_shared<Event>(c.state));
        // ConsoleConnected counts as locked, like Locked.
        EXPECT_EQ(controller->getCurrentLogonState(), c.expected);
    }
    // Nobody at the console: the login window.
    desktop.current.consoleUser.reset();
    // The console user is read when asked: without one the answer is Logon, whatever change was
    // heard last.
    EXPECT_EQ(controller->getCurrentLogonState(), LogonState::Logon);
}

// ---- the menu-bar process ----

TEST_F(SessionControllerTest, ProxyPromptsAreRelayedAndAnEmptyAnswerCancels)
{
    struct Case {
        const char* name;
        ApplicationType from;
        std::wstring user;
        std::wstring password;
        bool cancelled;
        std::vector<std::string> calls;
    };
    // Both menu bars are heard. An empty password or the cancelled flag stops the link. AttendedUi
    // and NetworkChecker are ignored.
    const Case cases[] = {
        {"answered", ApplicationType::UnattendedUi, L"proxyuser", L"proxy-pass-123", false,
         {"proxy proxyuser:proxy-pass-123", "start wss://backend.example/UnattendedConnection.ashx"}},
        {"answered from the offline menu bar", ApplicationType::CustomerAttendedAppUi, L"u", L"p", false,
         {"proxy u:p", "start wss://backend.example/UnattendedConnection.ashx"}},
        {"empty password", ApplicationType::UnattendedUi, L"proxyuser", L"", false, {"stop "}},
        {"cancelled", ApplicationType::UnattendedUi, L"", L"", true, {"stop "}},
        {"from another role", ApplicationType::AttendedUi, L"proxyuser", L"proxy-pass-123", false, {}},
        {"from the checker", ApplicationType::NetworkChecker, L"proxyuser", L"proxy-pass-123", false, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        make();
        connection->reportProxyCredentialsNeeded("proxy.example:3128");
        // The prompt carries the proxy's host and port with an empty second field.
        EXPECT_EQ(ui->sent, std::vector<std::string>{ipcText(messages::ProxyPasswordRequest{"proxy.example:3128", ""})});
        messages::ProxyPasswordResponse response;
        response.username = c.user;
        response.password = c.password;
        response.cancelled = c.cancelled;
        ipc.deliver(c.from, ipcText(response));
        EXPECT_EQ(connection->calls, c.calls);
        // The password appears in no log line in any case.
        EXPECT_EQ(fixtures::loggedText(log).find("proxy-pass-123"), std::string::npos);
    }
    // Without a website address the link restarts.
    store->removeValue("WebsiteUrl");
    make();
    messages::ProxyPasswordResponse response;
    response.username = std::wstring(L"u");
    response.password = std::wstring(L"p");
    ipc.deliver(ApplicationType::UnattendedUi, ipcText(response));
    // Without WebsiteUrl the credentials are followed by a restart instead of a start.
    EXPECT_EQ(connection->calls, (std::vector<std::string>{"proxy u:p", "restart"}));
}

TEST_F(SessionControllerTest, OnlyTheMenuBarMayAskToJoinOrUninstall)
{
    make();
    messages::CustomerJoinSessionRequest join;
    join.pinCode = std::string("123456");
    // Three other roles ask for both; none reaches the REST client or the link.
    for (auto const from : {ApplicationType::AttendedUi, ApplicationType::RemoteControl, ApplicationType::NetworkChecker}) {
        ipc.deliver(from, ipcText(join));
        ipc.deliver(from, ipcText(messages::CustomerUninstallRequest{}));
    }
    EXPECT_TRUE(api->joins.empty());
    EXPECT_TRUE(connection->calls.empty());
    EXPECT_TRUE(log.has("SessionControllerUnattended", "warning", "Ignoring CustomerJoinSessionRequest from AttendedUi"));

    ipc.deliver(ApplicationType::UnattendedUi, ipcText(messages::CustomerUninstallRequest{}));
    // The menu bar's uninstall tells the backend UninstallRequested, then stops the link.
    EXPECT_EQ(connection->sentMessages(), std::vector<std::string>{R"({"Type":"UninstallRequested"})"});
    EXPECT_EQ(connection->calls, std::vector<std::string>{"stop "});
}

// ---- commands for the other controllers ----

TEST_F(SessionControllerTest, RemoteSessionsGoToTheAppletController)
{
    make();
    // A join by PIN: the REST reply's parameters are fetched, then the session starts.
    messages::CustomerJoinSessionRequest join;
    join.pinCode = std::string("123456");
    ipc.deliver(ApplicationType::UnattendedUi, ipcText(join));
    ASSERT_EQ(api->joins.size(), 1u);
    EXPECT_EQ(api->joins[0].baseUrl, "https://backend.example");
    EXPECT_EQ(api->joins[0].pinCode, "123456");
    corvale::unattended::h7mcommands::DownloadApplet reply;
    // A failed reply is logged and starts no download.
    api->joins[0].handler(false, reply);
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "RequestAppletDownloadParam failed."));
    reply.GetParamsUrl = std::string("https://backend.example/params/1");
    api->joins[0].handler(true, reply);
    ASSERT_EQ(applet->downloads.size(), 1u);
    EXPECT_EQ(applet->downloads[0].paramsUrl, "https://backend.example/params/1");
    // The finished download starts the remote session through the delegate.
    applet->downloads[0].done();
    EXPECT_EQ(delegate.remoteStarts, 1);

    // The backend's command, then one during the session: rejected unless forced.
    connection->reportMessage(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":"https://p/2"})");
    EXPECT_EQ(applet->downloads.back().paramsUrl, "https://p/2");
    controller->rcSessionStarted();
    // During a session a request with Forced "0" is rejected with a message naming the
    // installation id.
    connection->reportMessage(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":"https://p/3","Forced":"0"})");
    EXPECT_EQ(connection->sentMessages().size(), 1u);
    EXPECT_NE(connection->sentMessages().back().find("RejectedConnectionRequestOtherSessionIsInProgress InstallationId: inst-1"),
              std::string::npos);
    // Forced " 1", leading space included, counts as forced: the running session is stopped for a
    // takeover. The request is kept and its download starts only at rcSessionEnded.
    connection->reportMessage(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":"https://p/4","Forced":" 1"})");
    EXPECT_EQ(delegate.remoteStops, std::vector<StopType>{StopType::ForcedSessionTakeover});
    const auto downloads = applet->downloads.size();
    controller->rcSessionEnded();
    ASSERT_EQ(applet->downloads.size(), downloads + 1);
    EXPECT_EQ(applet->downloads.back().paramsUrl, "https://p/4");
    // The session's start and end each send one inSession fragment.
    EXPECT_EQ(connection->deviceUpdateTexts(),
              (std::vector<std::string>{R"({"inSession":true})", R"({"inSession":false})"}));
}

TEST_F(SessionControllerTest, UpdateYourselfGoesToTheUpdateController)
{
    make();
    const std::string command = R"({"Type":"UpdateYourself","DownloadUrl":"https://u/a.zip","NewVersion":"5.15.0.1"})";
    // A device that does not allow updates drops an unforced offer with an info line.
    update->allowed = false;
    connection->reportMessage(command);
    EXPECT_TRUE(update->calls.empty());
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", "Update in this device is not allowed."));
    // "forced":true passes the allowed check; the menu bar is sent one message.
    connection->reportMessage(R"({"Type":"UpdateYourself","DownloadUrl":"https://u/a.zip","NewVersion":"5.15.0.1","forced":true})");
    EXPECT_EQ(update->calls, std::vector<std::string>{"download https://u/a.zip 5.15.0.1"});
    EXPECT_EQ(ipc.sent.size(), 1u);
    EXPECT_EQ(ipc.sent[0].first, ApplicationType::UnattendedUi);

    // While it runs, another offer changes nothing.
    update->allowed = true;
    // While the first update runs, a further offer starts nothing.
    connection->reportMessage(command);
    EXPECT_EQ(update->calls.size(), 1u);
    update->available = true;
    update->availableVersion = "5.15.0.1";
    update->downloadDone(true);
    // The install call is made on a later task, hence the run of 100 ms.
    runFor(100ms);
    EXPECT_EQ(update->calls.back(), "install");
    update->installDone(true);
    // A successful install stops the link and counts one try.
    EXPECT_EQ(connection->calls.back(), "stop ");
    EXPECT_EQ(param("UpdateTryCount"), "1");

    // "NoUpdate" drops every offer, a forced one too.
    store->setValue("NoUpdate", "1", false);
    update->status = corvale::unattended::IUpdateController::UpdateStatus::Idle;
    const std::string forced =
        R"({"Type":"UpdateYourself","DownloadUrl":"https://u/b.zip","NewVersion":"5.16.0.1","forced":true})";
    connection->reportMessage(forced);
    // NoUpdate drops even a forced offer: the calls stay at download and install.
    EXPECT_EQ(update->calls.size(), 2u);

    // The twentieth failed attempt at one version is the last.
    store->removeValue("NoUpdate");
    store->setValue("LastUpdateVersion", "5.16.0.1", false);
    // At 20 recorded tries for the same version the offer is refused; at 19 it downloads.
    store->setValue("UpdateTryCount", "20", false);
    connection->reportMessage(forced);
    EXPECT_EQ(update->calls.size(), 2u);
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", "tag=unattended-update-max-try-count-exceeded"));
    store->setValue("UpdateTryCount", "19", false);
    connection->reportMessage(forced);
    EXPECT_EQ(update->calls.back(), "download https://u/b.zip 5.16.0.1");
}

TEST_F(SessionControllerTest, MigrateToQuenloGoesToTheMigrationControllerOneAtATime)
{
    make();
    connection->reportMessage(R"({"Type":"MigrateToQuenlo","Url":"https://q/i.zip","Arguments":"--token x"})");
    ASSERT_EQ(migration->migrations.size(), 1u);
    EXPECT_EQ(migration->migrations[0].arguments, "--token x");
    // A second command while one runs is answered as still in progress and not started.
    connection->reportMessage(R"({"Type":"MigrateToQuenlo","Url":"https://q/other.zip"})");
    EXPECT_EQ(migration->migrations.size(), 1u);
    // Exit code 0 with an empty message is reported with a null ErrorMessage.
    migration->migrations[0].done(0, "");
    connection->reportMessage(R"({"Type":"MigrateToQuenlo","Url":"https://q/failing.zip"})");
    ASSERT_EQ(migration->migrations.size(), 2u);
    migration->migrations[1].done(3, "Installer failed with exit code 3");
    // An empty Url gets an error result. A non-string Url is only logged, so six commands give
    // four results.
    connection->reportMessage(R"({"Type":"MigrateToQuenlo","Url":""})");
    connection->reportMessage(R"({"Type":"MigrateToQuenlo","Url":1})");
    EXPECT_EQ(connection->sentMessages(),
              (std::vector<std::string>{
                  R"({"Type":"MigrateToQuenloResult","ExitCode":null,"ErrorMessage":"A MigrateToQuenlo operation is still in progress"})",
                  R"({"Type":"MigrateToQuenloResult","ExitCode":0,"ErrorMessage":null})",
                  R"({"Type":"MigrateToQuenloResult","ExitCode":3,"ErrorMessage":"Installer failed with exit code 3"})",
                  R"({"Type":"MigrateToQuenloResult","ExitCode":null,"ErrorMessage":"Empty URL parameter provided for MigrateToQuenlo"})"}));
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "Unable to parse MigrateToQuenlo command"));
}

TEST_F(SessionControllerTest, ProviderReportsAndTokenRequestsGoOverTheLink)
{
    make();
    // A provider that calls back gets its request id with the reply; the history goes without one.
    controller->onSystemInfoOverallSystemInfoRequested(common::OverallSystemInfo{}, "request-7");
    controller->onSystemInfoZaravEvazHistoryRequested(common::ZaravEvazHistory{});
    ASSERT_EQ(connection->zaravEvazUpdates.size(), 2u);
    EXPECT_EQ(connection->zaravEvazUpdates[0].requestId, "request-7");
    EXPECT_EQ(connection->zaravEvazUpdates[0].text.rfind(R"({"type":"ResponseZaravEvazUpdates","payload":{)", 0), 0u);
    EXPECT_EQ(connection->zaravEvazUpdates[1].requestId, "");
    EXPECT_EQ(connection->zaravEvazUpdates[1].text.rfind(R"({"type":"ResponseZaravEvazHistory","payload":{)", 0), 0u);

    controller->onNewTokenRequest();
    // The token request is sent with a lowercase "type".
    EXPECT_EQ(connection->sentMessages(), std::vector<std::string>{R"({"type":"TokenRequest"})"});
    controller->onTokenFileAvailable("/var/run/token.txt");
    // The token file's path goes to the modules, not the link.
    EXPECT_EQ(modules.calls.back(), "token file /var/run/token.txt");
    controller->onFatalErrorOccurred("it broke");
    // A fatal error is sent to the backend as an UnattendedError.
    EXPECT_EQ(connection->sentMessages().back(), R"({"Type":"UnattendedError","Message":"it broke"})");
}

TEST_F(SessionControllerTest, NoJoinReplacesTheParametersOfASessionOnItsWay)
{
    // Each state in which "params.json" is being fetched or is in use.
    struct Case {
        const char* name;
        std::function<void()> enter;
    };
    const Case cases[] = {
        {"parameters downloading",
         [&] { connection->reportMessage(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":"https://p/1"})"); }},
        {"hosted session starting", [&] { delegate.remoteSessionActive = true; }},
        {"hosted session running", [&] { controller->rcSessionStarted(); }},
    };
    messages::CustomerJoinSessionRequest join;
    join.pinCode = std::string("123456");
    corvale::unattended::h7mcommands::DownloadApplet reply;
    reply.GetParamsUrl = std::string("https://p/pin");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // make() builds a new delegate state; cleared so each case starts idle.
        delegate.remoteSessionActive = false;
        // A join asked for while idle, answered once the state is entered.
        ipc.deliver(ApplicationType::UnattendedUi, ipcText(join));
        ASSERT_EQ(api->joins.size(), 1u);
        c.enter();
        const auto downloads = applet->downloads.size();
        // The reply to the join asked for while idle arrives after the state was entered; it
        // starts no download.
        api->joins[0].handler(true, reply);
        // A join asked for in that state.
        ipc.deliver(ApplicationType::UnattendedUi, ipcText(join));
        // A new join in that state never reaches the REST client.
        EXPECT_EQ(api->joins.size(), 1u);
        EXPECT_EQ(applet->downloads.size(), downloads);
        EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "Join by PIN refused: another session is running."));
        // The backend's command is answered as during a session, and kept.
        connection->reportMessage(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":"https://p/2"})");
        // The backend's request is rejected as during a session and starts no download now.
        EXPECT_EQ(applet->downloads.size(), downloads);
        ASSERT_FALSE(connection->sentMessages().empty());
        EXPECT_NE(connection->sentMessages().back().find("RejectedConnectionRequestOtherSessionIsInProgress"),
                  std::string::npos);
        // Cleared so the next case's refusal line is its own.
        log.clear();
    }

    // Once the download is over (whatever it brought) a join is taken again.
    make();
    // A download whose session has started lets a later join through to the REST client.
    connection->reportMessage(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":"https://p/1"})");
    applet->downloads[0].done();
    EXPECT_EQ(delegate.remoteStarts, 1);
    ipc.deliver(ApplicationType::UnattendedUi, ipcText(join));
    EXPECT_EQ(api->joins.size(), 1u);
}

TEST_F(SessionControllerTest, TheBackendsRequestBeforeASessionsStartOutlivesTheStart)
{
    struct Case {
        const char* forced;
        std::vector<StopType> stopsAfterStart;
    };
    const Case cases[] = {
        {"", {}},
        {R"(,"Forced":"1")", {StopType::ForcedSessionTakeover, StopType::ForcedSessionTakeover}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.forced);
        make();
        delegate.remoteStops.clear();
        // The hosted session is starting when the request comes.
        delegate.remoteSessionActive = true;
        connection->reportMessage(std::string(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":"https://p/next")") +
                                  c.forced + "}");
        EXPECT_TRUE(applet->downloads.empty());
        controller->rcSessionStarted();
        // 100 ms after the start, the forced case has recorded two takeover stops; the unforced
        // one none.
        runFor(100ms);
        // Forced, the session is stopped again once started; either way the
        // request starts when it ends.
        EXPECT_EQ(delegate.remoteStops, c.stopsAfterStart);
        delegate.remoteSessionActive = false;
        // The session's end starts the kept request's download.
        controller->rcSessionEnded();
        ASSERT_EQ(applet->downloads.size(), 1u);
        EXPECT_EQ(applet->downloads[0].paramsUrl, "https://p/next");
    }

    // A request that came during a download that brought no session starts
    // once the download is over.
    make();
    connection->reportMessage(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":"https://p/1"})");
    // A request that arrives during a download waits, and starts when that download is done.
    connection->reportMessage(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":"https://p/2"})");
    ASSERT_EQ(applet->downloads.size(), 1u);
    applet->downloads[0].done();
    ASSERT_EQ(applet->downloads.size(), 2u);
    EXPECT_EQ(applet->downloads[1].paramsUrl, "https://p/2");
}

TEST_F(SessionControllerTest, AnUpdateWaitsForTheEndOfAHostedSession)
{
    make();
    controller->rcSessionStarted();
    connection->reportMessage(R"({"Type":"UpdateYourself","DownloadUrl":"https://u/a.zip","NewVersion":"5.15.0.1"})");
    update->available = true;
    // With a session running, the finished download does not lead to an install.
    update->downloadDone(true);
    runFor(100ms);
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", "Update will be started after session ends."));
    EXPECT_EQ(update->calls.size(), 1u);
    // The session's end starts the install that was held back.
    controller->rcSessionEnded();
    EXPECT_EQ(update->calls.back(), "install");
    // A failed installation leaves the flow idle for the next offer.
    update->installDone(false);
    // A failed install returns the flow to Idle and leaves the link running.
    EXPECT_EQ(update->status, corvale::unattended::IUpdateController::UpdateStatus::Idle);
    EXPECT_TRUE(connection->calls.empty());
}

TEST(SessionControllerTimingsTest, OverridesAreReadAndBadEntriesRejected)
{
    std::vector<std::string> rejected;
    // Entries are name=milliseconds separated by commas. The empty entry is skipped without a
    // report. A zero, an unknown name, a non-number and a missing value are each rejected and
    // passed to the callback.
    const auto timings = corvale::unattended::SessionControllerTimings::parse(
        "authenticationWatchdog=1500,,uiAnswerWait=0,nothing=5,uiAnswerWait=2x,uiAnswerWait",
        [&](std::string const& entry) { rejected.push_back(entry); });
    EXPECT_EQ(timings.authenticationWatchdog, std::chrono::milliseconds(1500));
    // Every uiAnswerWait entry was rejected, so its default of 120000 ms stays.
    EXPECT_EQ(timings.uiAnswerWait, std::chrono::milliseconds(120000));
    EXPECT_EQ(rejected, (std::vector<std::string>{"uiAnswerWait=0", "nothing=5", "uiAnswerWait=2x", "uiAnswerWait"}));
}

} // namespace
} // namespace agenttest
