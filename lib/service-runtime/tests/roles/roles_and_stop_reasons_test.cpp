// Process roles by name, stop reasons with their flags, desktop sessions.
#include <gtest/gtest.h>

#include "common/application/application_type.h"
#include "service-runtime/session/desktop_session_info.h"
#include "common/application/session_id.h"
#include "service-runtime/roles/stop_reason.h"

using namespace common;

// Every value from 0 to 16 has a name, but FromString gives back only 1 to 15, so "None" and "MAX"
// parse to None, which doubles as the failure result. Values out of range print "Unknown". Parsing
// is exact, case-sensitive and without trimming, so "attended" and " Attended" also fail.
TEST(ApplicationType, NamesRoundTripExceptForNoneAndMax)
{
    const char* names[] = {
        "None",          "Attended",          "AttendedUi",          "ProcessChecker",
        "Unattended",    "UnattendedUi",      "CustomerAttendedApp", "CustomerAttendedAppUi",
        "LoggerProcess", "ComponentTest",     "UnattendedUpdater",   "RemoteExecutionRunner",
        "RemoteControl", "UnattendedRemover", "LeaveBehindAttended", "NetworkChecker",
        "MAX",
    };
    for (int value = 0; value <= 16; ++value) {
        const auto type = static_cast<ApplicationType>(value);
        EXPECT_EQ(ToString(type), names[value]);
        const bool isRole = value >= 1 && value <= 15;
        EXPECT_EQ(FromString(names[value]), isRole ? type : ApplicationType::None) << names[value];
    }
    EXPECT_EQ(ToString(static_cast<ApplicationType>(17)), "Unknown");
    EXPECT_EQ(ToString(static_cast<ApplicationType>(-1)), "Unknown");
    for (const char* text : {"attended", "Unknown", "", " Attended", "Attended "})
        EXPECT_EQ(FromString(text), ApplicationType::None) << '"' << text << '"';
}

// Only four service roles have a UI role: Attended and LeaveBehindAttended share AttendedUi, while
// Unattended and CustomerAttendedApp each have their own. Every other value maps to None,
// including the UI roles themselves and the out-of-range -1 and 17.
TEST(ApplicationType, UiRoleOfEachServiceRole)
{
    for (int value = -1; value <= 17; ++value) {
        const auto type = static_cast<ApplicationType>(value);
        ApplicationType expected = ApplicationType::None;
        if (type == ApplicationType::Attended || type == ApplicationType::LeaveBehindAttended)
            expected = ApplicationType::AttendedUi;
        else if (type == ApplicationType::Unattended)
            expected = ApplicationType::UnattendedUi;
        else if (type == ApplicationType::CustomerAttendedApp)
            expected = ApplicationType::CustomerAttendedAppUi;
        EXPECT_EQ(GetUiForApplicationType(type), expected) << value;
    }
}

namespace {

// uninstallNeeded, cleanupNeeded, finalStop, sessionFinished, desktopSessionChangeRequested
struct ReasonRow {
    const char* name;
    // Compared as a whole against a reason's flags(), so a row fails if any one of its five
    // columns differs.
    StopReasonFlags flags;
};

// Kept to one letter so the five flag columns in the tables below line up and read at a glance.
constexpr bool Y = true;
constexpr bool n = false;

} // namespace

TEST(StopReason, AttendedFlagsFollowTheType)
{
    const ReasonRow rows[] = {
        {"None", {n, n, n, n, n}},
        {"Normal", {n, n, Y, n, n}},
        {"InitFailed", {Y, Y, n, n, n}},
        {"RcFailed", {n, n, n, n, n}},
        {"CustomerReboot", {n, n, Y, n, n}},
        {"AgentRebootRequest", {n, n, Y, n, n}},
        {"CustomerClose", {Y, Y, Y, Y, n}},
        {"TechnicianClose", {Y, Y, Y, Y, n}},
        {"RestartAsService", {Y, n, Y, n, n}},
        {"TestSessionRestart", {n, n, n, n, n}},
        {"ForcedSessionTakeover", {Y, n, n, Y, n}},
        {"SessionChange", {n, n, Y, n, n}},
        {"SignOut", {n, n, n, n, n}},
        {"ProcessCheckerInitiatedStop", {n, n, n, Y, n}},
        {"SessionTimedOut", {Y, Y, Y, Y, n}},
        {"CriticalErrorSessionCanNotBeRestored", {Y, Y, Y, Y, n}},
        {"StartedOnlyForCheckUpdates", {n, Y, Y, Y, n}},
        {"RDPSignedIn", {n, n, Y, n, n}},
        {"RDPSignedOut", {n, n, Y, n, n}},
        {"DesktopSessionChangeRequest", {n, n, n, n, Y}},
        {"Unknown", {n, n, n, n, n}}, // 20: outside the table
    };
    // The row index is the enum value, so rows[11] is SessionChange. The last row, at 20, checks
    // that a value past the named ones prints "Unknown" with every flag false.
    for (std::uint32_t value = 0; value < std::size(rows); ++value) {
        const auto type = static_cast<AttendedStopReasonType>(value);
        const AttendedStopReason reason(type);
        EXPECT_EQ(reason.type(), type);
        EXPECT_EQ(toString(type), rows[value].name);
        EXPECT_EQ(reason.flags(), rows[value].flags) << rows[value].name;
    }
    // The accessors read the same flags.
    const AttendedStopReason restart(AttendedStopReasonType::RestartAsService);
    // The RestartAsService row is {Y, n, Y, n, n}, so the accessors must report the first and
    // third columns as set, matching flags() column by column.
    EXPECT_TRUE(restart.uninstallNeeded());
    EXPECT_FALSE(restart.cleanupNeeded());
    EXPECT_TRUE(restart.finalStop());
    EXPECT_FALSE(restart.sessionFinished());
    EXPECT_FALSE(restart.desktopSessionChangeRequested());
}

TEST(StopReason, UnattendedFlagsFollowTheType)
{
    // An empty brace row value-initialises all five flags to false. Only UpdateRequest,
    // UninstallRequest, SystemShutdown and DesktopSessionChangeRequest set any flag.
    const ReasonRow rows[] = {
        {"None", {}},
        {"InitFailed", {}},
        {"UpdateRequest", {n, n, Y, n, n}},
        {"UninstallRequest", {Y, Y, Y, n, n}},
        {"CustomerCancelledProxyAuthentication", {}},
        {"ForcedSessionTakeover", {}},
        {"SessionChange", {}},
        {"SignedOut", {}},
        {"SystemShutdown", {n, n, Y, n, n}},
        {"ProcessCheckerInitiatedStop", {}},
        {"IrrecoverableError", {}},
        {"RDPSignedIn", {}},
        {"RDPSignedOut", {}},
        {"DesktopSessionChangeRequest", {n, n, n, n, Y}},
        {"Unknown", {}},
    };
    for (std::uint32_t value = 0; value < std::size(rows); ++value) {
        const auto type = static_cast<UnattendedStopReasonType>(value);
        EXPECT_EQ(toString(type), rows[value].name);
        EXPECT_EQ(UnattendedStopReason(type).flags(), rows[value].flags) << rows[value].name;
    }
}

TEST(StopReason, CopiesKeepTypeAndFlagsAndDefaultIsNone)
{
    // A default-constructed reason has type None, whose row above has every flag false.
    AttendedStopReason reason;
    EXPECT_EQ(reason.type(), AttendedStopReasonType::None);
    reason = AttendedStopReason(AttendedStopReasonType::CustomerClose);
    // Reading through the BaseStopReason reference checks that type() and flags() seen through the
    // base agree with a copy of the derived object.
    const BaseStopReason<AttendedStopReasonType>& base = reason;
    const AttendedStopReason copy = reason;
    EXPECT_EQ(copy.type(), base.type());
    EXPECT_EQ(copy.flags(), base.flags());
}

TEST(StopReason, AgentKeepsOnlySessionChangesOfAHostedService)
{
    // Runs over all 21 attended values, 0 to 20. The mapping goes by meaning, not by number:
    // attended SessionChange is value 11 but becomes unattended SessionChange, value 6. Every
    // other attended reason, Unknown included, becomes None.
    for (std::uint32_t value = 0; value <= 20; ++value) {
        const auto attended = static_cast<AttendedStopReasonType>(value);
        auto expected = UnattendedStopReasonType::None;
        if (attended == AttendedStopReasonType::SessionChange)
            expected = UnattendedStopReasonType::SessionChange;
        if (attended == AttendedStopReasonType::DesktopSessionChangeRequest)
            expected = UnattendedStopReasonType::DesktopSessionChangeRequest;
        EXPECT_EQ(toUnattendedStopReasonType(attended), expected) << value;
    }
    // The desktop flag survives conversion because unattended flags follow the converted type, and
    // the row for DesktopSessionChangeRequest sets that column.
    EXPECT_TRUE(UnattendedStopReason(toUnattendedStopReasonType(AttendedStopReasonType::DesktopSessionChangeRequest))
                    .desktopSessionChangeRequested());
}

TEST(DesktopSession, NoSessionHasAllBitsSetAndInfoReadsAsText)
{
    // A default SessionId has all 64 bits set, printed below as 18446744073709551615; an explicit
    // id is kept as given.
    EXPECT_EQ(SessionId().id(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(SessionId(42).id(), 42u);

    const DesktopSessionInfo console("anna", SessionId(7), DesktopSessionInfo::Console, DesktopSessionInfo::Active);
    EXPECT_EQ(console.userName(), "anna");
    EXPECT_EQ(console.sessionId(), SessionId(7));
    EXPECT_EQ(toString(console), "User: anna, SessionId: 7, Type: Console, State: Active");
    EXPECT_EQ(toString(DesktopSessionInfo("b", SessionId(1), DesktopSessionInfo::RDP, DesktopSessionInfo::Init)),
              "User: b, SessionId: 1, Type: RDP, State: Init");
    // Type and state values without a name, such as 3, 10 and -1, print as "Unknown" rather than
    // failing.
    EXPECT_EQ(toString(DesktopSessionInfo("c", SessionId(), 3, 10)),
              "User: c, SessionId: 18446744073709551615, Type: Unknown, State: Unknown");
    EXPECT_EQ(toString(DesktopSessionInfo("d", SessionId(2), -1, -1)),
              "User: d, SessionId: 2, Type: Unknown, State: Unknown");
}
