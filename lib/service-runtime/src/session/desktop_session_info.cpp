/*
 * Formats a desktop session as one readable line, turning its numeric type and state into names by
 * their position in the tables below.
 */
#include "service-runtime/session/desktop_session_info.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace common {

namespace {

// Bounds-checked lookup: a negative index or one of N or more gives "Unknown". For example, index
// 3 into the three type names gives "Unknown".
template <std::size_t N>
std::string_view nameAt(std::array<std::string_view, N> const& names, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < N ? names[static_cast<std::size_t>(index)] : "Unknown";
}

// A value's position in these arrays is the number that type() and state() return, so the order
// must not change.
constexpr std::array<std::string_view, 3> kTypeNames = {"Console", "ICA", "RDP"};
constexpr std::array<std::string_view, 10> kStateNames = {
    "Active", "Connected", "ConnectQuery", "Shadow", "Disconnected", "Idle", "Listen", "Reset", "Down", "Init",
};

} // namespace

std::string toString(DesktopSessionInfo const& info)
{
    return fmt::format("User: {}, SessionId: {}, Type: {}, State: {}", info.userName(), info.sessionId().id(),
                       nameAt(kTypeNames, info.type()), nameAt(kStateNames, info.state()));
}

} // namespace common
