#pragma once
// Restarting the machine.
//
// The service manager is asked for a reboot ("systemctl reboot", from an
// argument vector) as the user at the console, so that the system's policy
// for that user's session decides, as it does when the user restarts from
// the desktop; a root process with nobody at the console asks as itself. A
// process of another user than the console's asks as itself too: the
// policy then decides for it. The call waits until the request has been
// answered (the machine goes down afterwards).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "osapi/desktop_session.h"

namespace osapi {

class ISystemRestart {
public:
    virtual ~ISystemRestart() = default;

    // Empty when the restart was accepted; otherwise the error of starting
    // the request, or its refusal (the request's exit status as the value of
    // an error of restartCategory()).
    virtual std::error_code restart() = 0;
};

// The category of a refused request; its value is the exit status.
std::error_category const& restartCategory();

struct SystemRestartSettings {
    std::filesystem::path program = "/usr/bin/systemctl";
    // The user at the console; empty for nobody.
    std::function<std::optional<ConsoleUser>()> consoleUser;

    // systemctl and the machine's desktop session.
    static SystemRestartSettings fromSystem();
};

std::unique_ptr<ISystemRestart> createSystemRestart(SystemRestartSettings settings);

} // namespace osapi
