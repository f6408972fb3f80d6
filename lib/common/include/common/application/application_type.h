#pragma once
// The role a process of the product plays.

#include <cstdint>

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

} // namespace common
