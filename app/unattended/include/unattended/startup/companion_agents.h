#pragma once
// The agent's two launch agents in the console user's session, and whether
// the agent's public key is known.
//
// The agent is a root daemon; launchd starts its companions in the console
// user's session as system-wide launch agents (the all-users folder):
//
//   label (after the agent prefix)  program (beside the agent's executable)   role of the arguments        session type
//   "UnattendedUi.<CompanyId>"      "BrivantRemoteSupportUnattended"          UnattendedUi, or             Aqua
//                                                                             CustomerAttendedAppUi offline
//   "RemoteControl.<CompanyId>"     "HelmoraRemoteControl"                    RemoteControl                Aqua and the login window
//
// The working folder is the agent's executable's folder. The menu-bar label
// keeps "UnattendedUi" also offline. Registering a label again (another user,
// or a running menu-bar process) replaces and restarts the job. A missing
// company id gives labels that end in the dot. Registration failures are
// logged by the registration itself; nothing is retried.
//
// The public key: a keychain value with the key name "com.Helmora.PublicKey"
// and the company id as its account, else the parameter "publickey".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/application/application_type.h"

namespace common {
class IParams;
}
namespace common::util {
struct MacConsoleUser;
}

namespace corvale::unattended {

class CompanionAgents {
public:
    // `params` must outlive this. `programFolder`: the folder of the agent's executable.
    CompanionAgents(common::IParams& params, std::filesystem::path programFolder, bool offline);

    // Registers (again) the menu-bar agent for the current console user.
    void startUi();
    // Registers (again) the remote-control agent for `user`.
    void registerRemoteControl(common::util::MacConsoleUser const& user);
    // Unload and remove the agents, wherever they were registered by this
    // object, else from the current console user's domain.
    void unregisterUi();
    void unregisterRemoteControl();

    // Logs (debug) "Retrieved public key from keychain: %s, from params: %s".
    bool checkIfPublicKeyExists() const;

    // The label names (before the agent prefix).
    std::string uiLabelName() const;
    std::string remoteControlLabelName() const;
    // The arguments the agents are given.
    std::vector<std::string> uiArguments() const;
    std::vector<std::string> remoteControlArguments() const;

    static constexpr char const* kMenuBarProgram = "BrivantRemoteSupportUnattended";
    static constexpr char const* kRemoteControlProgram = "HelmoraRemoteControl";
    static constexpr char const* kPublicKeyName = "com.Helmora.PublicKey";

private:
    std::string labelName(common::ApplicationType role) const;
    void unregister(std::string const& name, std::vector<std::uint32_t>& domains);

    common::IParams& params_;
    std::filesystem::path programFolder_;
    bool offline_;
    // The launchd domains (uids) each agent was registered in.
    std::vector<std::uint32_t> uiDomains_;
    std::vector<std::uint32_t> remoteControlDomains_;
};

} // namespace corvale::unattended
