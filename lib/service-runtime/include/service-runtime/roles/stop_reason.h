#pragma once
// Why a service application stops, and what that stop asks of the framework.
//
// A stop reason is a type plus five flags. The flags follow from the type
// alone: each concrete reason class sets them in its constructor, and they
// never change afterwards.
//   uninstallNeeded               remove the launchd registration when the application ends
//   cleanupNeeded                 remove the application's files when it ends
//   finalStop                     the stop is final: a hosted service does not ask its host for a restart
//   sessionFinished               the support session is over for good
//   desktopSessionChangeRequested the stop moves the work to another desktop session

#include <cstdint>
#include <string>

namespace common {

enum class AttendedStopReasonType : std::uint32_t {
    None = 0,
    Normal = 1,
    InitFailed = 2,
    RcFailed = 3,
    CustomerReboot = 4,
    AgentRebootRequest = 5,
    CustomerClose = 6,
    TechnicianClose = 7,
    RestartAsService = 8,
    TestSessionRestart = 9,
    ForcedSessionTakeover = 10,
    SessionChange = 11,
    SignOut = 12,
    ProcessCheckerInitiatedStop = 13,
    SessionTimedOut = 14,
    CriticalErrorSessionCanNotBeRestored = 15,
    StartedOnlyForCheckUpdates = 16,
    RDPSignedIn = 17,
    RDPSignedOut = 18,
    DesktopSessionChangeRequest = 19,
};

enum class UnattendedStopReasonType : std::uint32_t {
    None = 0,
    InitFailed = 1,
    UpdateRequest = 2,
    UninstallRequest = 3,
    CustomerCancelledProxyAuthentication = 4,
    ForcedSessionTakeover = 5,
    SessionChange = 6,
    SignedOut = 7,
    SystemShutdown = 8,
    ProcessCheckerInitiatedStop = 9,
    IrrecoverableError = 10,
    RDPSignedIn = 11,
    RDPSignedOut = 12,
    DesktopSessionChangeRequest = 13,
};

// The reason's name as it appears in logs and metrics; "Unknown" outside the enumeration.
std::string toString(AttendedStopReasonType type);
std::string toString(UnattendedStopReasonType type);

struct StopReasonFlags {
    bool uninstallNeeded = false;
    bool cleanupNeeded = false;
    bool finalStop = false;
    bool sessionFinished = false;
    bool desktopSessionChangeRequested = false;

    bool operator==(StopReasonFlags const&) const = default;
};

template <class Type>
class BaseStopReason {
public:
    virtual ~BaseStopReason() = default;
    BaseStopReason(BaseStopReason const&) = default;
    BaseStopReason& operator=(BaseStopReason const&) = default;

    Type type() const { return type_; }
    StopReasonFlags const& flags() const { return flags_; }
    bool uninstallNeeded() const { return flags_.uninstallNeeded; }
    bool cleanupNeeded() const { return flags_.cleanupNeeded; }
    bool finalStop() const { return flags_.finalStop; }
    bool sessionFinished() const { return flags_.sessionFinished; }
    bool desktopSessionChangeRequested() const { return flags_.desktopSessionChangeRequested; }

protected:
    BaseStopReason(Type type, StopReasonFlags flags) : type_(type), flags_(flags) {}

private:
    Type type_;
    StopReasonFlags flags_;
};

// The attended service's stop reasons.
class AttendedStopReason final : public BaseStopReason<AttendedStopReasonType> {
public:
    explicit AttendedStopReason(AttendedStopReasonType type = AttendedStopReasonType::None);
};

// The unattended agent's stop reasons.
class UnattendedStopReason final : public BaseStopReason<UnattendedStopReasonType> {
public:
    explicit UnattendedStopReason(UnattendedStopReasonType type = UnattendedStopReasonType::None);
};

// The agent's own reason for a stop that a hosted attended service asked for:
// a session change stays a session change, a desktop-session change stays a
// desktop-session change, everything else becomes None.
UnattendedStopReasonType toUnattendedStopReasonType(AttendedStopReasonType type);

} // namespace common
