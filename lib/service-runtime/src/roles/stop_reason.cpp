/*
 * Gives each attended and unattended stop reason a display name and five flags, read from two
 * constant tables. A reason's numeric value is the row index, so row i describes enum value i. A
 * value past the end of its table yields "Unknown" and all-false flags. toUnattendedStopReasonType
 * carries over just two attended reasons.
 */
#include "service-runtime/roles/stop_reason.h"

#include <array>
#include <string_view>

namespace common {

namespace {

// One table row: the name toString returns and the flags the stop-reason constructors pass to
// BaseStopReason.
struct ReasonEntry {
    std::string_view name;
    StopReasonFlags flags;
};

// name, then uninstallNeeded, cleanupNeeded, finalStop, sessionFinished, desktopSessionChangeRequested
constexpr std::array<ReasonEntry, 20> kAttended = {{
    {"None", {false, false, false, false, false}},
    {"Normal", {false, false, true, false, false}},
    {"InitFailed", {true, true, false, false, false}},
    {"RcFailed", {false, false, false, false, false}},
    {"CustomerReboot", {false, false, true, false, false}},
    {"AgentRebootRequest", {false, false, true, false, false}},
    {"CustomerClose", {true, true, true, true, false}},
    {"TechnicianClose", {true, true, true, true, false}},
    {"RestartAsService", {true, false, true, false, false}},
    {"TestSessionRestart", {false, false, false, false, false}},
    {"ForcedSessionTakeover", {true, false, false, true, false}},
    {"SessionChange", {false, false, true, false, false}},
    {"SignOut", {false, false, false, false, false}},
    {"ProcessCheckerInitiatedStop", {false, false, false, true, false}},
    {"SessionTimedOut", {true, true, true, true, false}},
    {"CriticalErrorSessionCanNotBeRestored", {true, true, true, true, false}},
    {"StartedOnlyForCheckUpdates", {false, true, true, true, false}},
    {"RDPSignedIn", {false, false, true, false, false}},
    {"RDPSignedOut", {false, false, true, false, false}},
    {"DesktopSessionChangeRequest", {false, false, false, false, true}},
}};

// A row written {} has every flag false; only UpdateRequest, UninstallRequest, SystemShutdown and
// DesktopSessionChangeRequest set any.
constexpr std::array<ReasonEntry, 14> kUnattended = {{
    {"None", {}},
    {"InitFailed", {}},
    {"UpdateRequest", {false, false, true, false, false}},
    {"UninstallRequest", {true, true, true, false, false}},
    {"CustomerCancelledProxyAuthentication", {}},
    {"ForcedSessionTakeover", {}},
    {"SessionChange", {}},
    {"SignedOut", {}},
    {"SystemShutdown", {false, false, true, false, false}},
    {"ProcessCheckerInitiatedStop", {}},
    {"IrrecoverableError", {}},
    {"RDPSignedIn", {}},
    {"RDPSignedOut", {}},
    {"DesktopSessionChangeRequest", {false, false, false, false, true}},
}};

// The enum's value is the index: value 6 reads row 6 of kAttended, "CustomerClose", and an index
// of N or more gives nullptr.
template <std::size_t N, class Type>
ReasonEntry const* find(std::array<ReasonEntry, N> const& table, Type type)
{
    const auto index = static_cast<std::size_t>(type);
    return index < N ? &table[index] : nullptr;
}

// Falls back to "Unknown" when the value has no row.
template <std::size_t N, class Type>
std::string nameOf(std::array<ReasonEntry, N> const& table, Type type)
{
    const auto* entry = find(table, type);
    return entry ? std::string(entry->name) : "Unknown";
}

// Falls back to default StopReasonFlags when the value has no row.
template <std::size_t N, class Type>
StopReasonFlags flagsOf(std::array<ReasonEntry, N> const& table, Type type)
{
    const auto* entry = find(table, type);
    return entry ? entry->flags : StopReasonFlags{};
}

} // namespace

std::string toString(AttendedStopReasonType type)
{
    return nameOf(kAttended, type);
}

std::string toString(UnattendedStopReasonType type)
{
    return nameOf(kUnattended, type);
}

// The flags are fixed by the type at construction, through the same index lookup.
AttendedStopReason::AttendedStopReason(AttendedStopReasonType type) : BaseStopReason(type, flagsOf(kAttended, type)) {}

UnattendedStopReason::UnattendedStopReason(UnattendedStopReasonType type)
    : BaseStopReason(type, flagsOf(kUnattended, type))
{
}

// Only SessionChange and DesktopSessionChangeRequest have unattended counterparts; every other
// attended reason becomes None.
UnattendedStopReasonType toUnattendedStopReasonType(AttendedStopReasonType type)
{
    switch (type) {
    case AttendedStopReasonType::SessionChange:
        return UnattendedStopReasonType::SessionChange;
    case AttendedStopReasonType::DesktopSessionChangeRequest:
        return UnattendedStopReasonType::DesktopSessionChangeRequest;
    default:
        return UnattendedStopReasonType::None;
    }
}

} // namespace common
