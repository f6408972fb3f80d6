/*
 * Registers and removes the system-wide launchd agents that accompany the agent: the menu bar UI
 * and remote control. Labels are built from the role name and CompanyId, and arguments come from
 * the application params for the role. Each registration notes the console user's uid for that
 * agent, and removal unregisters from every noted uid and then clears the list. With nothing
 * noted, removal goes without a uid. A public key counts as available when either the keychain or
 * the params hold one.
 */
#include "unattended/startup/companion_agents.h"

#include <algorithm>
#include <utility>

#include <boost/filesystem/path.hpp>

#include "application/application_params.h"
#include "common/credentials/keychain_values.h"
#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "osapi/console_user.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/registration/launchd_registration.h"

namespace corvale::unattended {

using common::ApplicationType;
namespace launchctl = common::launchctl;

namespace {

// The agent is a root daemon: its companions are system-wide launch agents.
constexpr auto kNamespace = launchctl::AgentNamespace::AllUsers;

// Each application param token is converted to a narrow string, in order.
std::vector<std::string> argumentsOf(ApplicationType role, common::IParams const& params)
{
    std::vector<std::string> arguments;
    for (auto const& token : common::application::getApplicationParams(role, {params}))
        arguments.push_back(common::util::toString(token));
    return arguments;
}

// Each uid is kept once, so repeated starts for the same user lead to a single removal for that
// user.
void noteDomain(std::vector<std::uint32_t>& domains, std::uint32_t uid)
{
    if (std::find(domains.begin(), domains.end(), uid) == domains.end())
        domains.push_back(uid);
}

} // namespace

CompanionAgents::CompanionAgents(common::IParams& params, std::filesystem::path programFolder, bool offline)
    : params_(params), programFolder_(std::move(programFolder)), offline_(offline)
{
}

// The label is the role's text, a dot, then CompanyId; with CompanyId unset it ends in a bare dot.
std::string CompanionAgents::labelName(ApplicationType role) const
{
    return common::ToString(role) + "." + params_.getValue("CompanyId", "");
}

std::string CompanionAgents::uiLabelName() const
{
    // Also offline, when the process runs with another role's arguments.
    return labelName(ApplicationType::UnattendedUi);
}

std::string CompanionAgents::remoteControlLabelName() const
{
    return labelName(ApplicationType::RemoteControl);
}

std::vector<std::string> CompanionAgents::uiArguments() const
{
    // Offline, the UI runs with the customer-attended UI arguments but still under the
    // UnattendedUi label.
    return argumentsOf(offline_ ? ApplicationType::CustomerAttendedAppUi : ApplicationType::UnattendedUi, params_);
}

std::vector<std::string> CompanionAgents::remoteControlArguments() const
{
    return argumentsOf(ApplicationType::RemoteControl, params_);
}

void CompanionAgents::startUi()
{
    const auto user = common::util::GetActiveUser();
    // Noted before the outcome is known: a half-made registration is removed too.
    noteDomain(uiDomains_, user.uid);
    // The UI is registered for the Aqua session only, whereas remote control below also covers the
    // login window.
    launchctl::registerAgent(user.name, user.uid, kNamespace, uiLabelName(),
                             (programFolder_ / kMenuBarProgram).string(), programFolder_.string(), uiArguments(),
                             launchctl::SessionType::Aqua);
}

void CompanionAgents::registerRemoteControl(common::util::MacConsoleUser const& user)
{
    noteDomain(remoteControlDomains_, user.uid);
    launchctl::registerAgent(user.name, user.uid, kNamespace, remoteControlLabelName(),
                             (programFolder_ / kRemoteControlProgram).string(), programFolder_.string(),
                             remoteControlArguments(), launchctl::SessionType::AquaAndLoginWindow);
}

void CompanionAgents::unregister(std::string const& name, std::vector<std::uint32_t>& domains)
{
    // With no uid noted, a single unregister without a uid is made.
    if (domains.empty()) {
        launchctl::unregisterAgent(kNamespace, name);
        return;
    }
    // Where they went, whoever is at the console now: the console may have
    // changed hands since.
    for (const auto uid : domains)
        launchctl::unregisterAgent(kNamespace, name, uid);
    // Cleared so that a later call without a new registration takes the no-uid path.
    domains.clear();
}

void CompanionAgents::unregisterUi()
{
    unregister(uiLabelName(), uiDomains_);
}

void CompanionAgents::unregisterRemoteControl()
{
    unregister(remoteControlLabelName(), remoteControlDomains_);
}

bool CompanionAgents::checkIfPublicKeyExists() const
{
    const auto stored = common::util::getKeyFromKeyChain(kPublicKeyName, params_.getValue("CompanyId", ""));
    const auto given = params_.getValue("publickey", "");
    common::ILogger::create("UnattendedApplication")
        ->debug("Retrieved public key from keychain: %s, from params: %s", stored.c_str(), given.c_str());
    // Either source is enough; the result is false only when both are empty.
    return !stored.empty() || !given.empty();
}

} // namespace corvale::unattended
