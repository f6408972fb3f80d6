/*
 * Converts ApplicationType values to and from their names, and picks the UI role that goes with a
 * process role. Both conversions go through one table whose positions are the enum's numeric
 * values: ToString indexes it by value, and FromString returns the index of the name it matched.
 */
#include "common/application/application_type.h"

#include <array>
#include <string_view>

namespace common {

namespace {

// A name's position is its enum value, so an entry added to the enum goes in at the same place
// here; "MAX" sits at 16.
constexpr std::array<std::string_view, 17> kNames = {
    "None",          "Attended",          "AttendedUi",          "ProcessChecker",
    "Unattended",    "UnattendedUi",      "CustomerAttendedApp", "CustomerAttendedAppUi",
    "LoggerProcess", "ComponentTest",     "UnattendedUpdater",   "RemoteExecutionRunner",
    "RemoteControl", "UnattendedRemover", "LeaveBehindAttended", "NetworkChecker",
    "MAX",
};

} // namespace

std::string ToString(const ApplicationType& type)
{
    const auto index = static_cast<std::int32_t>(type);
    // A value cast from an arbitrary integer, such as -1 or 17, gives "Unknown" instead of reading
    // outside the table.
    if (index < 0 || index >= static_cast<std::int32_t>(kNames.size()))
        return "Unknown";
    return std::string(kNames[static_cast<std::size_t>(index)]);
}

// The match is exact and case-sensitive. An unknown name and the names "None" and "MAX" all give
// None, so a caller cannot tell them apart.
ApplicationType FromString(const std::string& name)
{
    // None (0) and MAX (16) are not roles a process can be told to take.
    for (auto index = static_cast<std::int32_t>(ApplicationType::Attended);
         index <= static_cast<std::int32_t>(ApplicationType::NetworkChecker); ++index)
        if (kNames[static_cast<std::size_t>(index)] == name)
            return static_cast<ApplicationType>(index);
    return ApplicationType::None;
}

// LeaveBehindAttended shares AttendedUi. Every other value, the UI roles themselves included, has
// no UI partner and gives None.
ApplicationType GetUiForApplicationType(const ApplicationType& type)
{
    switch (type) {
    case ApplicationType::Attended:
    case ApplicationType::LeaveBehindAttended:
        return ApplicationType::AttendedUi;
    case ApplicationType::Unattended:
        return ApplicationType::UnattendedUi;
    case ApplicationType::CustomerAttendedApp:
        return ApplicationType::CustomerAttendedAppUi;
    default:
        return ApplicationType::None;
    }
}

} // namespace common
