#pragma once
// The name of the session window's launch agent (before the agent prefix of
// launchd_registration.h), which the service that registers the window and
// the window that removes its own job must agree on.
//
// An attended service's window is "AttendedUi". A session the agent hosts
// runs with the agent's parameters, whose "ApplicationType" is the agent's
// role (Unattended, or CustomerAttendedApp offline), and hands that on to
// its window: its window is
// "AttendedUi.<CompanyId>", so that an attended service and a hosted session
// on the same machine never load, replace or remove each other's window.

#include <string>

namespace common {

class IParams;

namespace launchctl {

// From the registering service's parameters or the window's own (the window
// gets "ApplicationType" and "CompanyId" from its service).
std::string sessionWindowAgentName(IParams const& params);

} // namespace launchctl
} // namespace common
