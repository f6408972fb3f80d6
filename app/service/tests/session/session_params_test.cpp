// The session's typed view of the process parameters: each operation's key,
// type and default, the derived session kinds, and the company id made once.
#include "service/session/session_params.h"

#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/util/identifiers.h"
#include "fixtures/temp_dir.h"
#include "map_layer.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"

namespace corvale::service {
namespace {

using Level = common::IParams::AccessLevel;
using S = SessionParams;

// Parameters whose only layer is a writable map, as a JSON file or the
// command line would hold them.
struct Store {
    // Any keys given here are the layer's starting values, so one case can set up several
    // parameters at once.
    explicit Store(std::map<std::string, std::string> values = {})
    {
        // The layer is writable, so the session's setters and its one-time company id land in it,
        // where the tests read them back.
        auto map = MapLayer::make(Level::ReadWrite, std::move(values));
        // The raw pointer is taken before the move hands the layer to params, and it stays usable
        // as long as params holds the layer.
        layer = map.get();
        params.addLayer(std::move(map), 2, false);
    }

    // Members are initialized in declaration order before the constructor body runs, so session
    // already refers to params when the layer is added.
    common::Params params;
    // Direct view of the single layer, used to seed values and to check exactly which keys a call
    // wrote.
    MapLayer* layer = nullptr;
    SessionParams session{params};
};

// Table-driven: each row sets at most one key, calls one getter and compares the result rendered
// as text, so getters of every return type share one table.
TEST(SessionParams, EachReadUsesItsKeyTypeAndDefault)
{
    struct Case {
        const char* operation;
        // Every getter is adapted to return a string, so bools compare as "true"/"false" and
        // numbers as their decimal text.
        std::function<std::string(SessionParams const&)> read;
        const char* key;
        std::optional<std::string> stored; // nothing: the key has no value
        std::string expected;
    };
    // Wraps a pointer-to-member text getter so rows can name it with &S:: and still fit the
    // std::function in Case.
    auto text = [](std::string (SessionParams::*get)() const) {
        return [get](SessionParams const& session) { return (session.*get)(); };
    };
    // fmt renders a bool as "true" or "false", which is the spelling the expected column uses.
    auto flag = [](bool (SessionParams::*get)() const) {
        return [get](SessionParams const& session) { return fmt::format("{}", (session.*get)()); };
    };
    // Generic because the numeric getters return different integer types: the session id needs
    // more than 32 bits and the timeout must be signed to give back -5.
    auto number = [](auto get) {
        return [get](SessionParams const& session) { return fmt::format("{}", (session.*get)()); };
    };
    // Always passes 30000 as the caller's default, so a result of 30000 means the key was absent
    // and any other number came from the stored value.
    auto milliseconds = [](unsigned (SessionParams::*get)(unsigned) const) {
        return [get](SessionParams const& session) { return fmt::format("{}", (session.*get)(30000)); };
    };
    // The enum is cast to int, so expected values are its ordinals; lowercase "attended" and an
    // absent key both give 5, so matching is by exact, case-sensitive text.
    auto attendance = [](SessionParams const& session) {
        return fmt::format("{}", static_cast<int>(session.GetSessionAttendanceType()));
    };
    // Some rows pin edge cases: "0" still counts as present for the Has/has checks,
    // FileSendingEnabled defaults to true, and 8589934593 is 2^33 + 1, which overflows any 32-bit
    // type.
    const Case cases[] = {
        // Texts: the value, or the empty text.
        {"GetSessionRequestUrl", text(&S::GetSessionRequestUrl), "WebsiteUrl", "https://web.example",
         "https://web.example"},
        {"GetSessionRequestUrl", text(&S::GetSessionRequestUrl), "WebsiteUrl", std::nullopt, ""},
        {"GetPinCode", text(&S::GetPinCode), "PinCode", "123456", "123456"},
        {"GetChannelId", text(&S::GetChannelId), "ChannelId", "ch-1", "ch-1"},
        {"GetChannelName", text(&S::GetChannelName), "ChannelName", "Sales", "Sales"},
        {"GetCompanyIdEncrypted", text(&S::GetCompanyIdEncrypted), "CompanyIdEncrypted", "b64==", "b64=="},
        {"GetProduct", text(&S::GetProduct), "Product", "Remote", "Remote"},
        {"GetDeviceName", text(&S::GetDeviceName), "DeviceName", "Front desk", "Front desk"},
        {"GetSessionId", text(&S::GetSessionId), "SessionId", "s-9", "s-9"},
        {"GetWebsocketUrl", text(&S::GetWebsocketUrl), "WebsocketUrl", "wss://ws.example", "wss://ws.example"},
        {"GetLastEventId", text(&S::GetLastEventId), "LastEventId", "e-3", "e-3"},
        {"GetFileTransferUrl", text(&S::GetFileTransferUrl), "FileTransferUrl", "https://ft", "https://ft"},
        {"GetSecondaryUrl", text(&S::GetSecondaryUrl), "WebsiteUrlSecondary", "https://b", "https://b"},
        {"GetZeroTrustVaultState", text(&S::GetZeroTrustVaultState), "ZeroTrustVaultState", "x", "x"},
        {"GetBaseUrl", text(&S::GetBaseUrl), "BaseUrl", "https://base", "https://base"},
        {"GetElevationFlowId", text(&S::GetElevationFlowId), "elevationFlowId", "flow", "flow"},
        {"GetElevationFlowId", text(&S::GetElevationFlowId), "ElevationFlowId", "flow", ""},
        // Presence: any non-empty value counts.
        {"hasLogonSessionChangeEvent", flag(&S::hasLogonSessionChangeEvent), "LogonSessionChangeEvent", "0", "true"},
        {"hasLogonSessionChangeEvent", flag(&S::hasLogonSessionChangeEvent), "LogonSessionChangeEvent", std::nullopt,
         "false"},
        {"hasLogonSessionChangeEvent", flag(&S::hasLogonSessionChangeEvent), "LogonSessionChangeEvent", "", "false"},
        {"HasWtsStartingSessionId", flag(&S::HasWtsStartingSessionId), "WtsStartingSessionId", "7", "true"},
        {"HasWtsStartingSessionId", flag(&S::HasWtsStartingSessionId), "WtsStartingSessionId", std::nullopt, "false"},
        {"HasSessionTimeoutInUnconnectedState", flag(&S::HasSessionTimeoutInUnconnectedState),
         "SessionTimeoutInUnconnectedState", "0", "true"},
        {"HasSessionTimeoutInUnconnectedState", flag(&S::HasSessionTimeoutInUnconnectedState),
         "SessionTimeoutInUnconnectedState", std::nullopt, "false"},
        // Booleans: "1"/"0", the default when absent.
        // Read as the service reads it: "0" is a session of the service's own.
        {"IsSessionFromUA", flag(&S::IsSessionFromUA), "SessionFromUA", "1", "true"},
        {"IsSessionFromUA", flag(&S::IsSessionFromUA), "SessionFromUA", "0", "false"},
        {"IsSessionFromUA", flag(&S::IsSessionFromUA), "SessionFromUA", std::nullopt, "false"},
        {"IsServiceMode", flag(&S::IsServiceMode), "Service", "1", "true"},
        {"IsServiceMode", flag(&S::IsServiceMode), "Service", "0", "false"},
        {"IsServiceMode", flag(&S::IsServiceMode), "Service", std::nullopt, "false"},
        {"IsKioskMode", flag(&S::IsKioskMode), "KioskMode", "1", "true"},
        {"IsKioskMode", flag(&S::IsKioskMode), "KioskMode", std::nullopt, "false"},
        {"GetAgentScreenShareStatus", flag(&S::GetAgentScreenShareStatus), "AgentScreenShareStarted", "1", "true"},
        {"GetAgentScreenShareStatus", flag(&S::GetAgentScreenShareStatus), "AgentScreenShareStarted", std::nullopt,
         "false"},
        {"GetCustomerScreenShareStatus", flag(&S::GetCustomerScreenShareStatus), "CustomerPausedScreenSharing", "1",
         "true"},
        {"GetCustomerScreenShareStatus", flag(&S::GetCustomerScreenShareStatus), "CustomerPausedScreenSharing",
         std::nullopt, "false"},
        {"GetPremium", flag(&S::GetPremium), "Premium", "1", "true"},
        {"GetPremium", flag(&S::GetPremium), "Premium", "0", "false"},
        {"IsFileBrowsePermissionGranted", flag(&S::IsFileBrowsePermissionGranted), "FileBrowserPermission", "1",
         "true"},
        {"IsFileBrowsePermissionGranted", flag(&S::IsFileBrowsePermissionGranted), "FileBrowserPermission",
         std::nullopt, "false"},
        {"GetFileSendingEnabled", flag(&S::GetFileSendingEnabled), "FileSendingEnabled", std::nullopt, "true"},
        {"GetFileSendingEnabled", flag(&S::GetFileSendingEnabled), "FileSendingEnabled", "0", "false"},
        {"GetFileSendingEnabled", flag(&S::GetFileSendingEnabled), "FileSendingEnabled", "1", "true"},
        {"GetDesktopSessionIdMatchBypass", flag(&S::GetDesktopSessionIdMatchBypass), "DesktopSessionIdMatchBypass", "1",
         "true"},
        {"GetDesktopSessionIdMatchBypass", flag(&S::GetDesktopSessionIdMatchBypass), "DesktopSessionIdMatchBypass",
         std::nullopt, "false"},
        // Numbers, 0 when absent.
        {"getLogonSessionChangeEvent", number(&S::getLogonSessionChangeEvent), "LogonSessionChangeEvent", "3", "3"},
        {"getLogonSessionChangeEvent", number(&S::getLogonSessionChangeEvent), "LogonSessionChangeEvent", std::nullopt,
         "0"},
        {"GetWtsStartingSessionId", number(&S::GetWtsStartingSessionId), "WtsStartingSessionId", "8589934593",
         "8589934593"},
        {"GetWtsStartingSessionId", number(&S::GetWtsStartingSessionId), "WtsStartingSessionId", std::nullopt, "0"},
        {"GetApplicationType", number(&S::GetApplicationType), "ApplicationType", "12", "12"},
        {"GetApplicationType", number(&S::GetApplicationType), "ApplicationType", std::nullopt, "0"},
        {"GetSessionTimeoutInUnconnectedState", number(&S::GetSessionTimeoutInUnconnectedState),
         "SessionTimeoutInUnconnectedState", "-5", "-5"},
        {"GetSessionTimeoutInUnconnectedState", number(&S::GetSessionTimeoutInUnconnectedState),
         "SessionTimeoutInUnconnectedState", std::nullopt, "0"},
        // Milliseconds: the caller's default (30000 here) when absent.
        {"GetHeartbeatPeriod", milliseconds(&S::GetHeartbeatPeriod), "HeartbeatPeriodInMs", std::nullopt, "30000"},
        {"GetHeartbeatPeriod", milliseconds(&S::GetHeartbeatPeriod), "HeartbeatPeriodInMs", "500", "500"},
        {"GetHeartbeatTimeout", milliseconds(&S::GetHeartbeatTimeout), "HeartbeatTimeoutInMs", std::nullopt, "30000"},
        {"GetHeartbeatTimeout", milliseconds(&S::GetHeartbeatTimeout), "HeartbeatTimeoutInMs", "700", "700"},
        {"GetDataChannelPingPeriod", milliseconds(&S::GetDataChannelPingPeriod), "PingPeriodInMs", std::nullopt,
         "30000"},
        {"GetDataChannelPingPeriod", milliseconds(&S::GetDataChannelPingPeriod), "PingPeriodInMs", "1000", "1000"},
        {"GetDataChannelPingTimeout", milliseconds(&S::GetDataChannelPingTimeout), "PingTimeoutInMs", std::nullopt,
         "30000"},
        {"GetDataChannelPingTimeout", milliseconds(&S::GetDataChannelPingTimeout), "PingTimeoutInMs", "4000", "4000"},
        // The session's attendance, by exact text.
        {"GetSessionAttendanceType", attendance, "SessionType", "Attended", "0"},
        {"GetSessionAttendanceType", attendance, "SessionType", "Unattended", "1"},
        {"GetSessionAttendanceType", attendance, "SessionType", "Slack", "2"},
        {"GetSessionAttendanceType", attendance, "SessionType", "CustomerAttendedApp", "3"},
        {"GetSessionAttendanceType", attendance, "SessionType", "LeaveBehind", "4"},
        {"GetSessionAttendanceType", attendance, "SessionType", "attended", "5"},
        {"GetSessionAttendanceType", attendance, "SessionType", std::nullopt, "5"},
    };
    // Each case gets a fresh Store, so no value set by one row can leak into the next.
    for (auto const& c : cases) {
        // Names the getter, key and stored value (or "(absent)") in any failure, since all rows
        // run inside one test.
        SCOPED_TRACE(fmt::format("{} with {} = {}", c.operation, c.key, c.stored.value_or("(absent)")));
        Store store;
        // A nullopt row leaves the key out entirely, which is how the defaults are exercised.
        if (c.stored) {
            store.layer->setValue(c.key, *c.stored, false);
        }
        // c.read drives the getter through the adapters above, so the comparison is always between
        // strings.
        EXPECT_EQ(c.read(store.session), c.expected);
    }
}

// Each setter must write exactly one key, holding its value as text; bools are stored as "1" and
// "0".
TEST(SessionParams, EachWriteStoresItsKeyAsText)
{
    struct Case {
        std::function<void(SessionParams&)> write;
        const char* key;
        const char* stored;
    };
    const Case cases[] = {
        {[](SessionParams& s) { s.SetPinCode("987654"); }, "PinCode", "987654"},
        {[](SessionParams& s) { s.SetLogonSessionChangeEvent(4); }, "LogonSessionChangeEvent", "4"},
        {[](SessionParams& s) { s.SetSessionId("s-1"); }, "SessionId", "s-1"},
        {[](SessionParams& s) { s.SetWebsocketUrl("wss://w"); }, "WebsocketUrl", "wss://w"},
        {[](SessionParams& s) { s.SetLastEventId("e-1"); }, "LastEventId", "e-1"},
        {[](SessionParams& s) { s.SetAgentScreenShareStatus(true); }, "AgentScreenShareStarted", "1"},
        {[](SessionParams& s) { s.SetCustomerScreenShareStatus(false); }, "CustomerPausedScreenSharing", "0"},
        {[](SessionParams& s) { s.SetSecondaryUrl("https://second"); }, "WebsiteUrlSecondary", "https://second"},
        {[](SessionParams& s) { s.SetFileBrowsePermission(true); }, "FileBrowserPermission", "1"},
        {[](SessionParams& s) { s.SetElevationFlowId("flow-2"); }, "elevationFlowId", "flow-2"},
        {[](SessionParams& s) { s.SetFileSendingEnabled(false); }, "FileSendingEnabled", "0"},
        {[](SessionParams& s) { s.setValue("AnyKey", "any value"); }, "AnyKey", "any value"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        // A fresh empty layer per case means anything found afterwards was written by this one
        // call.
        Store store;
        c.write(store.session);
        // Comparing the whole map, not just one key, also shows that the setter wrote no other
        // key.
        EXPECT_EQ(store.layer->values(), (std::map<std::string, std::string>{{c.key, c.stored}}));
    }
}

// The first non-empty key wins: PinCode gives 1, then ChannelId gives 2, then ChannelName gives 3,
// and none gives 0.
TEST(SessionParams, SessionTypeFollowsPinThenChannelIdThenChannelName)
{
    struct Case {
        std::map<std::string, std::string> values;
        unsigned type;
        bool companyIdMade;
    };
    // The "PinCode" = "" row shows that an empty PIN counts as absent, so the type falls through
    // to 0.
    const Case cases[] = {
        {{{"PinCode", "123"}, {"ChannelId", "c"}, {"ChannelName", "n"}}, 1, false},
        {{{"ChannelId", "c"}, {"ChannelName", "n"}}, 2, false},
        {{{"ChannelName", "n"}}, 3, true},
        {{{"PinCode", ""}}, 0, false},
        {{}, 0, false},
    };
    // The values go into the Store's constructor, so they are already in the layer when
    // GetSessionType reads them.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        Store store(c.values);
        EXPECT_EQ(store.session.GetSessionType(), c.type);
        // GetSessionType leaves a "CompanyId" key in the layer only in the channel-name case; in
        // every other row the layer keeps just the keys it was given.
        EXPECT_EQ(store.layer->values().contains("CompanyId"), c.companyIdMade);
    }
}

// A company id is made once, stored in the writable parameter file and read
// back from there by every later reader, also after a restart.
TEST(SessionParams, CompanyIdIsMadeOnceAndKeptInTheParameterFile)
{
    // The temporary directory gives every run its own parameter file, so ids from earlier runs
    // cannot show up here.
    fixtures::TempDir dir;
    auto const file = dir / "params.json";
    // Each call builds a fresh Params over the same file, which lets the test stand in a second
    // process start for a restart.
    auto makeParams = [&] {
        auto params = std::make_unique<common::Params>();
        params->addLayer(std::make_unique<common::JsonFileParams>(file, Level::ReadWrite), 2, false);
        return params;
    };

    auto params = makeParams();
    SessionParams session(*params);
    auto const companyId = session.GetCompanyId();
    // ASSERT stops the test here if the length is wrong, so the checks below only run on an id of
    // 10 characters.
    ASSERT_EQ(companyId.size(), 10u);
    // find_first_not_of returns npos only when every character is in the alphabet; on failure the
    // streamed id is printed.
    EXPECT_EQ(companyId.find_first_not_of(common::util::kDefaultIdAlphabet), std::string::npos) << companyId;
    // A second read on the same session must not make a new id.
    EXPECT_EQ(session.GetCompanyId(), companyId);
    // A separate read-only reader of the file sees the id, so it was written to disk and not only
    // held in memory.
    EXPECT_EQ(common::JsonFileParams(file, Level::ReadOnly).getValue("CompanyId", ""), companyId);

    auto restarted = makeParams();
    // A new Params over the same file returns the stored id instead of making another one.
    EXPECT_EQ(SessionParams(*restarted).GetCompanyId(), companyId);

    // An id that is already present is returned exactly as given and is not replaced by a
    // generated one.
    Store given(std::map<std::string, std::string>{{"CompanyId", "given-id"}});
    EXPECT_EQ(given.session.GetCompanyId(), "given-id");
}

} // namespace
} // namespace corvale::service
