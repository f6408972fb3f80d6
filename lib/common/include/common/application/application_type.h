#pragma once
// The role a process of the product plays.

#include <cstdint>
#include <string>

namespace common {

// Roles by number; the numbers travel between processes on command lines.
enum class ApplicationType : std::int32_t {
    None = 0,
    Attended = 1,
    AttendedUi = 2,
    ProcessChecker = 3,
    Unattended = 4,
    UnattendedUi = 5,
    CustomerAttendedApp = 6,
    CustomerAttendedAppUi = 7,
    LoggerProcess = 8,
    ComponentTest = 9,
    UnattendedUpdater = 10,
    RemoteExecutionRunner = 11,
    RemoteControl = 12,
    UnattendedRemover = 13,
    LeaveBehindAttended = 14,
    NetworkChecker = 15,
    MAX = 16,
};

// The role's name: its interprocess peer name, launchd label part, PID-file
// name and log text. "Unknown" for any value outside the enumeration.
std::string ToString(const ApplicationType& type);

// The exact, case-sensitive inverse of ToString for the real roles
// "Attended" to "NetworkChecker"; any other text ("None", "MAX", "Unknown",
// "") gives None.
ApplicationType FromString(const std::string& name);

// The user-interface role that belongs to a service role: AttendedUi for
// Attended and LeaveBehindAttended, UnattendedUi for Unattended,
// CustomerAttendedAppUi for CustomerAttendedApp, None for every other role.
ApplicationType GetUiForApplicationType(const ApplicationType& type);

} // namespace common
