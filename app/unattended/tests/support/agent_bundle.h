#pragma once
// The agent installed in a temporary system root as its installer lays it
// out, for the tests that run the agent's programs:
//
//   <root>/Library/Application Support/BrivantRemoteSupportUnattended/<company id>/   the install root
//       BrivantRemoteSupportUnattended.app/Contents/MacOS/                            the role programs
//       BrivantRemoteSupportUnattended.app/Contents/Resources/messages.bin            the texts
//
// The role programs are the build's, signed, copied with the libraries they
// load so that the console user, who may not enter the build folder, can run
// them: the menu-bar process "BrivantRemoteSupportUnattended", the
// remote-control process "HelmoraRemoteControl", the session window
// "HelmoraRemoteSupportUi" (which a hosted session registers), the network
// checker "HelmoraNetworkChecker", the logger process
// "HelmoraRemoteSupportLoggerProcess" and the crash handler
// "crashpad_handler". The root is prepared as fixtures::prepareSystemRoot
// makes it, with the console user seated.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/console_user.h"
#include "fixtures/temp_dir.h"

namespace agenttest {

namespace fs = std::filesystem;

// The build's programs and files a bundle holds, as (source, name in MacOS).
inline std::vector<std::pair<fs::path, std::string>> agentBundlePrograms()
{
    return {
        {AGENT_MENU_BAR_PATH, "BrivantRemoteSupportUnattended"},
        {AGENT_REMOTE_CONTROL_PATH, "HelmoraRemoteControl"},
        {AGENT_SESSION_WINDOW_PATH, "HelmoraRemoteSupportUi"},
        {AGENT_NETWORK_CHECKER_PATH, "HelmoraNetworkChecker"},
        {AGENT_LOGGER_PROCESS_PATH, "HelmoraRemoteSupportLoggerProcess"},
        {AGENT_CRASH_HANDLER_PATH, "crashpad_handler"},
        // What the role programs load, found beside them.
        {AGENT_ROLE_LIBRARY_PATH, fs::path(AGENT_ROLE_LIBRARY_PATH).filename().string()},
        {AGENT_MEDIA_LIBRARY_PATH, fs::path(AGENT_MEDIA_LIBRARY_PATH).filename().string()},
    };
}

struct AgentBundle {
    // Prepares `root` and installs the bundle for `companyId` in it.
    AgentBundle(fs::path const& root, std::string const& companyId)
        : prepared(fixtures::prepareSystemRoot(root)),
          installRoot(root / "Library/Application Support/BrivantRemoteSupportUnattended" / companyId)
    {
        for (auto const& [program, name] : agentBundlePrograms())
            fixtures::copyProgram(program, macos / name);
        fixtures::copyProgram(fs::path(AGENT_MENU_BAR_PATH).parent_path() / "messages.bin", resources / "messages.bin");
        // Where every role, whatever its user, writes its log.
        fs::create_directories(installRoot / "appdata");
        fs::permissions(installRoot / "appdata", fs::perms::all | fs::perms::sticky_bit);
    }

    fixtures::PreparedRoot prepared;
    const fs::path installRoot;
    const fs::path bundle = installRoot / "BrivantRemoteSupportUnattended.app";
    const fs::path macos = bundle / "Contents/MacOS";
    const fs::path resources = bundle / "Contents/Resources";
    // Where the agent's own program goes: the program the installer starts.
    const fs::path daemon = macos / "BrivantRemoteSupportUnattendedDaemon";
};

} // namespace agenttest
