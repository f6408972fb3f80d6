/*
 * The session window agent's name is AttendedUi's text, with "." and CompanyId appended only when
 * the ApplicationType parameter is Unattended or CustomerAttendedApp; otherwise the plain text is
 * used.
 */
#include "service-runtime/registration/session_window_agent.h"

#include "common/application/application_type.h"
#include "service-runtime/params/iparams.h"

namespace common::launchctl {

std::string sessionWindowAgentName(IParams const& params)
{
    auto name = ToString(ApplicationType::AttendedUi);
    const auto parent = params.tryGetValueAs<unsigned>("ApplicationType");
    if (parent == static_cast<unsigned>(ApplicationType::Unattended) ||
        parent == static_cast<unsigned>(ApplicationType::CustomerAttendedApp))
        name += "." + params.getValue("CompanyId", "");
    return name;
}

} // namespace common::launchctl
